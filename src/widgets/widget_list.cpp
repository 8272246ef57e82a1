// The widget list of an instance and the host-event driver: drawing, hover, click, drag and the
// end of a drag, the cursor and the host's info panel.
#include "widgets/widget_list.h"

#include <cmath>
#include <cstdio>

#include "hostapi/event.h"
#include "runtime/tables.h"
#include "widgets/draw_cairo.h"
#include "widgets/widget_host.h"
#include "widgets/widget_state.h"

namespace {

// Host ids the driver adapts to.
enum { HOST_ID_FINAL_CUT = 3, HOST_ID_PREMIERE = 4 };

// Sets both handle fields of every widget to -1, meaning no handle, so no widget keeps a hover or
// grab highlight. Used when a hover or press misses every widget.
void clear_handles(WidgetList &l)
{
    for (auto &w : l.widgets) {
        w->hover_handle = -1;
        w->active_handle = -1;
    }
}

// Window pixels to widget coordinates through the event's base transform.
void to_local(float *x, float *y) { gfx_screen_to_local(x, y); }

// Flips `idle` off for the length of an operation and back on when it ends, however it ends.
struct busy {
    // While idle is false, draw() does nothing. The destructor sets idle back to true on any way
    // out of the scope, including an early return.
    explicit busy(WidgetList &l) : list(l) { list.idle = false; }
    ~busy() { list.idle = true; }
    WidgetList &list;
};

}  // namespace

WidgetList::~WidgetList() = default;

// Walks the widgets in list order, and the first widget whose hit_test returns a group wins.
// current_widget already names each widget while it is being tested. On a hit, current_handle
// takes the group's index. On a miss, both fields end cleared (null and -1).
bool WidgetList::hit_pass(float x, float y)
{
    current_handle = -1;
    for (auto &w : widgets) {
        current_widget = w.get();
        if (ShapeGroup *g = w->hit_test(x, y)) {
            current_handle = g->index;
            return true;
        }
    }
    current_widget = nullptr;
    current_handle = -1;
    return false;
}

// While a drag is in progress, returns 1 at once without a hit test, so hover state stays as the
// press left it. Otherwise, for example, a hit gives 3 (a hit always asks for a redraw). A miss
// after some widget was current gives 2, and a miss with none current gives 0.
int WidgetList::hover(float x, float y)
{
    if (dragging)
        return 1;
    // hit_test works in widget coordinates, so window pixels are converted first.
    to_local(&x, &y);
    bool redraw = false;
    bool hit;
    {
        // The busy scope closes before redraw_all below, so the redraw runs with idle set again.
        busy b(*this);
        // Kept because hit_pass overwrites current_widget; it lets the earlier widget's highlight
        // be dropped when the hover moves to another widget.
        Widget *old = current_widget;
        hit = hit_pass(x, y);
        if (hit) {
            if (old && old->hover_handle != -1)
                old->hover_handle = -1;
            current_widget->hover_handle = current_handle;
            redraw = true;
        } else {
            // A miss asks for a redraw only when something was current before, since only then can
            // a highlight be left on screen.
            redraw = old != nullptr;
            clear_handles(*this);
        }
    }
    // For the Premiere host id no redraw is made here, but bit 1 of the result still reports that
    // one was wanted.
    if (redraw && widget_host_services().host_id() != HOST_ID_PREMIERE)
        redraw_all();
    return (hit ? 1 : 0) | (redraw ? 2 : 0);
}

bool WidgetList::mouse_down(float x, float y)
{
    dragging = false;
    // The -10000 sentinel makes the first drag() of a new press pass the repeated-point test for
    // any ordinary point.
    last_drag_x = last_drag_y = -10000.0f;
    to_local(&x, &y);
    busy b(*this);
    Widget *old = current_widget;
    if (hit_pass(x, y)) {
        dragging = true;
        if (old && old->hover_handle != -1)
            old->hover_handle = -1;
        current_widget->hover_handle = current_handle;
        current_widget->active_handle = current_handle;
        // current_handle, taken from the hit group's index, is used as the group's position in
        // shape_groups. begin_drag gets the point in widget coordinates.
        current_widget->begin_drag(&current_widget->shape_groups[(size_t)current_handle], x, y);
    } else {
        clear_handles(*this);
    }
    return dragging;
}

void WidgetList::drag(float x, float y)
{
    // Covers a press that missed (handle -1, widget null) and a handle outside the widget's
    // groups; nothing is dragged then.
    if (!current_widget || current_handle < 0 || (size_t)current_handle >= current_widget->shape_groups.size())
        return;
    to_local(&x, &y);
    // A drag to the same local point as the last one is skipped, so params are not read and
    // written again for no movement.
    if (x == last_drag_x && y == last_drag_y)
        return;
    last_drag_x = x;
    last_drag_y = y;
    busy b(*this);
    Widget *w = current_widget;
    // Params are read before the widget moves its handle and written back after, in that order.
    w->read_params();
    w->drag(&w->shape_groups[(size_t)current_handle], x, y);
    w->changed = false;
    w->write_params();
}

void WidgetList::end_drag(float x, float y)
{
    // dragging is cleared even here, so later hovers do not keep returning 1.
    if (!current_widget || current_handle < 0 || (size_t)current_handle >= current_widget->shape_groups.size()) {
        dragging = false;
        return;
    }
    to_local(&x, &y);
    {
        busy b(*this);
        // The handle stops being active before the widget's end_drag runs. dragging is cleared
        // only after the busy scope has closed.
        current_widget->active_handle = -1;
        current_widget->end_drag(&current_widget->shape_groups[(size_t)current_handle], x, y);
    }
    dragging = false;
    if (widget_host_services().host_id() != HOST_ID_PREMIERE)
        redraw_all();
}

void WidgetList::draw()
{
    // A draw that arrives while an operation of this list holds idle false is dropped, not
    // postponed.
    if (idle)
        redraw_all();
}

// When a context exists, its state is saved around the widget draws. The transform guard's scope
// ends first, undoing any transform the widgets pushed, and only then is the context restored. The
// pen is then reset to width 1 and selected again.
void WidgetList::redraw_all()
{
    DrawContext *dc = widget_state.draw.dc;
    if (dc)
        dc->save();
    {
        gfx_xform_push_guard guard;
        for (auto &w : widgets)
            w->draw();
    }
    if (dc)
        dc->restore(-1);
    widget_state.draw.pen_width = 1;
    gfx_select_pen();
}

// ---- events ---------------------------------------------------------------------------------

namespace {

// True only when e, the context pointer and the context it points to are all non-null and the
// window is a composition window. Each event handler returns 0 without acting otherwise.
bool composition_window(const event_extra *e)
{
    return e && e->context && *e->context && (*e->context)->window_type == WINDOW_COMP;
}

void event_point_of(const event_point &p, float *x, float *y)
{
    *x = p.h;
    *y = p.v;
}

int32_t event_click(in_data *in, event_extra *e)
{
    if (!composition_window(e))
        return 0;
    // The base transform has to be in place before mouse_down converts the click point to widget
    // coordinates.
    gfx_begin_event(in, e);
    WidgetList *l = widget_state.current_widget_list;
    if (!l)
        return 0;
    float x, y;
    event_point_of(e->u.click.screen_point, &x, &y);
    if (l->mouse_down(x, y)) {
        // A grab sets send_drag unless last_time is set. handle_widget_event rewrites a later
        // click that carries send_drag into EVENT_DRAG.
        e->u.click.send_drag = e->u.click.last_time ? 0 : 1;
        e->evt_out_flags = EVENT_OUT_HANDLED;
    }
    return 0;
}

int32_t event_drag(in_data *in, event_extra *e)
{
    if (!composition_window(e))
        return 0;
    gfx_begin_event(in, e);
    // last_time marks the final drag event: it ends the drag instead of moving it, and clears
    // send_drag. The event is marked handled even when there is no list.
    e->u.click.send_drag = e->u.click.last_time ? 0 : 1;
    if (WidgetList *l = widget_state.current_widget_list) {
        float x, y;
        event_point_of(e->u.click.screen_point, &x, &y);
        if (e->u.click.last_time)
            l->end_drag(x, y);
        else
            l->drag(x, y);
    }
    e->evt_out_flags = EVENT_OUT_HANDLED;
    return 0;
}

int32_t event_draw(in_data *in, event_extra *e)
{
    // Events arriving with any input flag set are not drawn.
    if (!composition_window(e) || e->evt_in_flags != 0)
        return 0;
    gfx_begin_event(in, e);
    widget_host_services().prepare_draw(in);
    if (WidgetList *l = widget_state.current_widget_list)
        l->draw();
    e->evt_out_flags = EVENT_OUT_HANDLED;
    return 0;
}

// When bit 0 of the hover result is set, the handle cursor is shown and the first panel line names
// the widget, or reads "(none)" without a name. Every other cursor event writes an empty first
// line, which clears an earlier name.
int32_t event_adjust_cursor(in_data *in, event_extra *e)
{
    if (!composition_window(e))
        return 0;
    gfx_begin_event(in, e);
    WidgetList *l = widget_state.current_widget_list;
    int r = 0;
    if (l) {
        float x, y;
        event_point_of(e->u.cursor.screen_point, &x, &y);
        r = l->hover(x, y);
    }
    // Widget names come from definitions: cut to the panel's 256 bytes.
    char line1[256] = "";
    if (r & 1) {
        e->u.cursor.set_cursor = CURSOR_HANDLE;
        const Widget *w = l ? l->current_widget : nullptr;
        std::snprintf(line1, sizeof line1, "Quorvane %s widget", w && w->name ? w->name : "(none)");
    }
    show_info_text(in, line1, "");
    return 0;
}

}  // namespace

// A host id of 0 is taken as not yet known, so detect_host runs first. Nothing is shown for the
// Final Cut id or without a suite-acquire function. The suite is released only after a successful
// acquire, and a nonzero acquire status returns with nothing to release.
void show_info_text(in_data *in, const char *line1, const char *line2)
{
    const widget_host &host = widget_host_services();
    if (host.host_id() == 0)
        host.detect_host(in);
    if (host.host_id() == HOST_ID_FINAL_CUT || !in || !in->suites || !in->suites->acquire_suite)
        return;
    const void *suite = nullptr;
    if (in->suites->acquire_suite(SUITE_ADV_APP, SUITE_ADV_APP_VERSION, &suite) != 0)
        return;
    const adv_app_suite1 *adv = static_cast<const adv_app_suite1 *>(suite);
    if (adv && adv->info_draw_text)
        adv->info_draw_text(line1, line2);
    if (in->suites->release_suite)
        in->suites->release_suite(SUITE_ADV_APP, SUITE_ADV_APP_VERSION);
}

// The earlier event's drawing state is dropped first. A test override context takes priority over
// a context made from the host's surface for this window.
void gfx_begin_event(in_data *in, event_extra *e)
{
    gfx_draw_state &d = widget_state.draw;
    // A new drawing context: pens of an earlier event's context are gone with it.
    d.dc = nullptr;
    d.pen = 0;
    widget_state.event_dc.reset();
    if (widget_state.dc_override) {
        d.dc = widget_state.dc_override;
    } else if (in && in->utils && in->utils->get_drawing_context && e && e->context && *e->context) {
        void *surface = in->utils->get_drawing_context(in->effect_ref, (*e->context)->window_ref, 0);
        widget_state.event_dc.reset(CairoDrawContext::create(static_cast<const draw_surface *>(surface)));
        d.dc = widget_state.event_dc.get();
    }
    d.dashed = false;
    gfx_select_pen();

    // The identity is used only if the layer-to-comp callback exists and returns 0.
    double m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    bool have_matrix = false;
    if (e && e->cbs.layer_to_comp_xform && in)
        have_matrix = e->cbs.layer_to_comp_xform(e->cbs.refcon, e->context, in->current_time, in->time_scale, m) == 0;
    // The origin and the two unit points in 16.16 fixed point, where 65536 is 1.0.
    fixed_point pts[3] = {{0, 0}, {65536, 0}, {0, 65536}};
    if (e && e->cbs.source_to_frame)
        for (fixed_point &p : pts)
            e->cbs.source_to_frame(e->cbs.refcon, e->context, &p);
    const float x0 = (float)(pts[0].x / 65536.0), y0 = (float)(pts[0].y / 65536.0);
    const float x1 = (float)(pts[1].x / 65536.0), y1 = (float)(pts[1].y / 65536.0);
    const float x2 = (float)(pts[2].x / 65536.0), y2 = (float)(pts[2].y / 65536.0);
    // Differences from the mapped origin give the axes, and the origin gives the offset. For
    // example, mapped points (10,10), (12,10) and (10,12) give {2, 0, 0, 2, 10, 10}.
    gfx_xform base{x1 - x0, y1 - y0, x2 - x0, y2 - y0, x0, y0};
    if (have_matrix) {
        // The matrix's top-left 2x2 is the linear part, and its third row is the translation.
        gfx_xform L{(float)m[0][0], (float)m[0][1], (float)m[1][0], (float)m[1][1], (float)m[2][0], (float)m[2][1]};
        gfx_xform_multiply(&base, &base, &L);
    }
    widget_geometry g;
    widget_host_services().geometry(&g);
    // A translation by the geometry's height and a negated y turn the vertical axis over before
    // the base becomes the whole transform stack.
    gfx_xform_translate(&base, 0, (float)g.height);
    gfx_xform_scale(&base, 1, -1);
    gfx_xform_stack_reset(base);
    gfx_pixel_scale(&base, &widget_state.pixel_scale_x, &widget_state.pixel_scale_y);
}

// dc_override is left alone; only the engine's own context is destroyed.
void gfx_end_event()
{
    widget_state.draw.dc = nullptr;
    widget_state.draw.pen = 0;
    widget_state.event_dc.reset();
}

// The list is stored even when e is null, so a null list also clears an earlier one.
int32_t handle_widget_event(in_data *in, WidgetList *list, event_extra *e)
{
    // An event without an instance record acts on no list: an earlier event's list may be gone.
    widget_state.current_widget_list = list;
    if (!e)
        return 0;
    // A click that carries send_drag is dispatched as a drag.
    if (e->e_type == EVENT_CLICK && e->u.click.send_drag)
        e->e_type = EVENT_DRAG;
    struct end_guard {
        // From here on, every exit ends the event's drawing. The null-event return above exits
        // before this and does not.
        ~end_guard() { gfx_end_event(); }
    } end;
    switch (e->e_type) {
    case EVENT_NEW_CONTEXT: note_event_seen(); break;
    case EVENT_CLICK: event_click(in, e); break;
    case EVENT_DRAG: event_drag(in, e); break;
    case EVENT_DRAW: event_draw(in, e); break;
    case EVENT_ADJUST_CURSOR: event_adjust_cursor(in, e); break;
    default: break;
    }
    return 0;
}
