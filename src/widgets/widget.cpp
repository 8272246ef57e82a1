// The widget base: part binding, the part readers and writers and the conversion factors, the
// handle groups, and the hit test and drawing of one widget.
#include "widgets/widget.h"

#include <cmath>
#include <cstring>

#include "genotype/genotype.h"
#include "runtime/messages.h"
#include "platform/printable.h"
#include "widgets/widget_host.h"
#include "widgets/widget_state.h"

// The end marker of every alias table; a table ends at this exact array's address, so another
// empty string inside a table does not end it.
const char part_table_end[] = "";

// Alias tables are groups of names, each closed by a null entry, and the first name of a group is
// its canonical one. A name matches an entry equal to it, or any "*" entry, and the result is that
// group's first entry. For example, in {"angle", "rotate", nullptr, END} the name "rotate" gives
// "angle". A null part name can match only "*".
const char *lookup_part_alias(const char *part_name, const char *const *aliases)
{
    // A missing table, or one that starts at the end marker, binds nothing.
    if (!aliases || aliases[0] == part_table_end)
        return nullptr;
    int group_start = 0;
    for (int i = 0; aliases[i] != part_table_end; i++) {
        const char *e = aliases[i];
        if (!e) {
            // After a null entry, the next group's canonical name is the entry that follows it.
            group_start = i + 1;
            continue;
        }
        if (std::strcmp(e, "*") == 0 || (part_name && std::strcmp(e, part_name) == 0))
            return aliases[group_start];
    }
    return nullptr;
}

// Keeps the name and enable pointers as given; the widget copies neither string nor param.
Widget::Widget(const char *name_, param *enable) : name(name_), enable_param(enable) {}

Widget::~Widget() = default;

// The base does nothing here; kinds that need set-up or tear-down around a drag override these.
void Widget::begin_drag(ShapeGroup *, float, float) {}
void Widget::end_drag(ShapeGroup *, float, float) {}

// A null name uses the "" key. std::map's operator[] enters a missing name with a null param, so a
// reader of an unbound part sees null and returns 0.
param *&Widget::part(const char *part_name) { return parts[part_name ? part_name : ""]; }

namespace {

param *find_param(const genotype *g, const char *param_name)
{
    // Without a genotype, which is the case outside build_widget_list's binding scope, every part
    // binds to null.
    if (!g)
        return nullptr;
    if (!*param_name) {
        report_message(MSG_ERROR, "get_param_by_name(%s): name is null", printable(g->name).c_str());
        return nullptr;
    }
    // The scan never goes past MAX_GENOTYPE_PARAMS, whatever nparams says. Null slots and nameless
    // params are skipped, and the first name match wins.
    const int n = g->nparams < MAX_GENOTYPE_PARAMS ? g->nparams : (int)MAX_GENOTYPE_PARAMS;
    for (int i = 0; i < n; i++)
        if (g->params[i] && g->params[i]->name && std::strcmp(g->params[i]->name, param_name) == 0)
            return g->params[i];
    return nullptr;
}

}  // namespace

void Widget::bind_parts(int count, widget_enable *const *bindings, const char *type_name, const char *const *aliases,
                        const char *const *primaries)
{
    if (count <= 0 || !bindings)
        return;
    for (int i = 0; i < count; i++) {
        widget_enable *b = bindings[i];
        // A null binding or one without a param name leaves no part map entry.
        if (!b || !b->param_name)
            continue;
        const char *canonical = lookup_part_alias(b->part_name, aliases);
        if (!canonical) {
            report_message(MSG_ERROR, "Bad part name %s for %s widget %s",
                           printable(b->part_name ? b->part_name : "(null)").c_str(),
                           printable(type_name ? type_name : "(null)").c_str(),
                           printable(name ? name : "(null)").c_str());
            continue;
        }
        // The entry is made even when no param has that name, so the part then reads as unbound. A
        // later binding with the same canonical name replaces an earlier one.
        parts[canonical] = find_param(widget_state.binding_genotype, b->param_name);
        // The primary mark goes on the binding itself, not on the part map, and it is only ever
        // set here, never cleared.
        for (int k = 0; primaries && primaries[k]; k++)
            if (std::strcmp(primaries[k], canonical) == 0) {
                b->enable_flags |= ENABLE_PRIMARY;
                break;
            }
    }
}

// ---- conversion -----------------------------------------------------------------------------

namespace {

// A zero, negative or non-finite factor would divide by zero: it counts as 1.
double positive_or_one(double v) { return v > 0 && std::isfinite(v) ? v : 1.0; }

int screen_mode(const param *p) { return p->mode_flags & MODE_SCREEN_MASK; }
bool percent(const param *p) { return p->layout_flags & LAYOUT_PERCENT; }

// Per the host table's rule, the param is read from the host at most once per host command, so
// repeated reads in one event cost one host read.
void bring_up_to_date(param *p) { widget_host_services().refresh_param_once(p); }

}  // namespace

conversion_factors compute_conversion_factors()
{
    widget_geometry g;
    widget_host_services().geometry(&g);
    // A resolution divisor of 0 or below counts as 1, in the same way as the downsample factors.
    const double k = g.res > 0 ? g.res : 1;
    const double dx = positive_or_one(g.dsx), dy = positive_or_one(g.dsy);
    conversion_factors f;
    // During a widget command the frame is the full-resolution layer and points need no further
    // factor: layer_w 960, res 2 and dsx 0.5 give Wt 3840 with fx 1. Otherwise the frame is the
    // downsampled layer and fx carries the factor, here 0.5 / 2 = 0.25.
    if (g.widget_command) {
        f.Wt = (float)(g.layer_w * k / dx);
        f.Ht = (float)(g.layer_h * k / dy);
        f.fx = f.fy = 1;
    } else {
        f.Wt = (float)g.layer_w;
        f.Ht = (float)g.layer_h;
        f.fx = (float)(dx / k);
        f.fy = (float)(dy / k);
    }
    f.a = g.y_scale;
    return f;
}

float to_param_units(const param *p, int channel, float vf, float Wtf, float Htf, float af, float fxf, float fyf)
{
    const double v = vf, Wt = Wtf, Ht = Htf, a = af, fx = fxf, fy = fyf;
    // Factors at or below 0.0001 count as 1. q is the aspect of the normalised y range, Ht fy a /
    // (Wt fx), and it is 0 when Wt fx is 0.
    const double fxa = fx > 0.0001 ? fx : 1, fya = fy > 0.0001 ? fy : 1;
    const double qden = Wt * fx;
    const double q = qden == 0 ? 0 : Ht * fy * a / qden;
    const bool y = channel == 1;
    double r = v;
    // Worked numbers with Wt 200, Ht 100 and every factor 1, so q is 0.5: SCREEN_CENTER maps x 150
    // to 50, and SCREEN_TO_NORM maps x 50 to -0.5 and y 75 to 0.5 (1.5 - 1) = 0.25. Any other mode
    // returns v unchanged.
    switch (screen_mode(p)) {
    case SCREEN_SCREEN:
    case SCREEN_CENTER0: r = y ? v * fya : v * fxa; break;
    case SCREEN_CENTER: r = y ? v * fya - Ht * 0.5 : v * fxa - Wt * 0.5; break;
    case SCREEN_NORMALIZE:
        // A layer without width has no normalised frame: 0 rather than an infinite value.
        if (Wt == 0)
            r = 0;
        else
            r = y ? (v - Ht * 0.5) * (2 / Wt) * a : (v - Wt * 0.5) * (2 / Wt);
        break;
    case SCREEN_NORMALIZE_SCALE:
        if (Wt == 0)
            r = 0;
        else
            r = y ? -(v * (2 / Wt) * p->scale * fya * a / fxa) : v * (2 / Wt) * p->scale;
        break;
    case SCREEN_TO_NORM:
        if (y)
            r = Ht == 0 ? -q : q * (2 * v / Ht - 1);
        else
            r = Wt == 0 ? -1 : v / Wt * 2 - 1;
        break;
    case SCREEN_CENTER_TO_NORM:
        if (y)
            r = Ht * 0.5 == 0 ? 0 : v / (Ht * 0.5) * q;
        else
            r = Wt * 0.5 == 0 ? 0 : v / (Wt * 0.5);
        break;
    default: break;
    }
    return (float)r;
}

// ---- readers and writers --------------------------------------------------------------------

int Widget::get_part_bool(const char *part_name, bool *out)
{
    // For an unbound part this returns 0 and leaves *out untouched. Otherwise the param is
    // refreshed first, and any nonzero channel 0 reads as true.
    param *p = part(part_name);
    if (!p)
        return 0;
    bring_up_to_date(p);
    *out = p->value[0] != 0.0f;
    return 1;
}

int Widget::get_part_float(const char *part_name, float *out)
{
    param *p = part(part_name);
    if (!p)
        return 0;
    bring_up_to_date(p);
    *out = p->value[0];
    return 1;
}

int Widget::get_part_pair(const char *part_name, float *out0, float *out1)
{
    param *p = part(part_name);
    if (!p)
        return 0;
    // Both channels are returned raw, with no screen conversion and no percent scaling, unlike
    // get_part_point.
    bring_up_to_date(p);
    *out0 = p->value[0];
    bring_up_to_date(p);
    *out1 = p->value[1];
    return 1;
}

int Widget::get_part_point(const char *part_name, float out[2])
{
    param *p = part(part_name);
    if (!p)
        return 0;
    // For each channel (0 is x, 1 is y) the param is refreshed and read. Float and int params with
    // a screen mode are then mapped by the host into layer pixels, and percent params are scaled
    // by 100, so 0.25 reads as 25. The factors are recomputed for each channel.
    for (int c = 0; c < 2; c++) {
        bring_up_to_date(p);
        float v = p->value[c];
        const conversion_factors f = compute_conversion_factors();
        if ((p->ptype == PTYPE_FLOAT || p->ptype == PTYPE_INT) && screen_mode(p) != 0)
            v = widget_host_services().map_param_screen_value(p, c, 1, f.Wt, f.Ht, f.a, f.fx, f.fy, v);
        if (percent(p))
            v *= 100;
        out[c] = v;
    }
    return 1;
}

void Widget::set_part_value(param *p, int channel, float value)
{
    // changed is set only when the host accepts the write, and it is never cleared here.
    if (widget_host_services().set_param_channels(p, channel, 1, &value))
        changed = true;
}

namespace {

// Add one half and truncate toward zero, saturating (NaN gives 0).
float round_add_half(float v)
{
    // For example, 2.4 gives 2, 2.6 gives 3 and -2.4 gives trunc(-1.9) = -1; the result is then
    // clamped to the int32 range.
    const double t = std::trunc((double)v + 0.5);
    if (std::isnan(t))
        return 0;
    return (float)(t > 2147483647.0 ? 2147483647.0 : (t < -2147483648.0 ? -2147483648.0 : t));
}

}  // namespace

int Widget::set_part_point(const char *part_name, float x, float y)
{
    param *p = part(part_name);
    if (!p)
        return 0;
    // This mirrors get_part_point per channel. The value is first clamped to the param's bounds as
    // given, before any conversion, and then rounded or converted by type.
    for (int c = 0; c < 2; c++) {
        float v = c == 0 ? x : y;
        const conversion_factors f = compute_conversion_factors();
        if (v < p->min_bound)
            v = p->min_bound;
        else if (v > p->max_bound)
            v = p->max_bound;
        switch (p->ptype) {
        // Popup indices are rounded; a boolean becomes 1 for any nonzero value.
        case PTYPE_POPUP: v = round_add_half(v); break;
        case PTYPE_BOOLEAN: v = v != 0.0f ? 1.0f : 0.0f; break;
        case PTYPE_INT:
        case PTYPE_FLOAT:
            // Ints are rounded before the screen conversion, so the converted value may still be
            // fractional.
            if (p->ptype == PTYPE_INT)
                v = round_add_half(v);
            if (screen_mode(p) != 0)
                v = to_param_units(p, c, v, f.Wt, f.Ht, f.a, f.fx, f.fy);
            // Percent params store a hundredth of the value: 25 is written as 0.25.
            if (percent(p))
                v /= 100;
            break;
        default: break;
        }
        // Each channel is written separately, x before y.
        set_part_value(p, c, v);
    }
    return 1;
}

// ---- handles, hit test, drawing -------------------------------------------------------------

void Widget::add_shape(const Shape *glyph, int n)
{
    // A null glyph or a negative group number adds nothing.
    if (!glyph || n < 0)
        return;
    // Growing to n + 1 also makes any missing groups below n; their index stays 0 until a shape is
    // added to them.
    if ((int)shape_groups.size() < n + 1)
        shape_groups.resize((size_t)n + 1);
    ShapeGroup &g = shape_groups[(size_t)n];
    g.index = n;
    // Each call makes a new shared copy of the glyph with its own identity transform, while the
    // segments stay the library's.
    g.shapes.push_back(std::make_shared<Shape>(*glyph));
}

bool Widget::enabled()
{
    // A widget with no enable param is always enabled.
    if (!enable_param)
        return true;
    bring_up_to_date(enable_param);
    return enable_param->value[0] != 0.0f;
}

ShapeGroup *Widget::hit_test(float x, float y)
{
    if (!enabled())
        return nullptr;
    // Params are read before shapes are placed so that handles sit at the current values. A false
    // place_shapes means nothing can be hit.
    read_params();
    if (!place_shapes())
        return nullptr;
    // Groups are searched from index 0 upward and the first shape hit wins; last_hit records that
    // shape for the caller.
    for (ShapeGroup &g : shape_groups)
        for (const ShapeRef &s : g.shapes)
            if (s && s->hit_test(x, y)) {
                g.last_hit = s.get();
                return &g;
            }
    return nullptr;
}

void Widget::draw()
{
    if (!enabled())
        return;
    read_params();
    if (!place_shapes())
        return;
    gfx_draw_state &st = widget_state.draw;
    // Groups are drawn from the last one down, so group 0 ends up on top, which matches hit_test's
    // preference for low indices. The hovered group is highlighted and the active group is drawn
    // at width 2.
    for (size_t i = shape_groups.size(); i-- > 0;) {
        const ShapeGroup &g = shape_groups[i];
        st.highlight = (int32_t)i == hover_handle;
        st.line_width = (int32_t)i == active_handle ? 2.0f : 1.0f;
        for (const ShapeRef &s : g.shapes)
            if (s)
                s->draw();
    }
    // The shared draw state is reset so that whatever is drawn after this widget does not inherit
    // its highlight or line width.
    st.highlight = false;
    st.line_width = 1.0f;
}
