// The Center widget.
#include "widgets/kinds/center_widget.h"

#include <cstring>
#include <memory>

#include "runtime/messages.h"
#include "platform/printable.h"
#include "widgets/part_tables.h"
#include "widgets/widget_host.h"
#include "widgets/widget_state.h"

namespace {

struct center_variant {
    const char *type;
    glyph_id glyph;
    glyph_colour colour;
};

// The variants differ only in glyph and colour; "cross_circle_offset_frac" draws exactly like
// "cross_circle".
const center_variant center_variants[] = {
    {"simple_cross", glyph_id::simple_cross, glyph_colour::orange},
    {"cross_circle", glyph_id::cross_circle, glyph_colour::orange},
    {"cross_circle_red", glyph_id::cross_circle, glyph_colour::red},
    {"cross_circle_green", glyph_id::cross_circle, glyph_colour::green},
    {"cross_circle_blue", glyph_id::cross_circle, glyph_colour::blue},
    {"cross_circle_offset_frac", glyph_id::cross_circle, glyph_colour::orange},
    {"cross", glyph_id::gap_cross, glyph_colour::orange},
    {"star8", glyph_id::star8, glyph_colour::orange},
    {"single_hline", glyph_id::hline, glyph_colour::orange},
    {"single_circle", glyph_id::unit_circle, glyph_colour::orange},
};

}  // namespace

Widget *CenterWidget::create(const char *type_name, const char *widget_name, param *enable_param, int binding_count,
                             widget_enable *const *bindings)
{
    auto w = std::make_unique<CenterWidget>(widget_name, enable_param);
    const kind_part_tables *t = part_tables_of("center");
    w->bind_parts(binding_count, bindings, type_name, t->aliases, t->primaries);
    // An unknown type reports an error and adds no shape, so place_shapes returns false.
    for (const center_variant &v : center_variants)
        if (type_name && std::strcmp(type_name, v.type) == 0) {
            w->add_shape(widget_glyph(v.glyph, v.colour), 0);
            return w.release();
        }
    report_message(MSG_ERROR, "Unknown center widget type %s", printable(type_name ? type_name : "(null)").c_str());
    return w.release();
}

void CenterWidget::read_params()
{
    get_part_bool("negate", &negate);
    get_part_point("offset", offset);
    if (!get_part_point("center", center)) {
        // Unbound: the layer centre, so that repeated reads do not move the point by the offset
        // again and again.
        const conversion_factors f = compute_conversion_factors();
        center[0] = f.Wt / 2;
        center[1] = f.Ht / 2;
    }
    // center holds the drawn position, the part plus or minus the offset. Example: center part
    // (100, 50), offset (10, -5) and negate give (90, 55).
    const float s = negate ? -1.0f : 1.0f;
    center[0] += s * offset[0];
    center[1] += s * offset[1];
}

void CenterWidget::write_params()
{
    const float s = negate ? -1.0f : 1.0f;
    // The offset is taken off again before storing: (90, 55) with negate writes (100, 50). center
    // is left holding the stored value, not the drawn one, until read_params adds the offset back.
    center[0] -= s * offset[0];
    center[1] -= s * offset[1];
    set_part_point("center", center[0], center[1]);
}

// There is one shape group, so the handle is not consulted.
void CenterWidget::begin_drag(ShapeGroup *, float x, float y)
{
    grab_offset[0] = x - center[0];
    grab_offset[1] = y - center[1];
}

void CenterWidget::drag(ShapeGroup *, float x, float y)
{
    center[0] = x - grab_offset[0];
    center[1] = y - grab_offset[1];
}

bool CenterWidget::place_shapes()
{
    Shape *s = shape_groups.empty() ? nullptr : shape_at(&shape_groups[0], 0);
    if (!s)
        return false;
    gfx_xform X;
    gfx_xform_translate(&X, center[0], center[1]);
    // 25 units times the pixel scale makes the glyph 25 window pixels wide at any zoom.
    gfx_xform_scale(&X, 25, 25);
    gfx_xform_scale(&X, widget_state.pixel_scale_x, widget_state.pixel_scale_y);
    s->xform = X;
    return true;
}
