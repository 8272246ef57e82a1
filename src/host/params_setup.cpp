// Parameter set-up: reads the plug-in's definitions and publishes, in a fixed order, its extra
// input layers, the effect pop-up and the controls of the first genotype's parameters.
#include "host/params_setup.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "convert/convert_state.h"
#include "genotype/custom_effects.h"
#include "genotype/effect_table.h"
#include "genotype/genotype.h"
#include "genotype/params.h"
#include "runtime/settings.h"
#include "genotype/widget_enable.h"
#include "host/commands.h"
#include "host/lifecycle.h"
#include "host/param_io.h"
#include "runtime/abort.h"
#include "runtime/messages.h"
#include "platform/printable.h"
#include "runtime/tables.h"

namespace {

// 16.16 of a value in the parameter's units, truncated, saturated to the 32-bit range.
int32_t trunc_fix16(double v) { return trunc_to_i32(v * 65536.0); }

// Compares only with the host id recorded in host_context.
bool host_is(int id) { return host_context.host_id == id; }
// Group starts, group ends and separators are published only on these two hosts.
bool groups_shown() { return host_is(HOST_AFTER_EFFECTS) || host_is(HOST_PIE_FX); }

void copy_name(char *dest, const std::string &name)
{
    // Truncates to PARAM_NAME_SIZE - 1 characters and always terminates.
    std::snprintf(dest, PARAM_NAME_SIZE, "%s", name.c_str());
}

// The host index counter and the flags that go on the first control of a parameter.
struct publish_state {
    // Read through the in_data's interface for every control added.
    in_data *in;
    // Points at add_host_params' counter, so every control added advances the caller's index.
    int *counter;
    // Set per parameter and consumed by the first control added, so only that control gets them.
    int32_t first_ui_flags;
    int32_t first_flags;
};

// The publishing in progress (null outside add_host_params).
publish_state *current_publish() { return static_cast<publish_state *>(host_state.publish_context); }

// Adds one control at the counter; the counter advances when the host accepted it.
int add_control(param_def *def)
{
    // Valid only while add_host_params has a publishing context installed.
    publish_state &ps = *current_publish();
    def->ui_flags |= ps.first_ui_flags;
    def->flags |= ps.first_flags;
    ps.first_ui_flags = 0;
    ps.first_flags = 0;
    int err = ps.in->inter->add_param(ps.in->effect_ref, *ps.counter, def);
    // The index advances only when the host accepted the control. A refused control leaves the
    // next one at the same index.
    if (err == 0)
        ++*ps.counter;
    return err;
}

// Joins the texts with '|', with null texts as empty, then cuts the result at limit bytes,
// possibly inside an item. For example, {"A", null, "C"} gives "A||C".
std::string join_items(const char *const *items, int count, size_t limit)
{
    std::string text;
    for (int j = 0; j < count; j++) {
        if (j)
            text += '|';
        text += items[j] ? items[j] : "";
    }
    if (text.size() > limit)
        text.resize(limit);
    return text;
}

const char *first_bound_param_name(const genotype_widget *w)
{
    // A widget with no enables, or a null first enable, is bound to no parameter.
    if (w->nenables <= 0 || !w->enables[0])
        return nullptr;
    return w->enables[0]->param_name;
}

int add_widget_show_box(genotype_widget *w, int *widget_counter)
{
    param *show = w->show_param;
    // Widgets without a show parameter publish nothing and report success.
    if (!show)
        return 0;
    publish_state &ps = *current_publish();
    param_def def{};
    def.param_type = PARAM_CHECKBOX;
    def.id = WIDGET_ID_BASE + *widget_counter;
    copy_name(def.name, show->name ? show->name : "");
    def.flags = PARAM_FLAG_SUPERVISE | PARAM_FLAG_CANNOT_TIME_VARY;
    // The box holds the WIDGET_SHOWN bit of the widget's flags as it stands.
    def.u.checkbox.value = w->widget_flags & WIDGET_SHOWN;
    def.u.checkbox.default_value = (int8_t)(w->widget_flags & WIDGET_SHOWN);
    // The pending first-control flags belong to the parameter being published. They are set aside
    // so the box does not take them, then restored for the next parameter control.
    int saved_ui = ps.first_ui_flags, saved_flags = ps.first_flags;
    ps.first_ui_flags = ps.first_flags = 0;
    int index = *ps.counter;
    int err = add_control(&def);
    ps.first_ui_flags = saved_ui;
    ps.first_flags = saved_flags;
    if (err)
        return err;
    // Ids and index are recorded only after the host accepted the box, and widget ids run from
    // WIDGET_ID_BASE in publishing order.
    show->param_id = (int16_t)(WIDGET_ID_BASE + *widget_counter);
    show->host_index = (int16_t)index;
    ++*widget_counter;
    return 0;
}

}  // namespace

// Spaces and underscores become spaces, unprintable bytes are dropped, and each word's first
// letter or digit is uppercased. Any other non-alphanumeric character ends a word. Trailing spaces
// are removed, leading ones kept. For example, "soft_borders" gives "Soft Borders" and "3d-look"
// gives "3d-Look".
std::string control_name_style(const char *name)
{
    std::string out;
    if (!name)
        return out;
    bool in_word = false;
    for (const unsigned char *s = (const unsigned char *)name; *s; s++) {
        unsigned char c = *s;
        if (c == ' ' || c == '_') {
            out += ' ';
            in_word = false;
        } else if (!std::isprint(c)) {
            in_word = false;
        } else if (!in_word) {
            if (std::isalnum(c)) {
                out += (char)std::toupper(c);
                in_word = true;
            } else {
                out += (char)c;
            }
        } else {
            out += (char)c;
            if (!std::isalnum(c))
                in_word = false;
        }
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

std::string param_control_name(const param *p, int k)
{
    if (!p->name)
        return "";
    static const char *const axis[4] = {"X", "Y", "Z", "W"};
    int mode = p->mode_flags & MODE_SCREEN_MASK;
    char buf[256];
    // Modes 0, 3 and 5 name each control by axis; for example, "offset" with three controls gives
    // "Offset X", "Offset Y" and "Offset Z". Modes 1, 2 and 4 with exactly two controls and a name
    // under 11 characters get one "XY" name.
    if (p->host_param_count > 1 && (mode == 0 || mode == 3 || mode == 5))
        std::snprintf(buf, sizeof buf, "%s %s", p->name, axis[k & 3]);
    else if (p->host_param_count == 2 && (mode == 1 || mode == 2 || mode == 4) &&
             std::strlen(p->name) < 11)
        std::snprintf(buf, sizeof buf, "%s XY", p->name);
    else
        std::snprintf(buf, sizeof buf, "%s", p->name);
    std::string s = control_name_style(buf);
    // Cut so it fits PARAM_NAME_SIZE with its terminator.
    if (s.size() > PARAM_NAME_SIZE - 1)
        s.resize(PARAM_NAME_SIZE - 1);
    return s;
}

int library_list_kind(const param *p)
{
    // Checked in this order, so a parameter with several list flags takes the first match. Lens
    // flares fall through to 0.
    if (p->list_flags & LIST_GLARES)
        return 1;
    if (p->list_flags & LIST_NEG_FILMS)
        return LIBRARY_NEGATIVE_FILMS;
    if (p->list_flags & LIST_PRINT_FILMS)
        return LIBRARY_PRINT_FILMS;
    return 0;
}

namespace {

// The sliders of a number or vector, one per element, with the ranges and precision the
// definition's limits give on this host.
void slider_controls(const param *p, int first_id, bool publishing, param_controls *out)
{
    // In single precision, like the parameter's own fields.
    const float step = p->step;
    // With step 0.01, unset limits give a slider of ±50. The bounds become min(-50, -500, -500) =
    // -500 and max(50, 500) = 500. The 50000 × step rule leaves hi at 500 because 500 is not above
    // 500.
    float smin = p->slider_min, smax = p->slider_max;
    if (smin == -PARAM_UNSET)
        smin = -5000 * step;
    if (smax == PARAM_UNSET)
        smax = 5000 * step;
    float lo = p->min_bound, hi = p->max_bound;
    if (lo == -PARAM_UNSET)
        lo = std::min({smin, 10 * smin, -50000 * step});
    if (hi == PARAM_UNSET) {
        hi = std::max(smax, 10 * smax);
        if (hi - lo > 10.5f && 50000 * step > hi)
            hi = 50000 * step;
    }
    // Int sliders show no decimals. Others show 2, 3 or 4 by slider range, so a range of 100 gets
    // 2 and 0.5 gets 4.
    int precision = 0;
    if (p->ptype != PTYPE_INT) {
        float r = smax - smin;
        if (smin > smax) {
            if (publishing)
                std::printf("*** calc_slider_granularity: min %g > max %g \n", smin, smax);
            r = std::fabs(r);
        }
        precision = r > 10 ? 2 : r > 1 ? 3 : 4;
    }
    // On these hosts the ±500 normalise-scale sliders widen to ±1000, the big-slider limits apply
    // when set, and the valid range is widened to contain the slider.
    if (host_is(HOST_FINAL_CUT) || host_is(HOST_LIBERTY) || host_is(HOST_QUANTEL)) {
        if ((p->mode_flags & MODE_SCREEN_MASK) == SCREEN_NORMALIZE_SCALE) {
            if (smax == 500)
                smax = 1000;
            if (smin == -500)
                smin = -1000;
        }
        if (p->big_slider_min != -PARAM_UNSET)
            smin = p->big_slider_min;
        if (p->big_slider_max != PARAM_UNSET)
            smax = p->big_slider_max;
        lo = std::min(lo, smin);
        hi = std::max(hi, smax);
    }
    int16_t display = 0;
    // Percent display is requested on every host but Combustion. The value itself is converted the
    // same way either way.
    if ((p->layout_flags & LAYOUT_PERCENT) && !host_is(HOST_COMBUSTION))
        display = SLIDER_DISPLAY_PERCENT;
    const bool angle = p->group_flags & GROUP_ANGLE;
    const int controls = std::min<int>(p->host_param_count, 4);
    for (int k = 0; k < controls; k++) {
        param_def &def = out->defs[k];
        def.param_type = PARAM_SLIDER_FIXED;
        def.id = first_id + k;
        copy_name(def.name, param_control_name(p, k));
        double d = p->default_value[k];
        // Angle defaults take default_angle_sign, which is -1 only on Fusion.
        if (angle)
            d *= host_state.default_angle_sign;
        slider_value &s = def.u.slider;
        // Value and default are the same truncated 16.16 number.
        s.value = s.default_value = trunc_fix16(d);
        s.valid_min = trunc_fix16(lo);
        s.valid_max = trunc_fix16(hi);
        s.slider_min = trunc_fix16(smin);
        s.slider_max = trunc_fix16(smax);
        s.precision = (int16_t)precision;
        s.display_flags = display;
    }
    out->count = controls;
}

}  // namespace

int unpublished_param_id(const param *p)
{
    // Non-zero return values are sentinels that add_host_params stores as the parameter id. 0
    // means the parameter is published.
    if ((host_is(HOST_FINAL_CUT) || host_is(HOST_FUSION)) && p->name &&
        (std::strcmp(p->name, "soft_borders") == 0 || std::strcmp(p->name, "expand_borders") == 0))
        return NO_HOST_INDEX;
    if (host_is(HOST_FINAL_CUT) && p->ptype == PTYPE_HOLD_LEVEL)
        return NO_HOST_INDEX - 1;
    return 0;
}

void make_param_controls(const param *p, int first_id, bool publishing, param_controls *out)
{
    out->count = 0;
    out->span = 0;
    // An unpublished parameter gets no controls and a span of 0, so it takes no index.
    if (unpublished_param_id(p))
        return;
    const int mode = p->mode_flags & MODE_SCREEN_MASK;
    const int elnum = std::min<int>(p->nchannels, 4);
    if (p->ptype == PTYPE_COLOR) {
        param_def &def = out->defs[0];
        def.param_type = PARAM_COLOR;
        def.id = first_id;
        copy_name(def.name, param_control_name(p, 0));
        color8 c{255, color_to_byte(p->default_value[0]), color_to_byte(p->default_value[1]),
                 color_to_byte(p->default_value[2])};
        def.u.color.value = def.u.color.default_value = c;
        out->count = 1;
    } else if (p->ptype == PTYPE_BOOLEAN || p->ptype == PTYPE_HOLD_LEVEL) {
        for (int e = 0; e < elnum; e++) {
            param_def &def = out->defs[e];
            def.param_type = PARAM_CHECKBOX;
            def.id = first_id + e;
            copy_name(def.name, param_control_name(p, e));
            // A hold-level button is supervised, cannot be interpolated and cannot vary over time.
            if (p->ptype == PTYPE_HOLD_LEVEL && (p->param_flags & PARAM_HOLD_LEVEL_SET))
                def.flags = PARAM_FLAG_SUPERVISE | PARAM_FLAG_CANNOT_INTERP | PARAM_FLAG_CANNOT_TIME_VARY;
            // A box is checked or not: any default whose whole part is not 0 checks it, as the
            // setter makes any value but 0 a 1.
            const int on = box_default(p, e);
            def.u.checkbox.value = on;
            def.u.checkbox.default_value = (int8_t)on;
        }
        out->count = elnum;
    } else if (p->ptype == PTYPE_POPUP &&
               (p->list_flags & (LIST_LENS_FLARES | LIST_GLARES | LIST_PRINT_FILMS | LIST_NEG_FILMS))) {
        const char *const *names = nullptr;
        int count = get_library_entry_names(library_list_kind(p), &names);
        // A failed library lookup gives an empty pop-up instead of no control.
        if (count < 0 || !names)
            count = 0;
        // The joined text lives in out, so def.u.popup.names stays valid as long as out does.
        out->texts[0] = join_items(names, count, NAME_LIST_ITEMS_MAX);
        out->items[0].assign(names, names + count);
        param_def &def = out->defs[0];
        def.param_type = PARAM_POPUP;
        def.id = first_id;
        copy_name(def.name, param_control_name(p, 0));
        // The choice count is capped at the 16-bit field's maximum.
        def.u.popup.num_choices = (int16_t)std::min(count, (int)INT16_MAX);
        // Engine choices count from 0 and host choices from 1, rounding half up. For example, a
        // default of 2.0 gives 3.
        def.u.popup.value = trunc_to_i32(p->default_value[0] + 0.5) + 1;
        def.u.popup.default_value = (int16_t)def.u.popup.value;
        def.u.popup.names = out->texts[0].c_str();
        out->count = 1;
    } else if (p->ptype == PTYPE_POPUP) {
        const int n = std::max<int>(0, p->nstate_names);
        for (int k = 0; k < elnum; k++) {
            const char *items[MAX_POPUP_ITEM_TEXTS];
            int count = 0;
            for (int j = 0; j < n; j++) {
                // Each element's items sit at a stride of n + 1. For example, with n = 3, element
                // 1 uses texts 4, 5 and 6. Gathering stops at MAX_POPUP_ITEM_TEXTS.
                int at = k * (n + 1) + j;
                if (at >= MAX_POPUP_ITEM_TEXTS)
                    break;   // the item texts end here
                items[count++] = p->state_names[at];
            }
            out->texts[k] = join_items(items, count, POPUP_ITEMS_MAX);
            out->items[k].assign(items, items + count);
            param_def &def = out->defs[k];
            def.param_type = PARAM_POPUP;
            def.id = first_id + k;
            copy_name(def.name, param_control_name(p, k));
            def.u.popup.num_choices = (int16_t)n;
            def.u.popup.value = trunc_to_i32(p->default_value[k] + 0.5) + 1;
            def.u.popup.default_value = (int16_t)def.u.popup.value;
            def.u.popup.names = out->texts[k].c_str();
        }
        out->count = elnum;
    } else if (host_state.use_dials && (p->group_flags & GROUP_ANGLE_DIAL)) {
        const int controls = std::min<int>(p->host_param_count, 4);
        for (int k = 0; k < controls; k++) {
            param_def &def = out->defs[k];
            def.param_type = PARAM_ANGLE;
            // Dial ids are shifted by dial_id_offset, which is 250 in After Effects API mode 2 and
            // 0 otherwise.
            def.id = first_id + host_state.dial_id_offset + k;
            copy_name(def.name, param_control_name(p, k));
            def.flags = PARAM_FLAG_START_COLLAPSED;
            def.u.angle.value = def.u.angle.default_value =
                trunc_fix16((double)p->angle_offset + p->default_value[k]);
        }
        out->count = controls;
        // Indices and ids advance per element even when fewer dials were made.
        out->span = elnum;
    } else if (mode == SCREEN_SCREEN || mode == SCREEN_CENTER || mode == SCREEN_NORMALIZE) {
        double x, y;
        if (mode == SCREEN_CENTER) {
            // Defaults are turned into percent of the 720×486 reference, with y flipped. For
            // example, a centre default of (0, 0) and a screen default of (360, 243) both give
            // (50%, 50%).
            x = ((double)p->default_value[0] + 360) / 720 * 100;
            y = 100 - ((double)p->default_value[1] + 243) / 486 * 100;
        } else {
            x = (double)p->default_value[0] / 720 * 100;
            y = 100 - (double)p->default_value[1] / 486 * 100;
        }
        param_def &def = out->defs[0];
        def.param_type = PARAM_POINT;
        def.id = first_id;
        copy_name(def.name, param_control_name(p, 0));
        point_value &pt = def.u.point;
        // Percent in 16.16, rounded. make_own_controls later turns this into pixels.
        pt.x_value = pt.x_default = trunc_to_i32(x * 65536 + 0.5);
        pt.y_value = pt.y_default = trunc_to_i32(y * 65536 + 0.5);
        pt.restrict_bounds = 0;
        out->count = 1;
    } else {
        slider_controls(p, first_id, publishing, out);
        out->span = elnum;
    }
    // Colours, boxes, pop-ups and points take one index per control made.
    if (!out->span)
        out->span = out->count;
}

void make_widget_show_params(genotype *g)
{
    for (int i = 0; i < g->nwidgets; i++) {
        genotype_widget *w = &g->widgets[i];
        // Widgets without a type, and those of the "center" kind, get no show box.
        if (!w->widget_type)
            continue;
        const char *kind = widget_base_kind(w->widget_type);
        if (kind && std::strcmp(kind, "center") == 0)
            continue;
        param *p = static_cast<param *>(alloc_or_abort(sizeof(param)));
        init_param_record(p);
        // Freed again when an allocation below runs out of memory, until the widget holds it.
        struct unless_kept {
            param *p;
            ~unless_kept() { free_param(p); }
        } owner{p};
        p->ptype = PTYPE_BOOLEAN;
        std::string styled = control_name_style(w->widget_name);
        // For example, "light_dir" becomes "Show Light Dir". A missing or empty name becomes "Show
        // unnamed".
        std::string name = "Show " + (w->widget_name && *w->widget_name ? styled : std::string("unnamed"));
        p->name = static_cast<char *>(alloc_or_abort(name.size() + 1));
        std::memcpy(p->name, name.c_str(), name.size() + 1);
        p->max_bound = 1.0f;
        p->page = 255;
        p->param_flags |= 0x61;
        p->default_value[0] = (float)(w->widget_flags & WIDGET_SHOWN);
        w->show_param = p;
        // Releasing the guard once the widget holds the parameter keeps the destructor from
        // freeing it.
        owner.p = nullptr;
        param_value_to_node_value(p);
    }
}

int add_host_params(in_data *in, int *host_index, int *running_id)
{
    Globals *g = current_globals();
    genotype *gt = g ? g->genotypes[0] : nullptr;
    if (!gt)
        return 0;
    const bool widgets = host_supports_widgets();
    // The dial setting starts from the After Effects setting and is replaced on Combustion (always
    // off), Final Cut and Fusion.
    host_state.use_dials = config_settings.use_dials_for_angles_ae;
    if (host_is(HOST_COMBUSTION))
        host_state.use_dials = 0;
    else if (host_is(HOST_FINAL_CUT))
        host_state.use_dials = config_settings.use_dials_for_angles_fcp;
    else if (host_is(HOST_FUSION))
        host_state.use_dials = config_settings.use_dials_for_angles_df;
    host_state.slider_angle_sign = host_is(HOST_FUSION) ? 1 : -1;
    host_state.default_angle_sign = host_is(HOST_FUSION) ? -1 : 1;
    // Shifts dial ids on this host mode, so dials and sliders for one parameter never share an id.
    host_state.dial_id_offset =
        (host_is(HOST_AFTER_EFFECTS) && host_context.host_api_mode == 2) ? 250 : 0;
    if (widgets)
        make_widget_show_params(gt);

    int counter = *host_index;
    int id = *running_id;
    int group_counter = 0;
    int widget_counter = 0;
    const int nwidgets = std::max(0, gt->nwidgets);
    // One flag per widget, so each show box is published once, either after its bound parameter or
    // at the end.
    std::string placed(nwidgets, '\0');
    publish_state ps{in, &counter, 0, 0};
    // The outer context is saved and restored by the guard below, so nested publishing leaves it
    // as it was.
    publish_state *outer = current_publish();
    host_state.publish_context = &ps;
    // Whatever ends the walk, the counters report where it stopped.
    struct restore_publish {
        publish_state *prev;
        int *counter, *id, *host_index, *running_id;
        ~restore_publish()
        {
            host_state.publish_context = prev;
            *host_index = *counter;
            *running_id = *id;
        }
    } restore{outer, &counter, &id, host_index, running_id};

    const int nparams = std::min<int>(gt->nparams, MAX_GENOTYPE_PARAMS);
    for (int i = 0; i < nparams; i++) {
        param *p = gt->params[i];
        if (!p)
            continue;
        int err = 0;
        // A group start goes before its first parameter when the layout flags carry any
        // group-start bits.
        if (groups_shown() && (p->layout_flags >> LAYOUT_GROUP_START_SHIFT)) {
            param_def def{};
            def.param_type = PARAM_GROUP_START;
            def.id = GROUP_ID_BASE + group_counter;
            std::string name;
            // A group number outside the genotype's groups gets an empty name rather than an
            // out-of-range read.
            if (p->group < gt->ngroups && p->group < MAX_PARAM_GROUP_NUMBER) {
                const param_group &grp = gt->param_groups[p->group];
                if (grp.indent)
                    name = "       ";
                name += control_name_style(grp.name);
            }
            copy_name(def.name, name);
            if (!(p->group_flags & GROUP_OPEN))
                def.flags |= PARAM_FLAG_START_COLLAPSED;
            ps.first_ui_flags = ps.first_flags = 0;
            if ((err = add_control(&def)) != 0)
                return err;
            group_counter++;
        }
        // Unpublished parameters take no index and no id, and keep the sentinel as their id.
        if (const int unpublished = unpublished_param_id(p)) {
            p->host_index = NO_HOST_INDEX;
            p->param_id = (int16_t)unpublished;
            continue;
        }

        p->host_index = (int16_t)counter;
        const int base = counter;
        const int saved_id = id;
        // A positive preset id is absolute, or relative to the running id with ID_PLUS. For
        // example, with a running id of 10 and preset 3, ID_PLUS gives 13 and no flag gives 3;
        // preset 0 gives 10.
        const int preset = p->param_id;
        const bool relative = p->id_flags & ID_PLUS;
        const bool absolute = preset > 0 && !relative;
        int first_id = id;
        if (preset > 0)
            first_id = relative ? id + preset : preset;
        p->param_id = (int16_t)first_id;

        ps.first_ui_flags = (groups_shown() && (p->layout_flags & LAYOUT_HR)) ? PARAM_UI_SEPARATOR_ABOVE : 0;
        ps.first_flags = (host_is(HOST_COMBUSTION) && (p->layout_flags & LAYOUT_NEW_COLUMN)) ? PARAM_FLAG_NEW_COLUMN : 0;
        param_controls controls;
        make_param_controls(p, first_id, true, &controls);
        for (int k = 0; k < controls.count && !err; k++)
            err = add_control(&controls.defs[k]);
        if (err)
            return err;
        // Sliders and dials take an index and an id per element.
        counter = base + controls.span;
        const int next_id = first_id + controls.span;
        // An absolute id marked ID_INSERT leaves the running id where it was. For example, with
        // running id 10, id 100 and span 2, the next id is 10 rather than 102.
        id = (absolute && (p->id_flags & ID_INSERT)) ? saved_id : next_id;

        // Group ends follow the parameter that closes the group.
        if (groups_shown() && (p->group_flags & GROUP_END_MASK)) {
            param_def def{};
            def.param_type = PARAM_GROUP_END;
            def.id = GROUP_ID_BASE + group_counter;
            ps.first_ui_flags = ps.first_flags = 0;
            if ((err = add_control(&def)) != 0)
                return err;
            group_counter++;
        }
        // A widget's show box follows the parameter that its first enable names, once.
        if (widgets && p->widget_enables && p->name) {
            for (int w = 0; w < nwidgets; w++) {
                genotype_widget *wr = &gt->widgets[w];
                const char *bound = first_bound_param_name(wr);
                if (placed[w] || !bound || std::strcmp(bound, p->name) != 0)
                    continue;
                if ((err = add_widget_show_box(wr, &widget_counter)) != 0)
                    return err;
                placed[w] = 1;
            }
        }
    }
    // Show boxes of widgets bound to no published parameter are appended after all parameters.
    if (widgets) {
        for (int w = 0; w < nwidgets; w++) {
            if (placed[w])
                continue;
            if (int err = add_widget_show_box(&gt->widgets[w], &widget_counter))
                return err;
            placed[w] = 1;
        }
    }
    return 0;
}

std::string make_config_summary()
{
    std::string out;
    auto item = [&](const char *text) {
        if (!out.empty())
            out += ", ";
        out += text;
    };
    // Only settings that differ from their usual values are listed, joined with commas.
    if (config_settings.multi_process_enable != 1)
        item("multiprocessing: OFF");
    if (config_settings.allow_native_image_formats != 1)
        item("native image format: DISABLED");
    // Dials are usual off on Fusion and on elsewhere, so only the opposite case is noted.
    if ((host_state.use_dials != 0) != host_is(HOST_FUSION))
        item(host_state.use_dials == 0 ? "NOT using dials for angles" : "using dials for angles");
    if (config_settings.forced_pixel_aspect_ratio != 0) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "pixel aspect ratio forced to %g",
                      config_settings.forced_pixel_aspect_ratio);
        item(buf);
    }
    if (conv.luts.input_lut_enabled || conv.luts.output_lut_enabled)
        item("LUTs: ON");
    return out;
}

void negotiate_image_format(in_data *in)
{
    Globals *g = current_globals();
    // Needs globals, the native-format setting, a host other than Final Cut, and a suite acquirer.
    if (!g || config_settings.allow_native_image_formats == 0 || host_is(HOST_FINAL_CUT) || !in ||
        !in->suites || !in->suites->acquire_suite)
        return;
    const void *suite = nullptr;
    if (in->suites->acquire_suite(SUITE_IMAGE_FORMAT, SUITE_IMAGE_FORMAT_VERSION, &suite) != 0 || !suite)
        return;
    const image_format_suite1 *fmt = static_cast<const image_format_suite1 *>(suite);
    image_format_answer answer{};
    if (fmt->query_format && fmt->query_format(&answer) == 0) {
        // Forces a terminator so the comparisons below cannot read past the layout text.
        answer.layout[sizeof answer.layout - 1] = 0;
        bool acceptable = false;
        // Only these two layout and range pairs are acceptable. Only the first sets the full
        // 16-bit range flag.
        if (std::strcmp(answer.layout, "BGRA") == 0 && answer.max_channel == 0xFFFF) {
            acceptable = true;
            g->state_flags |= STATE_FULL_RANGE_16;
        } else if (std::strcmp(answer.layout, "ARGB") == 0 && answer.max_channel == 0x8000) {
            acceptable = true;
        }
        genotype *first = g->genotypes[0];
        // Without an opacity parameter, a flagged answer clears both format flags and nothing is
        // accepted.
        if (!(first && first->has_opacity_param) && answer.flag) {
            g->state_flags &= (uint8_t)~(STATE_NATIVE_LAYOUT | STATE_FULL_RANGE_16);
        } else if (acceptable && fmt->accept_format) {
            if (fmt->accept_format(in->effect_ref) != 0)
                g->state_flags &= (uint8_t)~(STATE_NATIVE_LAYOUT | STATE_FULL_RANGE_16);
            else if (answer.flag)
                g->state_flags |= STATE_NATIVE_LAYOUT;
        }
    }
    // Released whenever it was acquired, even when the query failed.
    if (in->suites->release_suite)
        in->suites->release_suite(SUITE_IMAGE_FORMAT, SUITE_IMAGE_FORMAT_VERSION);
}

int32_t cmd_params_setup(const plugin_descriptor *desc, int32_t command, in_data *in, out_data *out,
                         param_def **params, layer_world *output)
{
    // The command's globals become the current ones before anything reads current_globals.
    Globals *g = get_globals(in, 1);
    host_context.current_globals = g;
    if (!g || !desc || !out)
        return HOST_ERR_INTERNAL;
    g->in_data = in;
    ensure_tables_and_globals();
    read_config_file();

    if (desc->custom) {
        const char *name = desc->name ? desc->name : "";
        const bool by_index = std::strcmp(name, CUSTOM_TEMPLATE_PLUGIN_NAME) == 0;
        const int wanted = by_index ? CUSTOM_BY_INDEX : CUSTOM_BY_NAME;
        // Custom plug-ins are all read by index or all by name within a session. The first custom
        // decides.
        if (host_state.custom_mode != CUSTOM_UNDECIDED && host_state.custom_mode != wanted) {
            report_message(MSG_ERROR,
                           "Can't mix reading custom plugins by index (%d) and by name (%s).\n"
                           "Make sure all your customs have been properly configured.",
                           host_state.custom_index, printable(name).c_str());
            return HOST_ERR_BAD_CALLBACK_PARAM;
        }
        host_state.custom_mode = wanted;
        genotype *gt = nullptr;
        if (by_index) {
            gt = read_custom_effect_by_index(host_state.custom_index, get_config_file_path());
            // Advances for each by-index read, so successive templates read successive entries.
            host_state.custom_index++;
        } else {
            Globals *r = read_custom_effect_by_name(get_config_file_path(), name);
            gt = r ? r->genotypes[0] : nullptr;
        }
        // Falls back to the descriptor's name when the custom effect could not be read.
        g->plugin_name = gt ? gt->name : name;
        g->n_effects = 1;
        g->state_flags |= STATE_CUSTOM;
        g->doc_text = "Custom Plug-in (no documentation)";
    } else {
        g->plugin_name = desc->name;
        int n = desc->n_effects;
        // More effects than the table holds is an internal error.
        if (n > MAX_EFFECTS_PER_PLUGIN) {
            report_message(MSG_ERROR, "%s: %d effects, at most %d are allowed.", printable(desc->name).c_str(), n,
                           (int)MAX_EFFECTS_PER_PLUGIN);
            return HOST_ERR_INTERNAL;
        }
        g->n_effects = (int16_t)n;
        if (desc->def_strings) {
            for (int i = 0; i < MAX_EFFECTS_PER_PLUGIN && desc->def_strings[i]; i++) {
                const char *def = desc->def_strings[i];
                const char *second = desc->second_strings ? desc->second_strings[i] : nullptr;
                // A second string, when present and not empty, is appended into a new buffer, and
                // its bit in owned_strings records that the buffer belongs to the globals. For
                // example, entry 18 sets bit 2 of word 1.
                if (!second || !*second) {
                    g->def_strings[i] = def;
                } else {
                    size_t a = std::strlen(def), b = std::strlen(second);
                    char *joined = static_cast<char *>(alloc_or_abort(a + b + 1));
                    std::memcpy(joined, def, a);
                    std::memcpy(joined + a, second, b + 1);
                    g->def_strings[i] = joined;
                    g->owned_strings[i / 16] |= (uint16_t)(1u << (i % 16));
                }
                g->doc_text = desc->doc;
            }
        }
        load_effects_from_strings();
    }

    g->effect_table = put_effect_in_table(g->plugin_name);
    if (g->effect_table)
        g->effect_table->ref_count = 1;

    int f[4] = {0, 0, 0, 0};
    get_effect_node_flags(&f[0], &f[1], &f[2], &f[3]);
    // Bits 1 to 4 are cleared, then set from the four node flags. For example, flags {1, 0, 1, 0}
    // give 0x0A.
    g->node_flags &= (uint8_t)~0x1E;
    for (int i = 0; i < 4; i++)
        if (f[i])
            g->node_flags |= (uint8_t)(1u << (i + 1));

    get_first_effect_from_table(g->effect_table);
    select_effect_in_table(0);

    genotype *eff = g->effect_genotype;
    if (eff) {
        // Without widget support the effect's widgets are freed and counted as 0.
        if (host_supports_widgets()) {
            build_genotype_widgets(eff);
        } else {
            std::free(eff->widgets);
            eff->widgets = nullptr;
            eff->nwidgets = 0;
        }
    }

    // add_param is needed to publish anything, so its absence is reported and ends set-up.
    if (!in->inter || !in->inter->add_param) {
        if (host_is(HOST_FINAL_CUT))
            report_message(MSG_ERROR, "Missing API function. This is a Final Cut Pro bug.  If this happened "
                              "due to pressing the About button while the plugin was disabled, just "
                              "avoid doing that.  Please restart Final Cut as soon as possible.");
        else
            report_message(MSG_ERROR, "Host error: missing API function.  Please restart the application as "
                              "soon as possible.");
        return HOST_ERR_INTERNAL;
    }

    // Host indices start at 1 here, in a fixed order: input layers, then the effect pop-up, then
    // parameters. The globals record where each part begins.
    int counter = 1;
    g->first_layer_param_index = 1;
    int err = 0;
    if (count_input_names(g->effect_table) > 1)
        err = add_effect_column_params(in, &counter);
    g->popup_param_index = (uint8_t)counter;
    if (!err && count_table_effects(g->effect_table) > 1)
        err = make_effect_popup_string(in, &counter);
    g->first_effect_param_index = (uint8_t)counter;
    int running_id = PARAM_ID_FIRST;
    if (!err)
        err = add_host_params(in, &counter, &running_id);
    // The count is reported even when publishing failed, as far as it got.
    out->num_params = counter;
    if (err)
        return err;

    int32_t result = 0;
    eff = g->effect_genotype;
    // A custom UI is registered only when the effect has widgets and the host offers registration.
    if (eff && eff->nwidgets > 0 && in->inter->register_ui) {
        custom_ui_info info{};
        info.values[CUSTOM_UI_EVENT_MASK] = CUSTOM_UI_EVENTS_COMP_AND_LAYER;
        result = in->inter->register_ui(in->effect_ref, &info);
    }
    show_vds_plugin_info(in);
    // Image formats are negotiated only for genotypes with an opacity parameter, or on PIE FX.
    if ((g->genotypes[0] && g->genotypes[0]->has_opacity_param) || host_is(HOST_PIE_FX))
        negotiate_image_format(in);
    return result;
}
