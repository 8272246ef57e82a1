// The widget kinds on the kind bench: read then write keeps every param, each handle's drag writes
// the expected values, and shapes land where the placement tables put them.
#include <cmath>
#include <functional>

#include "kind_bench.h"
#include "widgets/kinds/angle_lines.h"
#include "widgets/kinds/center_radius_widget.h"
#include "widgets/kinds/ellipse_widget.h"
#include "widgets/kinds/radius_widget.h"
#include "widgets/kinds/rect_c_sz_widget.h"
#include "widgets/kinds/rect_widget.h"
#include "widgets/kinds/rectshift_widget.h"
#include "widgets/kinds/simple_rect_widget.h"
#include "widgets/kinds/timeslice_widget.h"
#include "widgets/kinds/wipe_widget.h"

namespace {

using Parts = std::initializer_list<std::pair<const char *, const char *>>;

#define EXPECT_AT(pair, X, Y, tol)                                                                            \
    do {                                                                                                      \
        const auto p_ = (pair);                                                                               \
        EXPECT_NEAR(p_.first, (X), (tol));                                                                    \
        EXPECT_NEAR(p_.second, (Y), (tol));                                                                   \
    } while (0)

// ---- every kind: a read followed by a write hands every param back its value -------------------

struct round_trip_case {
    const char *type;
    int W, H;
    std::function<void(KindBench *)> params;
    Parts parts;
};

TEST_F(KindBench, ReadThenWriteKeepsEveryParam)
{
    const round_trip_case cases[] = {
        {"rect", 720, 486,
         [](KindBench *b) {
             b->value_param("z", {2});
             b->value_param("rot", {30});
             b->value_param("sh", {0.1f, -0.2f});
             b->value_param("c", {300, 200}, PTYPE_FLOAT, SCREEN_SCREEN);
         },
         {{"z_dist", "z"}, {"rotate", "rot"}, {"shift", "sh"}, {"center", "c"}}},
        {"rect_pix", 720, 486, [](KindBench *b) { b->value_param("sh", {96, -40}); }, {{"shift", "sh"}}},
        {"rectshift_pix", 1920, 1080, [](KindBench *b) { b->value_param("sh", {96, 0}); }, {{"shift", "sh"}}},
        {"ellipse", 720, 486,
         [](KindBench *b) {
             b->value_param("w", {1});
             b->value_param("a", {20});
             b->value_param("rel", {1.2f, 0.8f});
             b->value_param("e", {0.25f});
             b->value_param("c", {300, 200}, PTYPE_FLOAT, SCREEN_SCREEN);
         },
         {{"width", "w"}, {"angle", "a"}, {"rel_xy", "rel"}, {"edge_width", "e"}, {"center", "c"}}},
        {"ellipse_freq", 721, 486, [](KindBench *b) { b->value_param("w", {4}); }, {{"width", "w"}}},
        {"angle90", 720, 486,
         [](KindBench *b) {
             b->value_param("a", {33});
             b->value_param("s", {2, 1});
         },
         {{"rotate", "a"}, {"stretch", "s"}}},
        {"center_radius", 720, 486,
         [](KindBench *b) {
             b->value_param("r", {0.25f});
             b->value_param("c", {300, 200}, PTYPE_FLOAT, SCREEN_SCREEN);
         },
         {{"radius", "r"}, {"center", "c"}}},
        {"radius2", 1920, 1080, [](KindBench *b) { b->value_param("r", {0.5f}); }, {{"size", "r"}}},
        {"rect_center_size", 720, 486,
         [](KindBench *b) {
             b->value_param("c", {300, 200}, PTYPE_FLOAT, SCREEN_SCREEN);
             b->value_param("s", {100, 60});
             b->value_param("o", {370, 250}, PTYPE_FLOAT, SCREEN_SCREEN);
         },
         {{"center", "c"}, {"size", "s"}, {"offset", "o"}}},
        {"rect_shift_scale", 1000, 500,
         [](KindBench *b) {
             b->value_param("c", {10, 20});
             b->value_param("s", {1});
             b->value_param("r", {0.5f, 0.5f});
         },
         {{"center", "c"}, {"scale", "s"}, {"scale_rel", "r"}}},
        {"simple_rect", 720, 486,
         [](KindBench *b) {
             b->value_param("lb", {10, 20});
             b->value_param("rt", {200, 150});
         },
         {{"left_bottom", "lb"}, {"right_top", "rt"}}},
        {"simple_rect_nocenter", 720, 486,
         [](KindBench *b) {
             b->value_param("l", {10}, PTYPE_FLOAT, SCREEN_SCREEN);
             b->value_param("b", {20}, PTYPE_FLOAT, SCREEN_SCREEN);
             b->value_param("r", {200}, PTYPE_FLOAT, SCREEN_SCREEN);
             b->value_param("t", {150}, PTYPE_FLOAT, SCREEN_SCREEN);
         },
         {{"left", "l"}, {"bottom", "b"}, {"right", "r"}, {"top", "t"}}},
        {"timeslice", 720, 486,
         [](KindBench *b) {
             b->value_param("a", {30});
             b->value_param("w", {10});
             b->value_param("o", {0.3f});
         },
         {{"angle", "a"}, {"slice_width", "w"}, {"offset", "o"}}},
        {"wipe", 720, 486,
         [](KindBench *b) {
             b->value_param("ga", {30});
             b->value_param("amt", {0.4f});
             b->value_param("add", {1});
             b->value_param("soft", {0.1f});
             b->value_param("bord", {0.05f});
         },
         {{"grad_angle", "ga"}, {"wipe%", "amt"}, {"grad_add", "add"}, {"edge_softness", "soft"},
          {"border_width", "bord"}}},
        {"wipe_with_edge", 720, 486, [](KindBench *b) { b->value_param("add", {0.4f}); }, {{"grad_add", "add"}}},
    };
    for (const round_trip_case &c : cases) {
        SCOPED_TRACE(c.type);
        geno.nparams = 0;
        frame(c.W, c.H);
        c.params(this);
        Widget *w = build(c.type, c.parts);
        ASSERT_NE(w, nullptr);
        std::vector<float> before = values_of_all();
        w->read_params();
        w->place_shapes();
        w->write_params();
        EXPECT_TRUE(w->changed);
        std::vector<float> after = values_of_all();
        // Only this case's params: the earlier ones stay as they were anyway.
        for (size_t i = 0; i < before.size(); i++)
            EXPECT_NEAR(after[i], before[i], 1e-4 * std::fmax(1.0f, std::fabs(before[i]))) << "value " << i;
    }
    EXPECT_TRUE(recorded_messages().empty());
}

// ---- rect and rectshift -----------------------------------------------------------------------

TEST_F(KindBench, RectCornersEdgesAndWrites)
{
    param *z = value_param("z", {1});
    param *rot = value_param("rot", {170});
    Widget *w = build("rect_fullsize", {{"z_dist", "z"}, {"rotate", "rot"}});
    auto *r = static_cast<RectWidget *>(w);
    rot->value[0] = 0;
    place(w);
    // Identity values and the full frame: the corners lie on the layer's own corners.
    EXPECT_AT(at(w, 0, 0, 0, 0), 720, 486, 1e-2);
    EXPECT_AT(at(w, 0, 1, 0, 0), 0, 486, 1e-2);
    EXPECT_AT(at(w, 0, 2, 0, 0), 0, 0, 1e-2);
    EXPECT_AT(at(w, 0, 3, 0, 0), 720, 0, 1e-2);

    // Turning a corner through the -180/180 direction goes on past 180.
    rot->value[0] = 170;
    const float cx = 360, cy = 243;
    auto polar = [&](float deg, float *x, float *y) {
        *x = cx + 100 * (float)std::cos(deg * M_PI / 180);
        *y = cy + 100 * (float)std::sin(deg * M_PI / 180);
    };
    float x0, y0, x1, y1;
    polar(170, &x0, &y0);
    polar(-170, &x1, &y1);
    drag(w, 0, x0, y0, x1, y1);
    EXPECT_NEAR(rot->value[0], 190, 1e-3);

    // An edge grabbed 100 from the centre line: to 200 halves z, to 50 doubles it; within 10 the
    // scale moves ten times slower.
    rot->value[0] = 0;
    const struct {
        float from, to, z;
    } edges[] = {{100, 200, 0.5f}, {100, 50, 2.0f}, {5, 10, 1 / 1.1f}};
    for (const auto &e : edges) {
        z->value[0] = 1;
        drag(w, 1, cx + e.from, cy, cx + e.to, cy, 1);
        EXPECT_NEAR(z->value[0], e.z, 1e-4) << e.from << " -> " << e.to;
    }
    // A grab on the centre line keeps the scale (no division by zero).
    z->value[0] = 1;
    drag(w, 1, cx, cy, cx + 30, cy, 1);
    EXPECT_EQ(z->value[0], 1.0f);
    EXPECT_EQ(r->frame_fraction, 1.0f);
}

TEST_F(KindBench, RectPixelShiftWrites)
{
    const struct {
        int W;
        double ds;
        float ys, sx, sy, wx, wy;
        const char *type;
    } cases[] = {
        {1920, 1, 1, 0.25f, -0.5f, 240, -480, "rect_pix"},   {1920, 0.5, 2, 0.25f, -0.5f, 240, -240, "rect_pix"},
        {1921, 1, 1, 1, 1, 960.5f, 960.5f, "rect_pix"},      {1920, 1, 1, 0.25f, -0.5f, 0.25f, -0.5f, "rect_pix_fullsize"},
    };
    for (const auto &c : cases) {
        frame(c.W, 1080, c.ds, c.ds, c.ys);
        geno.nparams = 0;
        param *sh = value_param("sh", {0, 0});
        auto *w = static_cast<RectWidget *>(build(c.type, {{"shift", "sh"}}));
        w->shift[0] = c.sx;
        w->shift[1] = c.sy;
        w->write_params();
        EXPECT_FLOAT_EQ(sh->value[0], c.wx) << c.type << " " << c.W;
        EXPECT_FLOAT_EQ(sh->value[1], c.wy) << c.type << " " << c.W;
    }
    // z below 0.1 is drawn at 0.1 and written as held.
    param *z = value_param("z2", {0.05f});
    Widget *w = build("rect", {{"z_dist", "z2"}});
    place(w);
    EXPECT_AT(at(w, 0, 2, 0, 0), 960 - 0.6f * 960 * 10 / 1, 540 - 0.6f * 540 * 10, 0.5);
    w->write_params();
    EXPECT_FLOAT_EQ(z->value[0], 0.05f);
}

TEST_F(KindBench, RectshiftCrossFollowsThePointer)
{
    Widget *w = build("rectshift");
    place(w);
    // At rest the cross's arms run from 5% to 95% of the layer through its centre.
    EXPECT_AT(at(w, 0, 0, -1, 0), 36, 243, 1e-2);
    EXPECT_AT(at(w, 0, 0, 1, 0), 684, 243, 1e-2);
    EXPECT_AT(at(w, 0, 0, 0, 1), 360, 461.7f, 1e-2);

    // z 2, rotate 0: a move of (dx, dy) changes the shift by (2 dx / u, 2 q dy / u).
    frame(720, 486, 1, 1, 1.5f);
    param *z = value_param("z", {2});
    param *sh = value_param("sh", {0, 0});
    param *rot = value_param("rot", {0});
    Widget *s = build("rectshift", {{"z_dist", "z"}, {"shift", "sh"}, {"rotate", "rot"}});
    drag(s, 0, 400, 300, 430, 280);
    EXPECT_NEAR(sh->value[0], 2 * 30 / 360.0, 1e-5);
    EXPECT_NEAR(sh->value[1], 2 * 1.5 * -20 / 360.0, 1e-5);

    // Non-square pixels and a rotation: the point of the cross under the pointer stays under it.
    z->value[0] = 1.5f;
    rot->value[0] = 30;
    sh->value[0] = 0.1f;
    sh->value[1] = -0.05f;
    place(s);
    const auto grabbed = at(s, 0, 0, 0.2f, 0);
    drag(s, 0, grabbed.first, grabbed.second, grabbed.first + 25, grabbed.second - 40);
    place(s);
    EXPECT_AT(at(s, 0, 0, 0.2f, 0), grabbed.first + 25, grabbed.second - 40, 1e-2);

    // z 0 has no finite transform: nothing is placed or hit.
    z->value[0] = 0;
    s->read_params();
    EXPECT_FALSE(s->place_shapes());
    EXPECT_EQ(s->hit_test(360, 243), nullptr);
}

// ---- ellipse ----------------------------------------------------------------------------------

TEST_F(KindBench, EllipseRadiiAndDrags)
{
    const struct {
        const char *type;
        float value, radius;
    } radii[] = {{"ellipse", 1, 90},        {"ellipse_scale4", 1, 360}, {"ellipse_rad", 1, 180},
                 {"lensflare_ellipse", 1, 67.5f}, {"ellipse_freq", 4, 90}, {"ellipse_freq", 0, 36000}};
    for (const auto &c : radii) {
        value_param("w", {c.value});
        auto *e = static_cast<EllipseWidget *>(build(c.type, {{"width", "w"}}));
        e->read_params();
        EXPECT_FLOAT_EQ(e->width, c.radius) << c.type;
        geno.nparams = 0;
    }

    // Outline grabbed 3 outside a radius of 100, pulled to 203 from the centre: width 200; the
    // write gives 200 / 90.
    param *w = value_param("w", {100 / 90.0f});
    Widget *e = build("ellipse", {{"width", "w"}});
    drag(e, 2, 360 + 103, 243, 360 + 203, 243);
    EXPECT_NEAR(w->value[0], 200 / 90.0f, 1e-4);
    w->value[0] = 100 / 90.0f;
    drag(e, 2, 360 + 103, 243, 361, 243);
    EXPECT_NEAR(w->value[0], 2 / 90.0f, 1e-4);

    // With an edge width the outline drag writes the edge width and leaves the width param.
    geno.nparams = 0;
    param *w1 = value_param("w1", {1});
    param *edge = value_param("edge", {0.25f});
    Widget *e2 = build("ellipse", {{"width", "w1"}, {"edge_width", "edge"}});
    drag(e2, 2, 360 + 67.5f, 243, 360 + 45, 243);
    EXPECT_NEAR(edge->value[0], 0.5f, 1e-5);
    EXPECT_EQ(w1->value[0], 1.0f);

    // K = 1.2: 12 further along y raises rel_height by 0.144; 20 along x raises rel_width by 0.2.
    geno.nparams = 0;
    frame(720, 486, 1, 1, 1.2f);
    value_param("w2", {100 / 90.0f});
    param *rx = value_param("rx", {1});
    param *ry = value_param("ry", {1});
    Widget *e3 = build("ellipse", {{"width", "w2"}, {"rel_x", "rx"}, {"rel_height", "ry"}});
    drag(e3, 0, 360, 243 + 100, 360, 243 + 112);
    EXPECT_NEAR(ry->value[0], 1.144f, 1e-4);
    drag(e3, 1, 460, 243, 480, 243);
    EXPECT_NEAR(rx->value[0], 1.2f, 1e-4);

    // "no_handles" never has arrows; an outer radius of 0 writes no edge ratio.
    geno.nparams = 0;
    value_param("rel", {1, 1});
    param *edge2 = value_param("edge2", {0.5f});
    Widget *e4 = build("ellipse_no_handles_green", {{"rel_xy", "rel"}, {"edge_width", "edge2"}});
    EXPECT_TRUE(e4->shape_groups[0].shapes.empty());
    EXPECT_TRUE(e4->shape_groups[1].shapes.empty());
    e4->read_params();
    e4->write_params();
    EXPECT_EQ(edge2->value[0], 0.5f);
}

// ---- angle, center-radius, radius ------------------------------------------------------------

TEST_F(KindBench, AngleDrawsTurnsAndWrites)
{
    const struct {
        const char *type;
        float angle;
    } right[] = {{"angle", 0}, {"angle90", 90}, {"anglem90", -90}};
    for (const auto &c : right) {
        param *a = value_param("a", {c.angle});
        Widget *w = build(c.type, {{"angle", "a"}});
        place(w);
        SCOPED_TRACE(c.type);
        EXPECT_AT(at(w, 0, 0, 1, 0), 510, 243, 0.05);
        geno.nparams = 0;
        (void)a;
    }
    // Stretch (2, 1) at 45: drawn at about 26.57 degrees; grabbing the far end gives no offset.
    param *a = value_param("a", {45});
    value_param("s", {2, 1});
    Widget *w = build("angle", {{"angle", "a"}, {"stretch", "s"}});
    place(w);
    const auto tip = at(w, 0, 0, 1, 0);
    EXPECT_NEAR(std::atan2(tip.second - 243, tip.first - 360) * 180 / M_PI, 26.565, 0.05);
    grab(w, 0, tip.first, tip.second);
    step(w, 0, tip.first, tip.second);
    EXPECT_NEAR(a->value[0], 45, 1e-3);

    // A full counter-clockwise turn of the pointer adds 360.
    geno.nparams = 0;
    param *b = value_param("b", {30});
    Widget *v = build("angle", {{"angle", "b"}});
    auto point = [](double deg) { return std::make_pair(360 + 80 * std::cos(deg * M_PI / 180), 243 + 80 * std::sin(deg * M_PI / 180)); };
    grab(v, 0, (float)point(30).first, (float)point(30).second);
    for (int d = 60; d <= 390; d += 30)
        step(v, 0, (float)point(d).first, (float)point(d).second);
    EXPECT_NEAR(b->value[0], 390, 1e-3);
}

TEST_F(KindBench, CenterRadiusHandles)
{
    param *r = value_param("r", {0.25f});
    param *c = value_param("c", {300, 200}, PTYPE_FLOAT, SCREEN_SCREEN);
    auto *w = static_cast<CenterRadiusWidget *>(build("center_radius", {{"radius", "r"}, {"center", "c"}}));
    w->read_params();
    EXPECT_FLOAT_EQ(w->radius, 90);
    // The outline 18 further out writes 0.3; the centre is written back unchanged.
    drag(w, 1, 390, 200, 408, 200);
    EXPECT_NEAR(r->value[0], 0.3f, 1e-6);
    EXPECT_FLOAT_EQ(c->value[0], 300);
    // The cross grabbed 3 right of the centre moves by the pointer's move exactly.
    drag(w, 0, 303, 200, 313, 196);
    EXPECT_NEAR(c->value[0], 310, 1e-4);
    EXPECT_NEAR(c->value[1], 196, 1e-4);

    // Relative centre, unbound: the cross sits on the layer centre.
    Widget *rel = build("center_radius_center_rel");
    place(rel);
    EXPECT_AT(at(rel, 0, 0, 0, 0), 360, 243, 1e-4);
}

TEST_F(KindBench, RadiusScalesAndSmallCircles)
{
    frame(1920, 1080);
    const struct {
        const char *type;
        float radius;
    } cases[] = {{"radius", 480}, {"radius2", 240}, {"radius4", 120}, {"radius8", 60}};
    for (const auto &c : cases) {
        value_param("r", {0.5f});
        auto *w = static_cast<RadiusWidget *>(build(c.type, {{"anything", "r"}}));
        w->read_params();
        EXPECT_FLOAT_EQ(w->radius, c.radius) << c.type;
        geno.nparams = 0;
    }
    // A radius below 1 is drawn at 1 without changing the widget's radius; a grab on that circle
    // and a step at the same point writes the value of radius 1.
    param *r = value_param("r", {0.0001f});
    auto *w = static_cast<RadiusWidget *>(build("radius", {{"radius", "r"}}));
    place(w);
    EXPECT_FLOAT_EQ(w->radius, 0.0001f * 960);
    EXPECT_AT(at(w, 0, 0, 1, 0), 961, 540, 1e-3);
    drag(w, 0, 961, 540, 961, 540);
    EXPECT_NEAR(r->value[0], 1 / 960.0f, 1e-7);
}

// ---- rect-center-size ----------------------------------------------------------------------

TEST_F(KindBench, RectCenterSizeDragsAndShiftScale)
{
    param *c = value_param("c", {300, 200});
    param *s = value_param("s", {100, 60});
    Widget *w = build("rect_center_size", {{"center", "c"}, {"size", "s"}});
    drag(w, 0, 250, 170, 280, 180);
    EXPECT_FLOAT_EQ(s->value[0], 70);
    EXPECT_FLOAT_EQ(s->value[1], 50);
    EXPECT_FLOAT_EQ(c->value[0], 315);
    EXPECT_FLOAT_EQ(c->value[1], 205);
    // The left edge moves only x; the centre mark moves the centre by the whole move.
    drag(w, 4, 280, 205, 270, 300);
    EXPECT_FLOAT_EQ(s->value[0], 80);
    EXPECT_FLOAT_EQ(s->value[1], 50);
    drag(w, 8, 310, 205, 320, 215);
    EXPECT_FLOAT_EQ(c->value[0], 320);
    EXPECT_FLOAT_EQ(c->value[1], 215);

    // Shift and scale, W 1000, H 500; a scale below 0.1 turns a corner drag into an edge drag.
    frame(1000, 500);
    geno.nparams = 0;
    param *cc = value_param("cc", {10, 20});
    param *sc = value_param("sc", {0.05f});
    param *rel = value_param("rel", {0.5f, 0.5f});
    auto *ss = static_cast<RectCSzWidget *>(build("rect_shift_scale", {{"center", "cc"}, {"scale", "sc"}, {"scale_rel", "rel"}}));
    ss->read_params();
    EXPECT_FLOAT_EQ(ss->center[0], 600);
    EXPECT_FLOAT_EQ(ss->center[1], 150);
    drag(ss, 0, 587.5f, 143.75f, 577.5f, 150);
    EXPECT_EQ(ss->drag_handle, 4);
    EXPECT_NEAR(sc->value[0], 35.0 / 500, 1e-6);
    EXPECT_FLOAT_EQ(rel->value[0], 0.5f);
    (void)cc;

    // Unbound scale parts leave the size and write no scale; an unbound centre does not drift.
    geno.nparams = 0;
    auto *bare = static_cast<RectCSzWidget *>(build("rect_shift_scale"));
    for (int i = 0; i < 3; i++)
        place(bare);
    EXPECT_FLOAT_EQ(bare->center[0], 500);
    EXPECT_FLOAT_EQ(bare->center[1], 250);
    drag(bare, 2, 500, 250, 520, 260);
    EXPECT_TRUE(recorded_messages().empty());
}

TEST_F(KindBench, RectCenterSizeShapes)
{
    param *c = value_param("c", {300, 200});
    value_param("s", {100, 60});
    param *a = value_param("a", {0});
    Widget *w = build("rect_center_size", {{"center", "c"}, {"size", "s"}, {"angle", "a"}});
    place(w);
    EXPECT_AT(at(w, 0, 0, 0, 0), 250, 170, 1e-3);
    EXPECT_AT(at(w, 1, 0, 0, 0), 250, 230, 1e-3);
    EXPECT_AT(at(w, 2, 0, 0, 0), 350, 230, 1e-3);
    EXPECT_AT(at(w, 3, 0, 0, 0), 350, 170, 1e-3);
    EXPECT_AT(at(w, 4, 0, 0, 0), 250, 195, 1e-3);
    EXPECT_AT(at(w, 4, 0, 1, 0), 250, 205, 1e-3);
    EXPECT_AT(at(w, 5, 0, 0, 0), 275, 230, 1e-3);
    EXPECT_AT(at(w, 5, 0, 1, 0), 325, 230, 1e-3);
    a->value[0] = 10;
    place(w);
    EXPECT_AT(at(w, 0, 0, 0, 0), 255.969f, 161.773f, 2e-2);

    geno.nparams = 0;
    value_param("c2", {0, 0});
    Widget *ss = build("rect_shift_scale", {{"center", "c2"}});
    auto *r = static_cast<RectCSzWidget *>(ss);
    r->read_params();
    r->center[0] = 300, r->center[1] = 200, r->size[0] = 100, r->size[1] = 60;
    ss->place_shapes();
    EXPECT_AT(at(ss, 4, 2, 0.4f, 0), 258, 182, 1e-3);
    EXPECT_AT(at(ss, 4, 2, 0.6f, 0), 258, 188, 1e-3);
    EXPECT_AT(at(ss, 4, 3, 0.4f, 0), 258, 212, 1e-3);
    EXPECT_AT(at(ss, 0, 1, 0, 0), 258, 178, 1e-3);
    EXPECT_AT(at(ss, 1, 1, 0, 0), 258, 222, 1e-3);
    EXPECT_AT(at(ss, 2, 1, 0, 0), 342, 222, 1e-3);
    EXPECT_AT(at(ss, 3, 1, 0, 0), 342, 178, 1e-3);
    EXPECT_AT(at(ss, 9, 1, 0, 0), 250, 200, 1e-3);

    // "rect_size" never shows its centre mark.
    Widget *size_only = build("rect_size");
    place(size_only);
    EXPECT_TRUE(size_only->shape_groups[8].shapes.empty());
    (void)c;
}

// ---- simple-rect -----------------------------------------------------------------------------

TEST_F(KindBench, SimpleRectDragsReadsAndWrites)
{
    param *lb = value_param("lb", {0, 0});
    param *rt = value_param("rt", {100, 100});
    Widget *w = build("simple_rect", {{"left_bottom", "lb"}, {"right_top", "rt"}});
    drag(w, 0, 0, 0, 10, 5);
    EXPECT_EQ(lb->value[0], 10);
    EXPECT_EQ(lb->value[1], 5);
    EXPECT_EQ(rt->value[0], 100);

    // The left edge dragged past the right and back: the right edge is where it was.
    lb->value[0] = 0;
    grab(w, 4, 0, 50);
    for (float x : {130.0f, 140.0f, 50.0f})
        step(w, 4, x, 50);
    EXPECT_EQ(lb->value[0], 50);
    EXPECT_EQ(rt->value[0], 100);

    // Screen units: a percent scalar of 0.5 in mode 0 reads 50; a pair is written only whole.
    geno.nparams = 0;
    param *l = value_param("l", {0.5f});
    l->layout_flags |= LAYOUT_PERCENT;
    auto *n = static_cast<SimpleRectWidget *>(build("simple_rect_nocenter", {{"left", "l"}}));
    n->read_params();
    EXPECT_FLOAT_EQ(n->left, 50);
    n->write_params();
    EXPECT_FALSE(n->changed);
    EXPECT_EQ(n->shape_groups.size(), 8u);
}

TEST_F(KindBench, ParamFromScreenTable)
{
    const struct {
        int ptype;
        bool percent;
        float max, in, out;
    } cases[] = {
        {PTYPE_FLOAT, true, 1e6f, 37, 0.37f}, {PTYPE_FLOAT, true, 100, 150, 1},  {PTYPE_POPUP, false, 1e6f, 2.5f, 3},
        {PTYPE_POPUP, false, 1e6f, 2.49f, 2}, {PTYPE_BOOLEAN, false, 1e6f, 0, 0}, {PTYPE_BOOLEAN, false, 1e6f, 0.3f, 1},
        {PTYPE_INT, true, 1e6f, 50.4f, 0.5f}, {PTYPE_INT, false, 1e6f, -1.6f, -1}, {PTYPE_INT, false, 1e6f, -0.7f, 0},
    };
    for (const auto &c : cases) {
        param *p = make_param("p", c.ptype);
        p->max_bound = c.max;
        if (c.percent)
            p->layout_flags |= LAYOUT_PERCENT;
        EXPECT_FLOAT_EQ(param_from_screen(p, 0, c.in), c.out) << c.ptype << " " << c.in;
    }
}

TEST_F(KindBench, SimpleRectShapes)
{
    value_param("lb", {0, 0});
    value_param("rt", {200, 100});
    Widget *d = build("simple_rect", {{"left_bottom", "lb"}, {"right_top", "rt"}});
    place(d);
    EXPECT_AT(at(d, 0, 0, 1, 0), 25, 0, 1e-4);
    EXPECT_AT(at(d, 0, 0, 0, 1), 0, 25, 1e-4);
    EXPECT_AT(at(d, 0, 1, 1, 0), 23, 8, 1e-4);
    // The table rotation by 90 leaves the vertical edges a hair off x = 0.
    EXPECT_AT(at(d, 4, 0, 0, 0), 0, 30.000002f, 1e-3);
    EXPECT_AT(at(d, 4, 0, 1, 0), 0, 69.999998f, 1e-3);
    EXPECT_AT(at(d, 4, 1, 0.4f, 0), 8, 46, 1e-3);
    EXPECT_AT(at(d, 4, 1, 0.6f, 0), 8, 54, 1e-3);
    EXPECT_AT(at(d, 7, 0, 1, 0), 169.999998f, 0, 1e-4);
    EXPECT_AT(at(d, 8, 0, 0, 0), 100, 50, 1e-4);

    Widget *p = build("simple_rect_1", {{"left_bottom", "lb"}, {"right_top", "rt"}});
    place(p);
    EXPECT_AT(at(p, 0, 0, 1, 0), 18.75f, 0, 1e-4);
    EXPECT_AT(at(p, 4, 0, 1, 0), 0, 60.000004f, 1e-3);
    EXPECT_AT(at(p, 7, 0, 1, 0), 139.999996f, 0, 1e-4);
}

// ---- angle lines and timeslice -----------------------------------------------------------

TEST_F(KindBench, AngleLinesAndScreenAngles)
{
    // Table directions: a position just short of a table step truncates to the step below and
    // extrapolates, so -90 comes out a little longer than 1.
    const struct {
        float a, dx, dy;
    } lines[] = {{0, 1, 0}, {90, 0, 1}, {-90, 0, -1.00060f}, {360, 1, 0}, {180, -1, 0}};
    for (const auto &c : lines) {
        angle_line l;
        make_angle_line(&l, 3, 4, c.a);
        EXPECT_NEAR(l.dx, c.dx, 2e-5) << c.a;
        EXPECT_NEAR(l.dy, c.dy, 2e-5) << c.a;
        EXPECT_EQ(l.x, 3);
        EXPECT_EQ(l.y, 4);
    }
    const struct {
        float a, r;
        int mode;
        float out;
    } cases[] = {{45, 2, 0, 63.4349f}, {63.4349f, 2, 1, 45}, {135, 2, 0, 116.565f}, {-45, 2, 0, -63.4349f},
                 {530, 2, 0, 520.565f}, {30, 1, 0, 30},      {90, 2, 0, 90},
                 // Below 1 the direction turns the other way: (cos 45 / 0.9, sin 45) lies at 41.99.
                 {45, 0.9f, 0, 41.987f}};
    for (const auto &c : cases)
        EXPECT_NEAR(scale_angle_x(c.a, c.r, c.mode), c.out, 0.02) << c.a << " " << c.r;
    // Writing then reading gives the angle back at every ratio.
    for (float r : {0.9f, 0.5f, 2.0f})
        EXPECT_NEAR(scale_angle_x(scale_angle_x(30, r, 1), r, 0), 30, 0.02) << r;
    frame(720, 486, 1, 1, 2);
    EXPECT_FLOAT_EQ(aspect_stretch(10, 0), 10);
    EXPECT_NEAR(aspect_stretch(10, 90), 5, 1e-5);
    EXPECT_NEAR(aspect_unstretch(5, 90), 10, 1e-5);
    EXPECT_FLOAT_EQ(slice_width_from_param(0), 720 / 0.0004f);
    EXPECT_FLOAT_EQ(slice_width_from_param(-0.5f), -360);
}

TEST_F(KindBench, TimesliceHandlesWritesAndShapes)
{
    param *a = value_param("a", {0});
    param *sw = value_param("w", {10});   // a slice width of 1.5 * 720 / 40 = 27
    param *o = value_param("o", {0.5f});
    auto *t = static_cast<TimesliceWidget *>(build("timeslice", {{"angle", "a"}, {"slice_width", "w"}, {"offset", "o"}}));
    place(t);
    EXPECT_NEAR(t->slice_width, 27, 1e-4);
    EXPECT_AT(at(t, 0, 0, 0, 0), 360, 243, 1e-3);
    EXPECT_AT(at(t, 1, 0, 0, 0), 333, 243, 1e-3);
    EXPECT_AT(at(t, 1, 1, 0, 0), 387, 243, 1e-3);
    EXPECT_AT(at(t, 2, 0, 0, 0), 360, 343, 1e-3);
    EXPECT_AT(at(t, 2, 1, 0, 0), 360, 143, 1e-3);
    EXPECT_NEAR(at(t, 1, 0, 1, 0).second - at(t, 1, 0, -1, 0).second, 1042.41, 0.05);

    // The first edge pulled 10 outward widens the slice by 10; the offset is written for the
    // wider slice so that the centre line stays.
    drag(t, 1, 333, 100, 323, 100, 0);
    EXPECT_NEAR(sw->value[0], 720 / (4 * 37 / 1.5), 1e-4);
    EXPECT_NEAR(o->value[0], 0.5f, 1e-5);
    // Turning past 180: 170 -> 190.
    a->value[0] = 170;
    grab(t, 2, 360 + 100 * (float)std::cos(170 * M_PI / 180), 243 + 100 * (float)std::sin(170 * M_PI / 180));
    step(t, 2, 360 + 100 * (float)std::cos(-170 * M_PI / 180), 243 + 100 * (float)std::sin(-170 * M_PI / 180));
    EXPECT_NEAR(a->value[0], 190, 1e-3);

    // A read followed by writes, step after step, leaves the width where it is.
    a->value[0] = 0;
    sw->value[0] = 10;
    for (int i = 0; i < 100; i++)
        drag(t, 0, 360, 243, 360, 243);
    EXPECT_NEAR(sw->value[0], 10, 1e-5);

    // Wider than 1000: hidden; without a width the offset is not written.
    sw->value[0] = 0.1f;
    t->read_params();
    EXPECT_FALSE(t->place_shapes());
    geno.nparams = 0;
    param *o2 = value_param("o2", {0.25f});
    auto *bare = static_cast<TimesliceWidget *>(build("timeslice", {{"offset", "o2"}}));
    bare->read_params();
    bare->write_params();
    EXPECT_EQ(o2->value[0], 0.25f);
}

// ---- wipe ----------------------------------------------------------------------------------

TEST_F(KindBench, WipeReadsDragsWritesAndPlaces)
{
    frame(1000, 500);
    param *soft = value_param("soft", {0.2f});
    param *bord = value_param("bord", {0.1f});
    param *add = value_param("add", {1});
    param *amt = value_param("amt", {0.5f});
    param *ga = value_param("ga", {0});
    auto *w = static_cast<WipeWidget *>(build(
        "wipe", {{"edge_softness", "soft"}, {"border_width", "bord"}, {"grad_add", "add"}, {"wipe_amt", "amt"},
                 {"grad_angle", "ga"}}));
    w->read_params();
    EXPECT_FLOAT_EQ(w->edge_softness, 100);
    EXPECT_FLOAT_EQ(w->border_width, 50);
    EXPECT_FLOAT_EQ(w->band_half_width, 350);
    add->value[0] = 0.5f;
    w->read_params();
    EXPECT_FLOAT_EQ(w->band_half_width, 600);

    // The amount handle grabbed on the edge at 0.5 and pulled to x = W + band gives 1.
    drag(w, 0, 500, 100, 1000 + 600, 100);
    EXPECT_NEAR(amt->value[0], 1.0f, 1e-3);
    // The rotation handle: a quarter turn about the centre.
    amt->value[0] = 0.5f;
    drag(w, 2, 500, 350, 400, 250);
    EXPECT_NEAR(ga->value[0], 90, 1e-3);

    // Placement: amount 0.5 puts the edge point at the centre; a band above 1000 hides it.
    ga->value[0] = 30;
    place(w);
    EXPECT_AT(at(w, 0, 0, 0, 0), 500, 250, 1e-2);
    add->value[0] = 0.2f;
    w->read_params();
    EXPECT_FALSE(w->place_shapes());
    (void)soft, (void)bord;

    // With an edge: 100 / 500 / 0.5 = 0.4; autotrans leaves the amount unwritten.
    geno.nparams = 0;
    param *add2 = value_param("add2", {0.4f});
    param *amt2 = value_param("amt2", {0.3f});
    value_param("auto", {1});
    auto *e = static_cast<WipeWidget *>(build("wipe_with_edge", {{"grad_add", "add2"}, {"wipe%", "amt2"}, {"auto_trans", "auto"}}));
    e->read_params();
    EXPECT_FLOAT_EQ(e->band_half_width, 100);
    EXPECT_TRUE(e->autotrans_p);
    e->wipe_amount = 0.9f;
    e->write_params();
    EXPECT_NEAR(add2->value[0], 0.4f, 1e-6);
    EXPECT_EQ(amt2->value[0], 0.3f);
    // A layer without width writes no band value.
    frame(0, 500);
    add2->value[0] = 0.4f;
    e->write_params();
    EXPECT_EQ(add2->value[0], 0.4f);
}

// ---- unknown type names ----------------------------------------------------------------------

TEST_F(KindBench, UnknownVariantsReportAndStayInert)
{
    const struct {
        const char *kind, *type, *message;
    } cases[] = {
        {"angle", "angle45", "Unknown Angle widget type angle45"},
        {"center_radius", "cr", "Unknown CenterRadius widget type cr"},
        {"radius", "radius3", "Unknown Radius widget type radius3"},
        {"rect", "rect_x", "Unknown Rect widget type rect_x"},
        {"rectshift", "rs", "Unknown Rectshift widget type rs"},
        {"rect_c_sz", "rcs", "Unknown RectCSz widget type rcs"},
        {"simple_rect", "sr", "Unknown SimpleRect widget type sr"},
        {"timeslice", "ts", "Unknown Timeslice widget type ts"},
        {"wipe", "wp", "Unknown Wipe widget type wp"},
    };
    for (const auto &c : cases) {
        Widget *w = widget_kind_factory(c.kind)(c.type, "w", nullptr, 0, nullptr);
        widgets_.emplace_back(w);
        EXPECT_TRUE(saw(8, c.message)) << c.kind;
        w->draw();
        EXPECT_EQ(w->hit_test(360, 243), nullptr) << c.kind;
        w->write_params();
        EXPECT_FALSE(w->changed);
    }
    EXPECT_TRUE(rec.ops.empty());
}

}  // namespace
