#pragma once

// An effect instance's widgets, the host-event driver that draws, hit-tests and drags them, and
// the list builder that makes them from a genotype's widget items.

#include <cstdint>
#include <memory>
#include <vector>

#include "widgets/widget.h"

struct in_data;
struct out_data;
struct event_extra;
struct genotype;

class WidgetList {
public:
    ~WidgetList();

    // Bit 0: the point (window pixels) is over a handle; bit 1: the widgets wanted a redraw.
    int hover(float x, float y);
    // True when a handle was grabbed.
    bool mouse_down(float x, float y);
    void drag(float x, float y);
    void end_drag(float x, float y);
    // Draws every widget unless an operation of this list is in progress.
    void draw();
    void redraw_all();

    std::vector<std::unique_ptr<Widget>> widgets;
    bool idle = true;
    Widget *current_widget = nullptr;
    int32_t current_handle = 0;
    bool dragging = false;
    float last_drag_x = -10000.0f, last_drag_y = -10000.0f;

private:
    bool hit_pass(float x, float y);
};

// The event command after the host interface found the instance: `list` is the instance's
// widget list, or null when the event has no instance record. Returns 0.
int32_t handle_widget_event(in_data *in, WidgetList *list, event_extra *extra);

// Puts two lines into the host's info panel through its advanced application suite.
void show_info_text(in_data *in, const char *line1, const char *line2);

// The base transform of an event: the window's drawing context, the layer-to-window map and the
// pixel scales.
void gfx_begin_event(in_data *in, event_extra *extra);
// Ends drawing on the event's drawing context.
void gfx_end_event();

// Builds (or extends) an instance's list from the genotype's widget items.
WidgetList *build_widget_list(genotype *g, WidgetList *list);
// Destroys the list and its widgets; no later event can reach it.
void free_widget_list(WidgetList *list);

// The factory of a base kind, or null.
widget_factory widget_kind_factory(const char *kind);
int widget_kind_count();
