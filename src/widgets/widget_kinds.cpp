// The widget kind table with its factories and part tables, and the list builder.
#include <cstring>
#include <memory>

#include "genotype/genotype.h"
#include "genotype/widget_enable.h"
#include "runtime/messages.h"
#include "platform/printable.h"
#include "widgets/glint/glint_widget.h"
#include "widgets/kinds/angle_widget.h"
#include "widgets/kinds/center_radius_widget.h"
#include "widgets/kinds/center_widget.h"
#include "widgets/kinds/ellipse_widget.h"
#include "widgets/kinds/radius_widget.h"
#include "widgets/kinds/rect_c_sz_widget.h"
#include "widgets/kinds/rect_widget.h"
#include "widgets/kinds/rectshift_widget.h"
#include "widgets/kinds/simple_rect_widget.h"
#include "widgets/kinds/timeslice_widget.h"
#include "widgets/kinds/wipe_widget.h"
#include "widgets/part_tables.h"
#include "widgets/widget_list.h"
#include "widgets/widget_state.h"

namespace {

// Shorthand for the sentinel that ends each alias table; the lookup compares entries against its
// address.
#define END part_table_end

// Each group holds one canonical part name followed by its aliases and is closed by null. A
// binding whose part name is in no group is reported and left unbound.
const char *const center_aliases[] = {"center", nullptr, "offset", nullptr, "negate", nullptr, END};
// Primary lists are null-terminated lists of canonical names, and bindings of these parts get
// ENABLE_PRIMARY.
const char *const center_primaries[] = {"center", nullptr};
const char *const center_radius_aliases[] = {"center", nullptr, "radius", nullptr, END};
const char *const center_radius_primaries[] = {"center", "radius", nullptr};
// The "*" entry makes every part name, even a null one, bind as "radius".
const char *const radius_aliases[] = {"radius", "*", nullptr, END};
const char *const radius_primaries[] = {"radius", nullptr};
// Five spellings bind as wipe_amount, for example "wipe%" or "mix_percent", and "auto_trans" binds
// as autotrans_p.
const char *const wipe_aliases[] = {"wipe_amount", "wipe%", "wipe_amt", "mix_percent", "wipe_percent", nullptr,
                                    "grad_add", nullptr, "edge_softness", nullptr, "border_width", nullptr,
                                    "grad_angle", nullptr, "autotrans_p", "auto_trans", nullptr, END};
const char *const wipe_primaries[] = {"wipe_amount", "grad_add", "grad_angle", nullptr};
const char *const rect_aliases[] = {"z_dist", nullptr, "rotate", nullptr, "shift", nullptr, "center", nullptr, END};
const char *const rect_primaries[] = {"z_dist", "rotate", "shift", nullptr};
// Rectshift reuses the rect aliases but marks only the shift part as primary.
const char *const rectshift_primaries[] = {"shift", nullptr};
// In this table "rotate" binds as angle, "rel_x" as rel_width and "rel_y" as rel_height.
const char *const ellipse_aliases[] = {"width", nullptr, "angle", "rotate", nullptr, "rel_xy", nullptr,
                                       "rel_width", "rel_x", nullptr, "rel_height", "rel_y", nullptr,
                                       "offset", nullptr, "edge_width", nullptr, "center", nullptr,
                                       "negate", nullptr, END};
// "rel_x" and "rel_y" are aliases, so they never match a canonical name.
const char *const ellipse_primaries[] = {"edge_width", "width", "rel_xy", "rel_x", "rel_y", nullptr};
const char *const glint_aliases[] = {"size", nullptr, "size_x", nullptr, "size_y", nullptr, "size_xy", nullptr,
                                     "size_diag1", nullptr, "size_diag2", nullptr, "size_red", nullptr,
                                     "size_green", nullptr, "size_blue", nullptr, "size_alpha", nullptr,
                                     "center", nullptr, END};
const char *const glint_primaries[] = {"size", "size_x", "size_y", "size_xy", "size_diag1", "size_diag2",
                                       "size_red", "size_green", "size_blue", "size_alpha", nullptr};
const char *const angle_aliases[] = {"angle", "rotate", nullptr, "center", nullptr, "stretch", nullptr, END};
const char *const angle_primaries[] = {"angle", nullptr};
const char *const simple_rect_aliases[] = {"left_bottom", nullptr, "right_top", nullptr, "left", nullptr,
                                           "bottom", nullptr, "right", nullptr, "top", nullptr, END};
// An empty list: no simple_rect binding is ever marked primary.
const char *const simple_rect_primaries[] = {nullptr};
const char *const rect_c_sz_aliases[] = {"center", nullptr, "negate", nullptr, "offset", nullptr, "size", nullptr,
                                         "angle", nullptr, "scale", nullptr, "scale_rel", nullptr, END};
const char *const rect_c_sz_primaries[] = {"center", "size", "scale", "scale_rel", nullptr};
const char *const timeslice_aliases[] = {"angle", nullptr, "slice_width", nullptr, "offset", nullptr, END};
const char *const timeslice_primaries[] = {"angle", "slice_width", "offset", nullptr};

#undef END

// One row per kind pairs its alias and primary tables; part_tables_of looks a row up by exact kind
// name, and the first match wins.
const kind_part_tables part_table_rows[] = {
    {"center", center_aliases, center_primaries},
    {"center_radius", center_radius_aliases, center_radius_primaries},
    {"radius", radius_aliases, radius_primaries},
    {"wipe", wipe_aliases, wipe_primaries},
    {"rect", rect_aliases, rect_primaries},
    {"rectshift", rect_aliases, rectshift_primaries},
    {"ellipse", ellipse_aliases, ellipse_primaries},
    {"glint", glint_aliases, glint_primaries},
    {"angle", angle_aliases, angle_primaries},
    {"simple_rect", simple_rect_aliases, simple_rect_primaries},
    {"rect_c_sz", rect_c_sz_aliases, rect_c_sz_primaries},
    {"timeslice", timeslice_aliases, timeslice_primaries},
};

struct kind_row {
    const char *kind;
    widget_factory factory;
};

// Maps a kind name to its factory. "center" has a row, but build_widget_list never builds that
// kind.
const kind_row kind_table[] = {
    {"center", CenterWidget::create},
    {"center_radius", CenterRadiusWidget::create},
    {"radius", RadiusWidget::create},
    {"wipe", WipeWidget::create},
    {"rect", RectWidget::create},
    {"rectshift", RectshiftWidget::create},
    {"ellipse", EllipseWidget::create},
    {"glint", GlintWidget::create},
    {"angle", AngleWidget::create},
    {"simple_rect", SimpleRectWidget::create},
    {"rect_c_sz", RectCSzWidget::create},
    {"timeslice", TimesliceWidget::create},
};

}  // namespace

const kind_part_tables *part_tables_of(const char *kind)
{
    // A null or unknown kind gives null, as widget_kind_factory does.
    if (!kind)
        return nullptr;
    for (const kind_part_tables &t : part_table_rows)
        if (std::strcmp(t.kind, kind) == 0)
            return &t;
    return nullptr;
}

widget_factory widget_kind_factory(const char *kind)
{
    if (!kind)
        return nullptr;
    for (const kind_row &r : kind_table)
        if (std::strcmp(r.kind, kind) == 0)
            return r.factory;
    return nullptr;
}

// The number of rows in the kind table, 12 as listed.
int widget_kind_count() { return (int)(sizeof kind_table / sizeof kind_table[0]); }

WidgetList *build_widget_list(genotype *g, WidgetList *list)
{
    // A null list makes a new one, which the caller owns and releases with free_widget_list; with
    // a given list, widgets are appended to it.
    if (!list)
        list = new WidgetList();
    if (!g || !g->widgets)
        return list;
    // Factories resolve bound params against widget_state.binding_genotype, so it is set for the
    // loop and cleared on every exit from this function.
    struct binding_scope {
        explicit binding_scope(genotype *g) { widget_state.binding_genotype = g; }
        ~binding_scope() { widget_state.binding_genotype = nullptr; }
    } scope(g);
    for (int i = 0; i < g->nwidgets; i++) {
        const genotype_widget &item = g->widgets[i];
        if (!item.widget_type)
            continue;
        // The item's type name is reduced to its base kind before the factory lookup. An unknown
        // name or kind is reported and skipped, and later items still build.
        const char *kind = widget_base_kind(item.widget_type);
        if (!kind) {
            report_message(MSG_ERROR, "No such widget type name as %s", printable(item.widget_type).c_str());
            continue;
        }
        // Center widgets are skipped without a message.
        if (std::strcmp(kind, "center") == 0)
            continue;
        widget_factory factory = widget_kind_factory(kind);
        if (!factory) {
            report_message(MSG_ERROR, "Can't get widget type for base type name %s", printable(kind).c_str());
            continue;
        }
        // At most MAX_WIDGET_ENABLES bindings are passed to the factory, whatever nenables says.
        const int count = item.nenables < MAX_WIDGET_ENABLES ? item.nenables : (int)MAX_WIDGET_ENABLES;
        // The unique_ptr takes the factory's widget, so the list owns each widget it holds.
        std::unique_ptr<Widget> w(factory(item.widget_type, item.widget_name, item.show_param, count, item.enables));
        // A factory that made nothing adds nothing: the driver expects every entry to be a widget.
        if (w)
            list->widgets.push_back(std::move(w));
    }
    return list;
}

void free_widget_list(WidgetList *list)
{
    // Whatever list the latest event used, no event may reach a destroyed one.
    widget_state.current_widget_list = nullptr;
    // delete on a null list does nothing, so a null list only clears the current pointer.
    delete list;
}
