// The glint widget: its variants, reading and writing its parts, the drags of each handle group
// and the placement of its shapes.
#include <cmath>
#include <cstring>
#include <set>
#include <string>

#include "widget_test_support.h"
#include "widgets/glint/glint_widget.h"

namespace {

const char *const variants[] = {"glint", "glint_no_rgb", "glow", "glow_noxy", "glow_noxy_small", "glow_alpha"};
const char *const all_parts[] = {"size",      "size_x",     "size_y",     "size_xy",    "size_diag1", "size_diag2",
                                 "size_red",  "size_green", "size_blue",  "size_alpha", "center"};

class GlintTest : public WidgetTest {
protected:
    void SetUp() override
    {
        WidgetTest::SetUp();
        geometry(640, 480);
    }
    void geometry(int w, int h, float y_scale = 1, double dsx = 1, double dsy = 1)
    {
        fake.geometry.width = fake.geometry.layer_w = w;
        fake.geometry.height = fake.geometry.layer_h = h;
        fake.geometry.y_scale = y_scale;
        fake.geometry.dsx = dsx;
        fake.geometry.dsy = dsy;
    }
    // A widget with each named part bound to a param of the part's own name ("size_xy" and
    // "center" with two channels).
    GlintWidget &make(const char *type, std::initializer_list<const char *> parts = {})
    {
        std::vector<widget_enable *> b;
        for (const char *p : parts) {
            if (!param_named(p))
                make_param(p, PTYPE_FLOAT, std::strcmp(p, "size_xy") == 0 || std::strcmp(p, "center") == 0 ? 2 : 1);
            b.push_back(binding(p, p));
        }
        widgets_.emplace_back(new GlintWidget(type, "glint", nullptr, (int)b.size(), b.data()));
        return *widgets_.back();
    }
    param *param_named(const char *name)
    {
        for (auto &p : params_)
            if (std::strcmp(p->name, name) == 0)
                return p.get();
        return nullptr;
    }
    float &value(const char *name, int channel = 0) { return param_named(name)->value[channel]; }

    std::vector<std::unique_ptr<GlintWidget>> widgets_;
};

std::set<int> filled_groups(const GlintWidget &w)
{
    std::set<int> out;
    for (const ShapeGroup &g : w.shape_groups)
        if (!g.shapes.empty())
            out.insert(g.index);
    return out;
}

// ---- variants -------------------------------------------------------------------------------

TEST_F(GlintTest, VariantsSetLayoutScaleAndHandleGroups)
{
    struct row {
        const char *type;
        bool glow, xy, alpha, rgb;
        float scale;
        std::set<int> groups;
        float size_at_1920;   // "size" 1.0 on a 1920-wide layer
    } rows[] = {
        {"glint", false, true, false, true, 0.25f, {0, 1, 2, 3, 4, 5, 6, 7}, 240},
        {"glint_no_rgb", false, true, false, false, 0.25f, {0, 1, 2, 3, 4}, 240},
        {"glow", true, true, false, true, 0.25f, {0, 1, 4, 5, 6, 7}, 240},
        {"glow_noxy", true, false, false, true, 0.5f, {4, 5, 6, 7}, 480},
        {"glow_noxy_small", true, false, false, true, 0.25f, {4, 5, 6, 7}, 240},
        {"glow_alpha", true, true, true, true, 0.125f, {0, 1, 4, 5, 6, 7, 8}, 120},
    };
    geometry(1920, 1080);
    for (const row &r : rows) {
        GlintWidget &w = make(r.type, {"size"});
        value("size") = 1.0f;
        EXPECT_EQ(w.glow_layout, r.glow) << r.type;
        EXPECT_EQ(w.has_xy_arms, r.xy) << r.type;
        EXPECT_EQ(w.has_alpha_arm, r.alpha) << r.type;
        EXPECT_EQ(w.has_rgb_arms, r.rgb) << r.type;
        EXPECT_EQ(w.size_scale, r.scale) << r.type;
        EXPECT_EQ(filled_groups(w), r.groups) << r.type;
        // Empty groups below the highest filled one exist with index 0.
        for (size_t g = 0; g < w.shape_groups.size(); g++)
            EXPECT_EQ(w.shape_groups[g].index, w.shape_groups[g].shapes.empty() ? 0 : (int)g) << r.type;
        w.read_params();
        EXPECT_EQ(w.size, r.size_at_1920) << r.type;
        EXPECT_TRUE(w.place_shapes()) << r.type;
    }
    // The rings' colours: white size ring, red, green and blue rings, a white alpha ring.
    GlintWidget &a = make("glow_alpha");
    const float ring_colour[][3] = {{1, 1, 1}, {1, 0, 0}, {0.1f, 0.9f, 0}, {0.4f, 0.4f, 1}, {1, 1, 1}};
    for (int g = 4; g <= 8; g++) {
        const gfx_colour c = a.shape_groups[(size_t)g].shapes[0]->colour;
        EXPECT_EQ(c.r, ring_colour[g - 4][0]);
        EXPECT_EQ(c.g, ring_colour[g - 4][1]);
        EXPECT_EQ(c.b, ring_colour[g - 4][2]);
    }

    // An unknown type is reported and made without shapes, with a size scale of 1; it places
    // nothing, so it is never drawn or hit.
    GlintWidget &u = make("glitter", {"size"});
    EXPECT_TRUE(saw(8, "Unknown Glint widget type glitter"));
    EXPECT_EQ(u.size_scale, 1.0f);
    u.read_params();
    EXPECT_EQ(u.size, 960.0f);
    EXPECT_FALSE(u.place_shapes());
    EXPECT_EQ(u.hit_test(960, 540), nullptr);
}

// ---- reading --------------------------------------------------------------------------------

TEST_F(GlintTest, ReadTakesEachBoundPartWithItsConversion)
{
    // Nothing bound: the defaults stay, and every name the reader asked for is in the map.
    GlintWidget &none = make("glint");
    none.read_params();
    EXPECT_EQ(none.size, 1.0f);
    EXPECT_EQ(none.size_x, 1.0f);
    EXPECT_EQ(none.size_diag1, 1.41400003f);
    EXPECT_EQ(none.center[0], 0.0f);
    std::set<std::string> keys;
    for (const auto &e : none.parts) {
        keys.insert(e.first);
        EXPECT_EQ(e.second, nullptr);
    }
    EXPECT_EQ(keys, std::set<std::string>(std::begin(all_parts), std::end(all_parts)));

    // "size_xy" decides both arms; "size_x" and "size_y" are then not even looked at.
    GlintWidget &xy = make("glow", {"size_xy", "size_x", "size_y", "center", "size_diag1", "size_diag2",
                                    "size_red", "size_blue"});
    value("size_xy", 0) = 2.0f;
    value("size_xy", 1) = 3.0f;
    value("size_x") = 5.0f;
    value("size_y") = 7.0f;
    value("center", 0) = 10.5f;
    value("center", 1) = -20.25f;
    value("size_diag1") = 2.0f;
    value("size_diag2") = -1.0f;
    value("size_red") = -1.0f;
    value("size_blue") = 0.0f;
    xy.read_params();
    EXPECT_EQ(xy.size_x, 2.0f);
    EXPECT_EQ(xy.size_y, 3.0f);
    EXPECT_EQ(fake.refreshes[param_named("size_x")], 0);
    EXPECT_EQ(fake.refreshes[param_named("size_y")], 0);
    EXPECT_GT(fake.refreshes[param_named("size_xy")], 0);
    EXPECT_EQ(xy.center[0], 10.5f);
    EXPECT_EQ(xy.center[1], -20.25f);
    EXPECT_EQ(xy.size_diag1, 2.82800007f);
    EXPECT_EQ(xy.size_diag2, -1.414f);
    EXPECT_EQ(xy.size_red, -1.0f);
    EXPECT_EQ(xy.size_green, 1.0f);   // unbound
    EXPECT_EQ(xy.size_blue, 0.0f);

    // Without "size_xy", each axis by itself: an unbound one keeps what a drag left.
    GlintWidget &y_only = make("glint", {"size_y"});
    value("size_y") = 0.5f;
    y_only.size_x = 1.7f;
    y_only.read_params();
    EXPECT_EQ(y_only.size_x, 1.7f);
    EXPECT_EQ(y_only.size_y, 0.5f);

    // The size is width x 0.5 x scale x value; no width, no size.
    GlintWidget &s = make("glow_alpha", {"size"});
    value("size") = 2.0f;
    geometry(1920, 1080);
    s.read_params();
    EXPECT_EQ(s.size, 240.0f);
    geometry(0, 0);
    s.read_params();
    EXPECT_EQ(s.size, 0.0f);
}

// ---- writing --------------------------------------------------------------------------------

TEST_F(GlintTest, WriteStoresTheInverseConversions)
{
    geometry(1920, 1080);
    struct {
        const char *type;
        int width;
        float size, expected;
    } sizes[] = {
        {"glint", 1920, 240, 1.0f}, {"glow_noxy", 1920, 240, 0.5f}, {"glow_alpha", 1920, 240, 2.0f},
        {"glitter", 1920, 240, 0.25f}, {"glow_noxy_small", 720, 90, 1.0f},
    };
    for (const auto &c : sizes) {
        geometry(c.width, 480);
        GlintWidget &w = make(c.type, {"size"});
        w.size = c.size;
        w.write_params();
        EXPECT_EQ(value("size"), c.expected) << c.type;
    }

    // "size_xy" takes both arms; params bound to "size_x" and "size_y" are left alone. The
    // diagonals are divided by the same float 1.414; the centre is never written.
    GlintWidget &w = make("glint", {"size_xy", "size_x", "size_y", "size_diag1", "size_diag2", "center"});
    value("size_x") = value("size_y") = 9.0f;
    value("center", 0) = 4.0f;
    w.size_x = 0.75f;
    w.size_y = -2.5f;
    w.size_diag2 = 2.828f;
    w.center[0] = 100;
    w.write_params();
    EXPECT_EQ(value("size_xy", 0), 0.75f);
    EXPECT_EQ(value("size_xy", 1), -2.5f);
    EXPECT_EQ(value("size_x"), 9.0f);
    EXPECT_EQ(value("size_y"), 9.0f);
    EXPECT_EQ(value("size_diag1"), 1.0f);   // the default 1.414 exactly
    EXPECT_EQ(value("size_diag2"), 2.0f);
    EXPECT_EQ(value("center", 0), 4.0f);

    // A variant without colour rings still writes a bound colour part; a write the setter refuses
    // (a colour param) does not stop the later parts.
    GlintWidget &no_rgb = make("glint_no_rgb", {"size_red", "size_blue"});
    param *colour = make_param("tint", PTYPE_COLOR, 3);
    no_rgb.parts["size_green"] = colour;
    no_rgb.size_red = 0.75f;
    no_rgb.size_blue = -0.5f;
    no_rgb.write_params();
    EXPECT_EQ(value("size_red"), 0.75f);
    EXPECT_EQ(value("size_blue"), -0.5f);
    EXPECT_TRUE(saw(8, "Trying to set 1 channels of color tint starting with 0"));

    // A zero-width layer has no size to write: the param keeps its value, the rest is written.
    geometry(0, 0);
    GlintWidget &flat = make("glint", {"size", "size_y"});
    value("size") = 1.5f;
    flat.size = 80;
    flat.size_y = 0.25f;
    flat.write_params();
    EXPECT_EQ(value("size"), 1.5f);
    EXPECT_EQ(value("size_y"), 0.25f);
}

TEST_F(GlintTest, ReadThenWriteWithoutADragKeepsEveryPart)
{
    const float start[] = {1.37f, 0.73f, 1.9f, 0, 0.61f, 1.33f, 0.8f, 1.1f, 1.25f, 0.45f, 0};
    for (int width : {640, 1920, 3840})
        for (const char *type : variants)
            for (bool with_xy : {false, true}) {
                geometry(width, width * 9 / 16, 1.5f, 2, 1);
                params_.clear();
                geno.nparams = 0;
                GlintWidget &w = with_xy ? make(type, {"size", "size_xy", "size_diag1", "size_diag2", "size_red",
                                                       "size_green", "size_blue", "size_alpha", "center"})
                                         : make(type, {"size", "size_x", "size_y", "size_diag1", "size_diag2",
                                                       "size_red", "size_green", "size_blue", "size_alpha"});
                std::vector<std::pair<param *, std::vector<float>>> before;
                for (size_t k = 0; k < std::size(all_parts); k++)
                    if (param *p = param_named(all_parts[k])) {
                        p->value[0] = start[k] ? start[k] : 0.55f;
                        p->value[1] = -0.35f;
                        before.push_back({p, {p->value[0], p->value[1]}});
                    }
                w.read_params();
                w.write_params();
                for (const auto &[p, v] : before) {
                    const std::string name = p->name;
                    // Copied parts come back bit for bit; the converted ones within a float step.
                    const bool converted = name == "size" || name == "size_diag1" || name == "size_diag2";
                    const float tol = converted ? std::nextafter(v[0], 10.0f) - v[0] : 0.0f;
                    EXPECT_NEAR(p->value[0], v[0], tol) << type << " " << width << " " << name;
                    EXPECT_EQ(p->value[1], v[1]) << type << " " << name;
                }
            }
}

// ---- dragging -------------------------------------------------------------------------------

struct drag_case {
    const char *what;
    const char *type;
    int group;
    float size, factor;   // `size` and the grabbed handle's own factor
    float y_scale;        // the glow layout's y correction
    float grab[2];        // offsets from the centre
    float offset;         // expected grab offset
    float to[2];
    float expected;       // the handle's field after the drag
};

float *handle_field(GlintWidget &w, int group)
{
    float *f[] = {&w.size_x,   &w.size_y,     &w.size_diag1, &w.size_diag2, &w.size,
                  &w.size_red, &w.size_green, &w.size_blue,  &w.size_alpha};
    return f[group];
}

TEST_F(GlintTest, EachHandleGroupDragsAsSpecified)
{
    const float D = 1.414f;
    const drag_case cases[] = {
        {"size circle", "glint", 4, 80, 80, 1, {72, 0}, -8, {100, 0}, 108},
        {"red circle", "glint", 5, 80, 1, 1, {85, 0}, 5, {125, 0}, 1.5f},
        {"green circle off-axis", "glint", 6, 80, 0.5f, 1, {24, 32}, 0, {48, 64}, 1.0f},
        {"blue circle", "glint", 7, 80, 1, 1, {0, -90}, 10, {0, -50}, 0.5f},
        {"horizontal ray", "glint", 0, 80, 1, 1, {40, 10}, 40, {-60, -5}, 1.5f},
        {"vertical ray", "glint_no_rgb", 1, 80, 2, 1, {3, 40}, 40, {0, 10}, 0.5f},
        {"first diagonal", "glint", 2, 80, D, 1, {30, -30}, 60 * 1.4142135f, {15, -15}, D / 2},
        {"second diagonal", "glint", 3, 80, D, 1, {20, 20}, 40 * 1.4142135f, {-40, -40}, 2 * D},
        {"glow x handle", "glow", 0, 80, 1, 1, {75, 3}, -5, {95, 3}, 1.25f},
        {"glow y handle", "glow_alpha", 1, 80, 1, 2, {0, 30}, -10, {0, 50}, 1.5f},
        {"glow ellipse", "glow", 4, 80, 80, 2, {0, 30}, -10, {0, 50}, 120},
        {"alpha ring", "glow_alpha", 8, 80, 1, 1, {-90, 0}, 10, {-130, 0}, 1.5f},
        {"circle grabbed on the centre", "glint", 4, 80, 80, 1, {0, 0}, -80, {0, 0}, 80},
        {"circle dragged inside its grab", "glint", 4, 80, 80, 1, {85, 0}, 5, {2, 0}, -3},
        {"circle of no size", "glint", 4, 0, 0, 1, {30, 40}, 50, {100, 0}, 0},
        {"glow handle of no size", "glow", 0, 0, 1, 1, {30, 0}, 30, {90, 0}, 1},
    };
    for (const drag_case &c : cases) {
        GlintWidget &w = make(c.type);
        fake.geometry.y_scale = c.y_scale;
        w.size = c.size;
        *handle_field(w, c.group) = c.factor;
        ShapeGroup &g = w.shape_groups[(size_t)c.group];
        ASSERT_EQ(g.index, c.group) << c.what;
        const float cx = 320, cy = 240;
        w.begin_drag(&g, cx + c.grab[0], cy + c.grab[1]);
        EXPECT_NEAR(w.drag_grab_offset, c.offset, 1e-3) << c.what;
        // The start value: a ray's factor, a circle's length (the glow handles keep none).
        const bool ray = c.group < 4 && std::strncmp(c.type, "glint", 5) == 0;
        if (ray || c.group == 4) {
            EXPECT_EQ(w.drag_start_value, c.factor) << c.what;
        } else if (c.group > 4) {
            EXPECT_EQ(w.drag_start_value, c.size * c.factor) << c.what;
        }
        w.drag(&g, cx + c.to[0], cy + c.to[1]);
        EXPECT_NEAR(*handle_field(w, c.group), c.expected, 1e-4) << c.what;
    }

    // A circle's centre is the widget's centre, not the layer's.
    GlintWidget &moved = make("glint");
    moved.center[0] = 10;
    moved.center[1] = -20;
    moved.size = 80;
    moved.begin_drag(&moved.shape_groups[4], 330 + 72, 220);
    moved.drag(&moved.shape_groups[4], 330 + 100, 220);
    EXPECT_NEAR(moved.size, 108, 1e-4);

    // A ray grabbed on the centre has no scale to follow, and a colour circle whose size went
    // to 0 during the drag has no unit: both keep their value. Handle 9 is no handle.
    GlintWidget &w = make("glint");
    w.size = 80;
    w.begin_drag(&w.shape_groups[0], 320, 240);
    w.drag(&w.shape_groups[0], 400, 240);
    EXPECT_EQ(w.size_x, 1.0f);
    w.begin_drag(&w.shape_groups[5], 400, 240);
    w.size = 0;
    w.drag(&w.shape_groups[5], 450, 240);
    EXPECT_EQ(w.size_red, 1.0f);
    ShapeGroup nine;
    nine.index = 9;
    w.drag_start_value = 3;
    w.drag_grab_offset = 4;
    w.begin_drag(&nine, 350, 250);
    w.drag(&nine, 500, 100);
    EXPECT_EQ(w.drag_start_value, 3);
    EXPECT_EQ(w.drag_grab_offset, 4);
    EXPECT_EQ(w.size, 0);
    EXPECT_EQ(w.size_x, 1.0f);
}

// Grabbing a handle and dragging it to the very point where it was grabbed changes nothing.
TEST_F(GlintTest, DraggingToTheGrabPointChangesNothing)
{
    const float points[][2] = {{37, 11}, {-23, 51}, {60, -7}, {-44, -30}, {5, 90}};
    for (const char *type : {"glint", "glow_alpha"})
        for (float y_scale : {1.0f, 1.5f})
            for (int g = 0; g <= 8; g++)
                for (const auto &p : points) {
                    GlintWidget &w = make(type);
                    fake.geometry.y_scale = y_scale;
                    if (g >= (int)w.shape_groups.size() || w.shape_groups[(size_t)g].shapes.empty())
                        continue;
                    w.center[0] = 12;
                    w.center[1] = -7;
                    w.size = 64;
                    w.size_x = 0.8f;
                    w.size_y = 1.3f;
                    w.size_red = 0.7f;
                    w.size_alpha = 1.2f;
                    const float before[] = {w.size, w.size_x, w.size_y, w.size_diag1, w.size_diag2,
                                            w.size_red, w.size_green, w.size_blue, w.size_alpha};
                    ShapeGroup &h = w.shape_groups[(size_t)g];
                    w.begin_drag(&h, 332 + p[0], 233 + p[1]);
                    w.drag(&h, 332 + p[0], 233 + p[1]);
                    const float after[] = {w.size, w.size_x, w.size_y, w.size_diag1, w.size_diag2,
                                           w.size_red, w.size_green, w.size_blue, w.size_alpha};
                    for (int k = 0; k < 9; k++)
                        EXPECT_NEAR(after[k], before[k], 1e-4f * std::fabs(before[k]) + 1e-5f)
                            << type << " group " << g << " field " << k;
                }
}

// ---- placement ------------------------------------------------------------------------------

void expect_xform(const GlintWidget &w, int group, std::initializer_list<float> v, float tol, const char *what)
{
    ASSERT_LT((size_t)group, w.shape_groups.size()) << what;
    ASSERT_FALSE(w.shape_groups[(size_t)group].shapes.empty()) << what << " group " << group;
    const gfx_xform &X = w.shape_groups[(size_t)group].shapes[0]->xform;
    const float got[] = {X.a, X.b, X.c, X.d, X.tx, X.ty};
    size_t k = 0;
    for (float e : v) {
        EXPECT_NEAR(got[k], e, tol) << what << " group " << group << " entry " << k;
        k++;
    }
}

TEST_F(GlintTest, RayLayoutPlacement)
{
    GlintWidget &w = make("glint");
    w.center[0] = 10;
    w.center[1] = -20;
    w.size = 100;
    w.size_y = 0.5f;
    ASSERT_TRUE(w.place_shapes());
    const float r = 141.4f * 0.70710678f;
    expect_xform(w, 4, {90, 0, 0, 90, 330, 220}, 1e-4f, "size ring");
    expect_xform(w, 0, {100, 0, 0, 100, 330, 220}, 1e-4f, "horizontal ray");
    expect_xform(w, 1, {0, 50, -50, 0, 330, 220}, 1e-3f, "vertical ray");
    expect_xform(w, 2, {r, -r, r, r, 330, 220}, 0.02f, "ray at -45");
    expect_xform(w, 3, {r, r, -r, r, 330, 220}, 0.02f, "ray at +45");
    for (int g = 5; g <= 7; g++)
        expect_xform(w, g, {100, 0, 0, 100, 330, 220}, 1e-4f, "colour ring");

    // Pixel aspect and window scale leave the ray layout alone; a negative factor is a
    // mirrored ray; without colour rings only groups 0 to 4 exist.
    geometry(640, 480, 2.0f, 1, 3);
    widget_state.pixel_scale_x = widget_state.pixel_scale_y = 0.5f;
    GlintWidget &n = make("glint_no_rgb");
    n.size = 40;
    n.size_x = -1.5f;
    n.size_red = 3;
    ASSERT_TRUE(n.place_shapes());
    EXPECT_EQ(n.shape_groups.size(), 5u);
    expect_xform(n, 4, {36, 0, 0, 36, 320, 240}, 1e-4f, "no-rgb size ring");
    expect_xform(n, 0, {-60, 0, 0, -60, 320, 240}, 1e-4f, "mirrored ray");
}

TEST_F(GlintTest, GlowLayoutPlacement)
{
    struct {
        const char *what;
        float y_scale;
        double dsx, dsy;
        float A;   // the y correction it gives
    } aspects[] = {
        {"square", 1, 1, 1, 1},
        {"pixel aspect 2", 2, 1, 1, 2},
        {"downsampled in x", 1, 2, 1, 0.5f},
        {"no y downsample factor", 1, 1, 0, 1},   // counts as 1, as the parameter services take it
    };
    widget_state.pixel_scale_x = 0.5f;
    widget_state.pixel_scale_y = 0.25f;
    for (const auto &a : aspects) {
        geometry(640, 480, a.y_scale, a.dsx, a.dsy);
        GlintWidget &w = make("glow_alpha");
        w.size = 80;
        w.size_x = 1.25f;
        w.size_y = 0.5f;
        w.size_red = 0.5f;
        w.size_alpha = 2;
        ASSERT_TRUE(w.place_shapes());
        // Handles 12 window pixels to each side, at the size ring's right and top points.
        expect_xform(w, 0, {0, 3, -6, 0, 320 + 90, 240}, 1e-3f, a.what);
        expect_xform(w, 1, {6, 0, 0, 3, 320, 240 + 36 / a.A}, 1e-3f, a.what);
        expect_xform(w, 4, {90, 0, 0, 36 / a.A, 320, 240}, 1e-3f, a.what);
        expect_xform(w, 5, {50, 0, 0, 20 / a.A, 320, 240}, 1e-3f, a.what);
        expect_xform(w, 8, {200, 0, 0, 80 / a.A, 320, 240}, 1e-3f, a.what);
    }

    // No size: everything on the centre, the handles still at full size. A negative x factor
    // puts the x handle left of the centre.
    geometry(640, 480);
    GlintWidget &z = make("glow");
    z.size = 0;
    ASSERT_TRUE(z.place_shapes());
    expect_xform(z, 0, {0, 3, -6, 0, 320, 240}, 1e-3f, "no size");
    expect_xform(z, 1, {6, 0, 0, 3, 320, 240}, 1e-3f, "no size");
    expect_xform(z, 4, {0, 0, 0, 0, 320, 240}, 1e-6f, "no size");
    z.size = 80;
    z.size_x = -1;
    ASSERT_TRUE(z.place_shapes());
    expect_xform(z, 0, {0, 3, -6, 0, 320 - 72, 240}, 1e-3f, "negative x");

    // Without x and y handles only the rings are placed; groups 0 to 3 stay empty.
    for (const char *type : {"glow_noxy", "glow_noxy_small"}) {
        GlintWidget &w = make(type);
        w.size = 50;
        ASSERT_TRUE(w.place_shapes());
        EXPECT_EQ(filled_groups(w), (std::set<int>{4, 5, 6, 7}));
        expect_xform(w, 4, {45, 0, 0, 45, 320, 240}, 1e-4f, type);
    }
}

}  // namespace
