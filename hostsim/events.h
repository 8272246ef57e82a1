#pragma once

// Events of the simulated host's composition window: its drawing surface, the layer-to-
// composition transform and point conversion it answers, and the event records it sends.

#include <cstdint>
#include <string>
#include <vector>

#include "hostsim.h"

namespace hostsim {

class comp_window {
public:
    // A composition window of the layer's size showing the layer unscaled.
    comp_window(int width, int height);
    comp_window(const comp_window &) = delete;
    comp_window &operator=(const comp_window &) = delete;

    event_context_handle context() { return &record_ptr_; }

    // The window's pixels: 32-bit premultiplied 0xAARRGGBB words, row by row.
    int width() const { return width_; }
    int height() const { return height_; }
    std::vector<uint32_t> pixels;
    draw_surface surface{};

    int32_t window_type = WINDOW_COMP;
    // Layer to composition, row-vector form; a failing callback leaves the engine the identity.
    double layer_to_comp[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    bool layer_to_comp_fails = false;
    bool offer_callbacks = true;
    // Source to frame: frame = source x scale + offset.
    double source_scale = 1.0, source_dx = 0, source_dy = 0;

private:
    int width_, height_;
    event_window_context record_{};
    event_window_context *record_ptr_ = &record_;
    friend int32_t send_event(host_sim &, int, comp_window &, event_extra &);
};

// An event record of a type for the window, with its callbacks.
event_extra make_event(comp_window &w, int32_t type);
// Sends one event for an instance (with its parameter array) and returns the entry's answer.
int32_t send_event(host_sim &sim, int inst, comp_window &w, event_extra &e);

// Shorthands at window pixels (x across, y down).
int32_t send_draw(host_sim &sim, int inst, comp_window &w, event_extra *out = nullptr);
int32_t send_click(host_sim &sim, int inst, comp_window &w, int x, int y, event_extra *out = nullptr);
int32_t send_drag(host_sim &sim, int inst, comp_window &w, int x, int y, bool last_time, event_extra *out = nullptr);
int32_t send_cursor(host_sim &sim, int inst, comp_window &w, int x, int y, event_extra *out = nullptr);

// A control's value as text in the units the host shows it ("" for a control without a value).
std::string control_value_text(const param_def &d);

}  // namespace hostsim
