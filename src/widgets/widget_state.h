#pragma once

// The widget framework's engine-wide state, in one record: the transform stack, the drawing
// state of the current event, the pixel scales and the widget list of the latest event. Used
// only on the host's thread, inside host commands.

#include <memory>

#include "widgets/draw_context.h"
#include "widgets/gfx_xform.h"

class WidgetList;
struct genotype;

struct gfx_draw_state {
    DrawContext *dc = nullptr;    // the drawing context of the current event, or none
    int32_t pen = 0;              // current pen handle, 0 none
    int32_t pen_width = 1;
    int32_t dashes[4] = {0, 0, 0, 0};
    bool dashed = false;
    uint32_t brush_colour = 0;
    bool highlight = false;
    float line_width = 1.0f;
};

struct widget_state_rec {
    gfx_xform_stack_rec stack;
    gfx_draw_state draw;
    float pixel_scale_x = 1.0f, pixel_scale_y = 1.0f;
    WidgetList *current_widget_list = nullptr;
    // The geometry of the current event (filled from the host at the start of each event).
    widget_geometry geometry;
    // The genotype whose params the widgets being built bind to.
    genotype *binding_genotype = nullptr;
    // The drawing context the engine made for the current event's window.
    std::unique_ptr<DrawContext> event_dc;
    // Tests: a context every event draws on instead of the host's.
    DrawContext *dc_override = nullptr;
};

extern widget_state_rec widget_state;

// Process-start values (tests).
void reset_widget_state();
