#pragma once

// The bench every widget kind is tested on: a frame (size, downsampling, pixel aspect, window
// pixel scale), params with types, bounds and screen modes, a widget built through the kind table
// from its type name and bindings, and drag steps in the driver's order.

#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "genotype/widget_enable.h"
#include "widget_test_support.h"

class KindBench : public WidgetTest {
public:
    void SetUp() override;

    void frame(int W, int H, double dsx = 1, double dsy = 1, float y_scale = 1, float pixel_scale = 1);
    // A param with its values; bounds wide open unless set after.
    param *value_param(const char *name, std::initializer_list<float> values, int ptype = PTYPE_FLOAT,
                       int screen_mode = 0);
    // Builds a widget of the type through the kind table; bindings are (part, param name).
    Widget *build(const char *type, std::initializer_list<std::pair<const char *, const char *>> parts = {});

    // The driver's sequences: read and place; grab a group at a point; a drag step.
    void place(Widget *w);
    void grab(Widget *w, int group, float x, float y, int shape = 0);
    void step(Widget *w, int group, float x, float y);
    // grab at (x0, y0), then one drag step to (x1, y1).
    void drag(Widget *w, int group, float x0, float y0, float x1, float y1, int shape = 0);

    // A glyph point of shape i of group g in widget coordinates (after place_shapes).
    std::pair<float, float> at(Widget *w, int group, int shape, float x, float y);

    std::vector<float> values_of_all() const;

    std::vector<std::unique_ptr<Widget>> widgets_;
};
