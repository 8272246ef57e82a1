#pragma once

// The extra record of the event command (CMD_EVENT): drawing and mouse events of the host's
// composition and layer windows.

#include "hostapi/effect_api.h"

enum event_type : int32_t {
    EVENT_NEW_CONTEXT = 0,
    EVENT_CLICK = 2,
    EVENT_DRAG = 3,
    EVENT_DRAW = 4,
    EVENT_ADJUST_CURSOR = 9,
};

enum : int32_t {
    WINDOW_COMP = 0,          // the composition window; the only one the engine draws in
    WINDOW_LAYER = 1,
};

enum : int32_t {
    CURSOR_HANDLE = 23,       // cursor shown over a widget handle
};

enum : int32_t {
    EVENT_OUT_HANDLED = 1,    // event_extra.evt_out_flags
};

struct event_window_context {
    int32_t window_type;      // WINDOW_*
    void *window_ref;         // handed to utility_callbacks.get_drawing_context
};

// The drawing context a host hands out for a window (utility_callbacks.get_drawing_context):
// the window's pixels, which the engine draws its widgets into.
enum : uint32_t {
    DRAW_SURFACE_ARGB32 = 1,  // 32-bit words 0xAARRGGBB in native byte order, premultiplied
};

struct draw_surface {
    uint32_t format;          // DRAW_SURFACE_*
    int32_t width, height;
    int32_t row_bytes;        // a multiple of 4, at least 4 x width
    uint8_t *pixels;
};
typedef event_window_context **event_context_handle;

struct event_point {          // screen pixels, vertical first
    int16_t v, h;
};

struct click_event_data {
    uint32_t when;
    event_point screen_point;
    uint8_t send_drag;
    uint8_t last_time;
};

struct adjust_cursor_data {
    event_point screen_point;
    int32_t set_cursor;       // CURSOR_*; 0 keeps the host's
};

struct event_callbacks {
    void *refcon;
    // Layer to composition transform as a 3x3 matrix in row-vector form.
    int32_t (*layer_to_comp_xform)(void *refcon, event_context_handle context, int32_t current_time,
                                   uint32_t time_scale, double matrix[3][3]);
    // Source (layer) point to frame point, in 16.16, in place.
    int32_t (*source_to_frame)(void *refcon, event_context_handle context, fixed_point *point);
};

union event_data {
    click_event_data click;       // EVENT_CLICK and EVENT_DRAG
    adjust_cursor_data cursor;    // EVENT_ADJUST_CURSOR
};

struct event_extra {
    event_context_handle context;
    int32_t e_type;               // event_type
    event_data u;
    event_callbacks cbs;
    int32_t evt_in_flags;         // a draw event with non-zero in-flags draws nothing
    int32_t evt_out_flags;        // EVENT_OUT_*
};
