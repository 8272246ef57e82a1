// Composition-window events of the simulated host.
#include "events.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace hostsim {

// Negative dimensions are clamped to zero for the buffer size, so they give an empty buffer
// instead of a wrapped size_t.
comp_window::comp_window(int width, int height)
    : pixels((size_t)(width > 0 ? width : 0) * (size_t)(height > 0 ? height : 0), 0u), width_(width), height_(height)
{
    surface.format = DRAW_SURFACE_ARGB32;
    surface.width = width;
    surface.height = height;
    surface.row_bytes = width * 4;
    // The surface points into the vector's storage, so pixels must not be resized after
    // construction.
    surface.pixels = reinterpret_cast<uint8_t *>(pixels.data());
    record_.window_type = WINDOW_COMP;
    record_.window_ref = this;
}

namespace {

int32_t cb_layer_to_comp(void *refcon, event_context_handle, int32_t, uint32_t, double m[3][3])
{
    // The refcon is the comp_window that make_event stored in cbs.refcon.
    comp_window *w = static_cast<comp_window *>(refcon);
    // When failure is requested, m is left untouched and the error code goes back to the plug-in.
    if (w->layer_to_comp_fails)
        return HOST_ERR_BAD_CALLBACK_PARAM;
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            m[r][c] = w->layer_to_comp[r][c];
    return 0;
}

int32_t cb_source_to_frame(void *refcon, event_context_handle, fixed_point *p)
{
    comp_window *w = static_cast<comp_window *>(refcon);
    // The value is scaled as a 16.16 number, and the offset is converted to 16.16 before it is
    // added. For example, x 10.0 (655360) with scale 2 and dx 1.5 gives 1310720 + 98304, which is
    // 21.5.
    p->x = (int32_t)std::lround(p->x * w->source_scale + w->source_dx * 65536.0);
    p->y = (int32_t)std::lround(p->y * w->source_scale + w->source_dy * 65536.0);
    return 0;
}

event_point point(int x, int y)
{
    event_point p;
    // Only the low 16 bits of each coordinate are kept.
    p.h = (int16_t)x;
    p.v = (int16_t)y;
    return p;
}

int32_t finish(host_sim &sim, int inst, comp_window &w, event_extra &e, event_extra *out)
{
    int32_t r = send_event(sim, inst, w, e);
    // The event is copied back after the call, so the caller sees whatever the plug-in wrote into
    // it.
    if (out)
        *out = e;
    return r;
}

}  // namespace

event_extra make_event(comp_window &w, int32_t type)
{
    event_extra e{};
    e.context = w.context();
    e.e_type = type;
    // Without the offer, cbs stays zeroed from the value-initialisation, so the plug-in sees no
    // callbacks.
    if (w.offer_callbacks) {
        e.cbs.refcon = &w;
        e.cbs.layer_to_comp_xform = cb_layer_to_comp;
        e.cbs.source_to_frame = cb_source_to_frame;
    }
    return e;
}

int32_t send_event(host_sim &sim, int inst, comp_window &w, event_extra &e)
{
    // The record's type is refreshed on each send, so changing window_type between events takes
    // effect.
    w.record_.window_type = w.window_type;
    // The hook maps a window refcon to its surface, or null to null. It is installed only for this
    // call and then cleared, so later calls cannot reach this window.
    sim.drawing_context = [](void *ref) -> void * { return ref ? &static_cast<comp_window *>(ref)->surface : nullptr; };
    int32_t r = sim.call(CMD_EVENT, inst, true, nullptr, &e);
    sim.drawing_context = nullptr;
    return r;
}

int32_t send_draw(host_sim &sim, int inst, comp_window &w, event_extra *out)
{
    event_extra e = make_event(w, EVENT_DRAW);
    return finish(sim, inst, w, e, out);
}

int32_t send_click(host_sim &sim, int inst, comp_window &w, int x, int y, event_extra *out)
{
    event_extra e = make_event(w, EVENT_CLICK);
    e.u.click.screen_point = point(x, y);
    return finish(sim, inst, w, e, out);
}

int32_t send_drag(host_sim &sim, int inst, comp_window &w, int x, int y, bool last_time, event_extra *out)
{
    event_extra e = make_event(w, EVENT_DRAG);
    e.u.click.screen_point = point(x, y);
    e.u.click.send_drag = 1;
    // last_time marks the final drag of a gesture.
    e.u.click.last_time = last_time ? 1 : 0;
    return finish(sim, inst, w, e, out);
}

int32_t send_cursor(host_sim &sim, int inst, comp_window &w, int x, int y, event_extra *out)
{
    event_extra e = make_event(w, EVENT_ADJUST_CURSOR);
    e.u.cursor.screen_point = point(x, y);
    return finish(sim, inst, w, e, out);
}

// ---- controls as text -----------------------------------------------------------------------

namespace {

std::string number(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

// A 16.16 value in the fewest digits (six at least) that read back as the same value.
std::string fixed16(int32_t v)
{
    char buf[64];
    // The loop tries 6 to 11 significant digits and stops at the first text that reads back to v.
    // For example, 32768 prints as "0.5". If none matches, the 11-digit text is returned.
    for (int digits = 6; digits < 12; digits++) {
        std::snprintf(buf, sizeof buf, "%.*g", digits, v / 65536.0);
        if (std::llround(std::strtod(buf, nullptr) * 65536.0) == v)
            break;
    }
    return buf;
}

}  // namespace

std::string control_value_text(const param_def &d)
{
    switch (d.param_type) {
    case PARAM_SLIDER_FIXED: return fixed16(d.u.slider.value);
    case PARAM_ANGLE: return fixed16(d.u.angle.value);
    case PARAM_CHECKBOX: return std::to_string(d.u.checkbox.value);
    case PARAM_POPUP: return std::to_string(d.u.popup.value);
    case PARAM_POINT: return fixed16(d.u.point.x_value) + "," + fixed16(d.u.point.y_value);
    case PARAM_COLOR:
        // Channels are divided by 255 so they print in 0..1. For example, 128 prints as
        // "0.501961".
        return number(d.u.color.value.red / 255.0) + "," + number(d.u.color.value.green / 255.0) + "," +
               number(d.u.color.value.blue / 255.0);
    // Any other parameter type has no text.
    default: return "";
    }
}

}  // namespace hostsim
