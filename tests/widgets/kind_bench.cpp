/*
 * Sets up the bench's frame and params, builds widgets through the kind table and drives drags the
 * way the driver does. `frame` fills the fake geometry, `build` keeps each widget alive in
 * `widgets_`, and `grab` places the widget before it starts a drag. `step` reads, drags, clears
 * `changed`, then writes. `at` maps a glyph point through a shape's transform.
 */
#include "kind_bench.h"

#include <cstring>

#include "widgets/part_tables.h"

void KindBench::SetUp()
{
    WidgetTest::SetUp();
    frame(720, 486);
}

void KindBench::frame(int W, int H, double dsx, double dsy, float y_scale, float pixel_scale)
{
    fake.geometry.width = W;
    fake.geometry.height = H;
    fake.geometry.dsx = dsx;
    fake.geometry.dsy = dsy;
    // The layer size is the frame size times the downsample factor, rounded half up: 721 at 0.5
    // gives (int)(360.5 + 0.5) = 361.
    fake.geometry.layer_w = (int)(W * dsx + 0.5);
    fake.geometry.layer_h = (int)(H * dsy + 0.5);
    fake.geometry.y_scale = y_scale;
    fake.geometry.res = 1;
    widget_state.pixel_scale_x = widget_state.pixel_scale_y = pixel_scale;
}

param *KindBench::value_param(const char *name, std::initializer_list<float> values, int ptype, int screen_mode)
{
    // A one-value or empty list makes a one-channel param.
    param *p = make_param(name, ptype, values.size() > 1 ? (int)values.size() : 1, screen_mode);
    int i = 0;
    for (float v : values)
        p->value[i++] = v;
    return p;
}

Widget *KindBench::build(const char *type, std::initializer_list<std::pair<const char *, const char *>> parts)
{
    std::vector<widget_enable *> b;
    for (const auto &pp : parts)
        b.push_back(binding(pp.first, pp.second));
    widget_factory f = widget_kind_factory(widget_base_kind(type));
    // An unknown base kind yields null and nothing is kept.
    if (!f)
        return nullptr;
    widgets_.emplace_back(f(type, type, nullptr, (int)b.size(), b.data()));
    return widgets_.back().get();
}

void KindBench::place(Widget *w)
{
    w->read_params();
    w->place_shapes();
}

void KindBench::grab(Widget *w, int group, float x, float y, int shape)
{
    place(w);
    ShapeGroup &g = w->shape_groups.at((size_t)group);
    // The shape index decides which shape of the group counts as hit for begin_drag.
    g.last_hit = shape_at(&g, (size_t)shape);
    w->begin_drag(&g, x, y);
}

void KindBench::step(Widget *w, int group, float x, float y)
{
    w->read_params();
    w->drag(&w->shape_groups.at((size_t)group), x, y);
    // Clearing `changed` here means that afterwards it reflects only what write_params did.
    w->changed = false;
    w->write_params();
}

void KindBench::drag(Widget *w, int group, float x0, float y0, float x1, float y1, int shape)
{
    grab(w, group, x0, y0, shape);
    step(w, group, x1, y1);
}

std::pair<float, float> KindBench::at(Widget *w, int group, int shape, float x, float y)
{
    Shape *s = shape_at(&w->shape_groups.at((size_t)group), (size_t)shape);
    float ox = 0, oy = 0;
    // A missing shape maps every point to (0, 0).
    if (s)
        gfx_xform_apply(&s->xform, x, y, &ox, &oy);
    return {ox, oy};
}

std::vector<float> KindBench::values_of_all() const
{
    std::vector<float> v;
    for (const auto &p : params_)
        for (int c = 0; c < 4; c++)
            v.push_back(p->value[c]);
    return v;
}
