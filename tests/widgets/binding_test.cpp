// Part binding through the kinds' alias tables, and the part readers and writers with their
// conversions.
#include <cmath>

#include "widget_test_support.h"
#include "widgets/kinds/center_widget.h"
#include "widgets/part_tables.h"
#include "widgets/widget.h"

namespace {

// A Widget whose overrides do nothing, with place_shapes reporting success, so part binding and
// the part readers and writers can be tested without a real kind's geometry or parameter logic.
class PlainWidget : public Widget {
public:
    using Widget::Widget;
    void drag(ShapeGroup *, float, float) override {}
    void read_params() override {}
    void write_params() override {}
    bool place_shapes() override { return true; }
};

using BindingTest = WidgetTest;

// Each kind's alias table maps an accepted part name to the part name it binds, a primary name
// maps to itself, and a name the kind does not know gives null.
TEST_F(BindingTest, AliasTablesAndWildcard)
{
    const kind_part_tables *radius = part_tables_of("radius");
    const kind_part_tables *ellipse = part_tables_of("ellipse");
    ASSERT_TRUE(radius && ellipse);
    EXPECT_STREQ(lookup_part_alias("size", radius->aliases), "radius");
    EXPECT_STREQ(lookup_part_alias("rotate", ellipse->aliases), "angle");
    EXPECT_STREQ(lookup_part_alias("rel_x", ellipse->aliases), "rel_width");
    EXPECT_STREQ(lookup_part_alias("negate", ellipse->aliases), "negate");
    EXPECT_EQ(lookup_part_alias("radius", ellipse->aliases), nullptr);
    EXPECT_STREQ(lookup_part_alias("wipe%", part_tables_of("wipe")->aliases), "wipe_amount");
    // Every one of these twelve kind names must have part tables.
    for (const char *k : {"center", "center_radius", "radius", "wipe", "rect", "rectshift", "ellipse", "glint",
                          "angle", "simple_rect", "rect_c_sz", "timeslice"})
        EXPECT_NE(part_tables_of(k), nullptr) << k;
}

TEST_F(BindingTest, BindPartsMessagesAndMarks)
{
    param *w1 = make_param("w1"), *w2 = make_param("w2"), *angle = make_param("ang");
    // A valid alias, an unknown part, a part bound twice, a missing param, an empty param name and
    // a null param name, followed by a null terminator.
    widget_enable *b[] = {binding("rel_x", "w1"), binding("bogus", "w1"), binding("rotate", "ang"),
                          binding("width", "w1"),  binding("width", "w2"), binding("offset", "missing"),
                          binding("center", ""),   binding("negate", nullptr), nullptr};
    const kind_part_tables *t = part_tables_of("ellipse");
    PlainWidget w("my_ellipse", nullptr);
    // The count of 9 spans every slot of the array, including the trailing null.
    w.bind_parts(9, b, "ellipse_white", t->aliases, t->primaries);

    EXPECT_TRUE(saw(8, "Bad part name bogus for ellipse_white widget my_ellipse"));
    EXPECT_TRUE(saw(8, "get_param_by_name(test_effect): name is null"));
    // An unknown part is reported but never entered in the parts map.
    EXPECT_EQ(w.parts.count("bogus"), 0u);
    EXPECT_EQ(w.parts.at("rel_width"), w1);
    EXPECT_EQ(w.parts.at("angle"), angle);
    EXPECT_EQ(w.parts.at("width"), w2);          // the last binding of a part wins
    EXPECT_EQ(w.parts.at("offset"), nullptr);    // named, but no such param
    EXPECT_EQ(w.parts.at("center"), nullptr);
    EXPECT_EQ(w.parts.count("negate"), 0u);      // no param name: skipped
    // Primary marks: "rel_x" is an alias, so its binding is not marked.
    EXPECT_EQ(b[0]->enable_flags & ENABLE_PRIMARY, 0);
    EXPECT_EQ(b[1]->enable_flags & ENABLE_PRIMARY, 0);
    // "width" is bound under its own primary name, so its binding is marked; "rotate" at index 2
    // is an alias, like "rel_x".
    EXPECT_EQ(b[3]->enable_flags & ENABLE_PRIMARY, ENABLE_PRIMARY);
    EXPECT_EQ(b[2]->enable_flags & ENABLE_PRIMARY, 0);

    // Nothing bound with a count of 0; a reader of an unbound part leaves its output and enters
    // the name unbound.
    PlainWidget empty("e", nullptr);
    // With a count of 0 the array is never walked, so no part is bound.
    empty.bind_parts(0, b, "ellipse", t->aliases, t->primaries);
    float v = 7;
    EXPECT_EQ(empty.get_part_float("width", &v), 0);
    EXPECT_EQ(v, 7);
    EXPECT_EQ(empty.parts.count("width"), 1u);
    // The writer also refuses an unbound part, and nothing reaches the host.
    EXPECT_EQ(empty.set_part_point("width", 1, 2), 0);
    EXPECT_EQ(fake.writes, 0);
}

TEST_F(BindingTest, ReadersConvertPointsAndRefreshOncePerCommand)
{
    param *pt = make_param("pt", PTYPE_FLOAT, 2, SCREEN_SCREEN);
    param *norm = make_param("norm", PTYPE_FLOAT, 2, SCREEN_NORMALIZE);
    param *flag = make_param("flag");
    PlainWidget w("w", nullptr);
    w.parts["pt"] = pt;
    w.parts["norm"] = norm;
    w.parts["flag"] = flag;

    // In plain screen mode the point comes back as stored.
    pt->value[0] = 100;
    pt->value[1] = 50;
    float out[2];
    ASSERT_EQ(w.get_part_point("pt", out), 1);
    EXPECT_FLOAT_EQ(out[0], 100);
    EXPECT_FLOAT_EQ(out[1], 50);
    // The percent flag scales a point read by 100, so 100 becomes 10000.
    pt->layout_flags |= LAYOUT_PERCENT;
    w.get_part_point("pt", out);
    EXPECT_FLOAT_EQ(out[0], 10000);
    float f;
    w.get_part_float("pt", &f);
    EXPECT_FLOAT_EQ(f, 100);   // no percent scaling for a float read

    norm->value[0] = 0.5f;
    norm->value[1] = 0.25f;
    w.get_part_point("norm", out);
    EXPECT_FLOAT_EQ(out[0], 540);
    EXPECT_FLOAT_EQ(out[1], 333);
    // Writing back the screen point just read restores 0.5 and 0.25, so the writer inverts the
    // normalized read, and an accepted write sets `changed`.
    EXPECT_EQ(w.set_part_point("norm", 540, 333), 1);
    EXPECT_FLOAT_EQ(norm->value[0], 0.5f);
    EXPECT_FLOAT_EQ(norm->value[1], 0.25f);
    EXPECT_TRUE(w.changed);

    bool b = true;
    // Negative zero still reads as false, while any other non-zero value, such as 0.5, reads as
    // true.
    flag->value[0] = -0.0f;
    w.get_part_bool("flag", &b);
    EXPECT_FALSE(b);
    flag->value[0] = 0.5f;
    w.get_part_bool("flag", &b);
    EXPECT_TRUE(b);
    // Readers go through the host's once-per-command refresh for every channel.
    EXPECT_EQ(fake.refreshes[flag], 2);
}

TEST_F(BindingTest, WritersRoundClampAndConvert)
{
    param *center = make_param("c", PTYPE_FLOAT, 2, SCREEN_CENTER);
    param *count = make_param("n", PTYPE_INT, 2, 0);
    param *bounded = make_param("b", PTYPE_FLOAT, 2, 0);
    param *one = make_param("one", PTYPE_FLOAT, 1, 0);
    param *colour = make_param("col", PTYPE_COLOR, 3, 0);
    param *onoff = make_param("on", PTYPE_BOOLEAN, 2, 0);
    bounded->min_bound = 0;
    bounded->max_bound = 10;
    PlainWidget w("w", nullptr);
    w.parts["c"] = center;
    w.parts["n"] = count;
    w.parts["b"] = bounded;
    w.parts["on"] = onoff;

    // A center-mode part stores its offset from the layer centre, so writing (360, 243), the
    // centre of the 720 by 486 layer, stores (0, 0).
    w.set_part_point("c", 360, 243);
    EXPECT_FLOAT_EQ(center->value[0], 0);
    EXPECT_FLOAT_EQ(center->value[1], 0);

    struct {
        float in, want;
    } rounding[] = {{2.5f, 3}, {-2.5f, -2}, {-2.7f, -2}, {0.49f, 0}};
    for (const auto &r : rounding) {
        w.set_part_point("n", r.in, r.in);
        EXPECT_FLOAT_EQ(count->value[0], r.want) << r.in;
    }

    // Each channel is clamped into [min_bound, max_bound], so -5 becomes 0 and 50 becomes 10.
    w.set_part_point("b", -5, 50);
    EXPECT_FLOAT_EQ(bounded->value[0], 0);
    EXPECT_FLOAT_EQ(bounded->value[1], 10);

    // A boolean part stores 1 for a non-zero value.
    w.set_part_point("on", 0.25f, 0);
    EXPECT_FLOAT_EQ(onoff->value[0], 1);
    EXPECT_FLOAT_EQ(onoff->value[1], 0);

    // Refused writes leave `changed` alone; a write at the channel count is accepted.
    w.changed = false;
    w.set_part_value(one, 2, 5);
    EXPECT_FALSE(w.changed);
    w.set_part_value(one, 1, 5);
    EXPECT_TRUE(w.changed);
    w.changed = false;
    // A colour part refuses this partial write and reports it with the message checked below.
    w.set_part_value(colour, 0, 1);
    EXPECT_FALSE(w.changed);
    EXPECT_TRUE(saw(8, "Trying to set 1 channels of color col starting with 0"));
}

// In each mode, mapping a screen value to param units and back through the fake host's map must
// return the value within 1e-3.
TEST_F(BindingTest, ToParamUnitsInvertsTheScreenMapping)
{
    param *p = make_param("p", PTYPE_FLOAT, 2, 0);
    p->scale = 0.5f;
    // The comma expression sets the mode first and then passes p itself.
    EXPECT_FLOAT_EQ(to_param_units((p->mode_flags = SCREEN_TO_NORM, p), 0, 5, 0, 10, 1, 1, 1), -1);
    EXPECT_FLOAT_EQ(to_param_units((p->mode_flags = SCREEN_CENTER_TO_NORM, p), 1, 5, 10, 0, 1, 1, 1), 0);
    // Modes 1 to 7 are tried on both channels, with a different value on each channel so that
    // mixed-up channels would show.
    for (int mode = 1; mode <= 7; mode++) {
        p->mode_flags = (uint8_t)mode;
        for (int ch = 0; ch < 2; ch++) {
            const float v = ch ? 123.0f : 77.0f;
            const float units = to_param_units(p, ch, v, 720, 486, 1.2f, 0.5f, 0.5f);
            const float back = fake_host_map(p, ch, units, 720, 486, 1.2f, 0.5f, 0.5f);
            EXPECT_NEAR(back, v, 1e-3) << "mode " << mode << " channel " << ch;
        }
    }
}

}  // namespace
