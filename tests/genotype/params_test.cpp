// Parameters and their param-info lists, widget clauses and the genotype's widget items.

#include "genotype/effect_table.h"
#include "genotype/genotype_state.h"
#include "genotype/params.h"
#include "genotype/widget_enable.h"
#include "host/globals.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using ParamsTest = GenotypeTest;

// Finds a param by a case-sensitive name match over the first nparams entries and returns nullptr
// if none matches; most tests dereference the result directly, so the name must exist in the
// definition.
param *param_of(genotype *g, const char *name)
{
    for (int i = 0; i < g->nparams; i++)
        if (std::string(g->params[i]->name) == name)
            return g->params[i];
    return nullptr;
}

// A bare number default gives a float param with only a lower bound of 0, an unset upper bound and
// slider maximum, a step of 0.001 and group 255. The default is copied into value[0], and one
// genotype holds the param.
TEST_F(ParamsTest, PlainNumberDefaults)
{
    testing::internal::CaptureStdout();
    // The read prints parameter warnings on stdout, so capturing stdout here checks that an
    // in-range default prints nothing.
    genotype *g = read("(define T (src) dest = (* src k) k = 0.5)");
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_NE(g, nullptr) << rec.all();
    param *p = param_of(g, "k");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->ptype, PTYPE_FLOAT);
    EXPECT_EQ(p->min_bound, 0.0f);
    EXPECT_EQ(p->max_bound, PARAM_UNSET);
    EXPECT_EQ(p->slider_min, 0.0f);
    EXPECT_EQ(p->slider_max, PARAM_UNSET);
    EXPECT_EQ(p->step, 0.001f);
    EXPECT_EQ(p->page, 0);
    EXPECT_EQ(p->group, 255);
    EXPECT_EQ(p->value[0], 0.5f);
    EXPECT_EQ(p->share_count, 1);
    EXPECT_EQ(out, "");

    // Outside the slider range (0 .. 5000 steps) the default is warned about on stdout.
    testing::internal::CaptureStdout();
    // With step 0.001 the slider spans 0 to 5000 steps, 0 to 5, so a default of 10 falls outside
    // it and is warned about but still accepted.
    ASSERT_NE(read("(define T (src) dest = (* src k) k = 10)"), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "***** k  Warning: default_value[0] 10 is outside slider range 0 - 5.\n");
}

// Each param gets one info-list keyword. b's slider_max of 100 yields a big slider maximum of 200,
// while a 'min *' or screen mode unbounds the lower limit as -PARAM_UNSET.
TEST_F(ParamsTest, KeywordsSetBoundsSlidersAndTypes)
{
    genotype *g = read("(define T (src) dest = (+ (* src (+ a (+ b (+ c d)))) (* e f)) "
                       "a = 0.5 (min -1 max 1) "
                       "b = 1 (slider_max 100) "
                       "c = 1 (screen) "
                       "d = 1 (id +7 percent) "
                       "e = [1 2 3] (color) "
                       "f = 2 (min * slider_range -3 4 big_slider_range -9 9 step 0.5))");
    ASSERT_NE(g, nullptr) << rec.all();
    param *a = param_of(g, "a");
    EXPECT_EQ(a->slider_min, -1.0f);
    EXPECT_EQ(a->slider_max, 1.0f);
    param *b = param_of(g, "b");
    EXPECT_EQ(b->big_slider_max, 200.0f);
    param *c = param_of(g, "c");
    // Screen mode on a single number is accepted with a message, and it still sets the screen
    // flags, the unbounded minimums and a step of 0.1.
    EXPECT_TRUE(rec.has("For c: screen modes should only be used with 2-vectors."));
    EXPECT_EQ(c->mode_flags & MODE_SCREEN_MASK, SCREEN_SCREEN);
    EXPECT_EQ(c->min_bound, -PARAM_UNSET);
    EXPECT_EQ(c->slider_min, -PARAM_UNSET);
    EXPECT_EQ(c->step, 0.1f);
    param *d = param_of(g, "d");
    // 'id +7' splits into the number 7 and the ID_PLUS flag, and 'percent' caps the maximum at
    // 100.
    EXPECT_EQ(d->param_id, 7);
    EXPECT_EQ(d->id_flags, ID_PLUS);
    EXPECT_EQ(d->max_bound, 100.0f);
    EXPECT_EQ(d->layout_flags, LAYOUT_PERCENT);
    param *e = param_of(g, "e");
    EXPECT_EQ(e->ptype, PTYPE_COLOR);
    EXPECT_EQ(e->host_param_count, 1);
    EXPECT_EQ(e->nchannels, 3);
    param *f = param_of(g, "f");
    EXPECT_EQ(f->min_bound, -PARAM_UNSET);
    EXPECT_EQ(f->slider_min, -3.0f);
    EXPECT_EQ(f->slider_max, 4.0f);
    EXPECT_EQ(f->big_slider_min, -9.0f);
    EXPECT_EQ(f->step, 0.5f);

    // Unlike b above, a screen 2-vector with slider_max 200 leaves its big slider maximum unset.
    // The angle keyword gives a dial with a -180 slider minimum and a 360 big maximum.
    genotype *h = read("(define T dest = (+ p q) p = [1 2] (screen slider_max 200) "
                       "q = [1 2] (angle))");
    ASSERT_NE(h, nullptr) << rec.all();
    EXPECT_EQ(param_of(h, "p")->big_slider_max, PARAM_UNSET);
    param *q = param_of(h, "q");
    EXPECT_EQ(q->group_flags, GROUP_ANGLE | GROUP_ANGLE_DIAL);
    EXPECT_EQ(q->slider_min, -180.0f);
    EXPECT_EQ(q->big_slider_max, 360.0f);
}

// Popup state names are kept per channel with a nullptr after each list. Three names give
// max_bound 2, the highest state index. A quoted name keeps its spaces, and underscores in a bare
// name become spaces.
TEST_F(ParamsTest, PopupStateNamesAreRegroupedPerChannel)
{
    genotype *g = read("(define T (src) dest = (* src (+ m (element_of n 1))) m = 0 (popup a \" b c\" under_score) "
                       "n = [0 0] (popup x y))");
    ASSERT_NE(g, nullptr) << rec.all();
    param *m = param_of(g, "m");
    EXPECT_EQ(m->ptype, PTYPE_POPUP);
    EXPECT_EQ(m->nstate_names, 3);
    EXPECT_EQ(m->max_bound, 2.0f);
    EXPECT_EQ(m->step, 0.01f);
    EXPECT_STREQ(m->state_names[0], "a");
    EXPECT_STREQ(m->state_names[1], " b c");
    EXPECT_STREQ(m->state_names[2], "under score");
    EXPECT_EQ(m->state_names[3], nullptr);
    param *n = param_of(g, "n");
    const char *expected[] = {"x", "y", nullptr, "x", "y", nullptr};
    for (int i = 0; i < 6; i++)
        EXPECT_STREQ(n->state_names[i], expected[i]) << i;
}

// 'page' names the next page in order, while 'column_n 3' jumps to page 3. The jump leaves
// pages[2] empty and names page 3 with a single space, so npages becomes 4. The later 'column_n 0'
// only warns that it goes backwards.
TEST_F(ParamsTest, PagesColumnsAndGroups)
{
    testing::internal::CaptureStdout();
    genotype *g = read("(define T (src) dest = (* src (+ a (+ b (+ c d)))) "
                       "a = 1 (page First group_start_open G1) "
                       "b = 1 (page Second group_end G1) "
                       "c = 1 (column_n 3) "
                       "d = 1 (column_n 0 new_column_next hr))");
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_NE(g, nullptr) << rec.all();
    EXPECT_EQ(param_of(g, "a")->page, 0);
    EXPECT_EQ(param_of(g, "b")->page, 1);
    EXPECT_EQ(param_of(g, "c")->page, 3);
    EXPECT_EQ(g->npages, 4);
    EXPECT_STREQ(g->pages[0], "First");
    EXPECT_STREQ(g->pages[1], "Second");
    EXPECT_EQ(g->pages[2], nullptr);
    EXPECT_STREQ(g->pages[3], " ");
    EXPECT_NE(out.find("Warning: T column_n of column_n goes backwards"), std::string::npos) << out;
    // While a new column is pending, the next keyword starts it.
    EXPECT_EQ(param_of(g, "d")->layout_flags, LAYOUT_NEW_COLUMN);
    ASSERT_EQ(g->ngroups, 1);
    EXPECT_STREQ(g->param_groups[0].name, "G1");
    param *a = param_of(g, "a");
    EXPECT_EQ(a->group, 0);
    EXPECT_EQ(a->group_flags & GROUP_OPEN, GROUP_OPEN);
    // The bits above LAYOUT_GROUP_START_SHIFT count the groups that this param opens, here 1. The
    // GROUP_END bits on b count the groups it closes.
    EXPECT_EQ(a->layout_flags >> LAYOUT_GROUP_START_SHIFT, 1);
    EXPECT_EQ((param_of(g, "b")->group_flags & GROUP_END_MASK) >> GROUP_END_SHIFT, 1);

    // A seventh page, and a 21st group, are refused.
    std::string seven = "(define T (src) dest = (* src (+ p1 (+ p2 (+ p3 (+ p4 (+ p5 (+ p6 p7))))))) ";
    // Seven distinct page names exceed the six-page limit, so the whole definition is refused.
    for (int i = 1; i <= 7; i++)
        seven += "p" + std::to_string(i) + " = 1 (page P" + std::to_string(i) + ") ";
    seven += ")";
    EXPECT_EQ(read(seven.c_str()), nullptr);
    EXPECT_TRUE(rec.has("too many pages (6 is max) in T: fix in genotype.h"));
    std::string groups = "(define T (src) dest = (* src k) k = 1 (";
    // Twenty-one group_start keywords on one param exceed the group table. The refusal must also
    // clear current_param_group so that the next read does not inherit an open group.
    for (int i = 0; i < 21; i++)
        groups += "group_start g" + std::to_string(i) + " ";
    groups += "))";
    EXPECT_EQ(read(groups.c_str()), nullptr);
    EXPECT_TRUE(rec.has("Too many groups in T, up MAX_PARAM_GROUP_NUMBER"));
    EXPECT_EQ(genotype_state.current_param_group, nullptr);
}

TEST_F(ParamsTest, ParamLimitAndOpacity)
{
    std::string def = "(define T (src) dest = (* src p0) ";
    // p0 through p90 make 91 params, so the read fails at p90, one past the maximum of 90.
    for (int i = 0; i <= 90; i++)
        def += "p" + std::to_string(i) + " = 1 ";
    def += ")";
    EXPECT_EQ(read(def.c_str()), nullptr);
    EXPECT_TRUE(rec.has("T.p90: too many params in this genotype (max 90)"));

    genotype *g = read("(define T (src) dest = (* src opacity) opacity = 1)");
    ASSERT_NE(g, nullptr);
    EXPECT_TRUE(g->has_opacity_param);
    // Only the lowercase name 'opacity' marks the genotype as having an opacity param.
    genotype *h = read("(define T (src) dest = (* src Opacity) Opacity = 1)");
    ASSERT_NE(h, nullptr);
    EXPECT_FALSE(h->has_opacity_param);
}

// The expected values match the default divided by res minus the default. At res 2 that is 360/2 −
// 360 = −180 and 243/2 − 243 = −121.5, and at res 1 it is 0.
TEST_F(ParamsTest, ScreenModeValues)
{
    param p;
    init_param_record(&p);
    p.ptype = PTYPE_FLOAT;
    p.nchannels = 2;
    set_param_screen_mode(&p, SCREEN_CENTER);
    p.default_value[0] = 360.0f;
    p.default_value[1] = 243.0f;
    render_env.info.res = 1;
    param_value_to_node_value(&p);
    EXPECT_EQ(p.value[0], 0.0f);
    EXPECT_EQ(p.value[1], 0.0f);
    render_env.info.res = 2;
    param_value_to_node_value(&p);
    EXPECT_EQ(p.value[0], -180.0f);
    EXPECT_EQ(p.value[1], -121.5f);
    // res is a global, so it is put back to 0 for later tests.
    render_env.info.res = 0;
    EXPECT_EQ(float_is_zero(0.0f), 1);
    EXPECT_EQ(float_is_zero(-0.0f), 1);
    EXPECT_EQ(float_is_zero(__builtin_nanf("")), 0);
}

// The clauses cover four cases: a numbered rect part with a default state, two unnumbered wipe
// parts, an unknown type, and a pointer_set 2-vector that implies a cross_circle center. d's
// unknown type takes the param name as its part, instance -1 and state 3.
TEST_F(ParamsTest, WidgetClausesAndItems)
{
    genotype *g = read("(define W (src) dest = (* src (+ (+ a b) (+ (+ c d) (element_of p 1)))) "
                       "a = 1 (widget rect.z_dist default_on 2) "
                       "b = 1 (widget wipe.wipe_percent) "
                       "c = 1 (widget wipe.other use_wenable b) "
                       "d = 1 (widget nosuch) "
                       "p = [1 2] (pointer_set))");
    ASSERT_NE(g, nullptr) << rec.all();
    widget_enable *ea = param_of(g, "a")->widget_enables;
    ASSERT_NE(ea, nullptr);
    EXPECT_STREQ(ea->widget_type, "rect");
    EXPECT_STREQ(ea->part_name, "z_dist");
    EXPECT_STREQ(ea->param_name, "a");
    EXPECT_EQ(ea->instance, 2);
    EXPECT_EQ((ea->enable_flags & ENABLE_STATE_MASK) >> ENABLE_STATE_SHIFT, 1);
    widget_enable *ed = param_of(g, "d")->widget_enables;
    EXPECT_STREQ(ed->part_name, "d");
    EXPECT_EQ(ed->instance, -1);
    EXPECT_EQ((ed->enable_flags & ENABLE_STATE_MASK) >> ENABLE_STATE_SHIFT, 3);
    widget_enable *ep = param_of(g, "p")->widget_enables;
    ASSERT_NE(ep, nullptr);
    EXPECT_STREQ(ep->widget_type, "cross_circle");
    EXPECT_STREQ(ep->part_name, "center");

    // Widgets are built per effect of the plug-in. The genotype is therefore put into gl and an
    // effect table is registered and made current before build_genotype_widgets runs.
    gl.plugin_name = "Plug";
    gl.n_effects = 1;
    gl.genotypes[0] = g;
    effect_table *t = put_effect_in_table("Plug");
    gl.effect_table = t;
    get_first_effect_from_table(t);
    rec.clear();
    // The build makes four items from five enables because b and c join one unnumbered wipe item.
    // That item is named after b, whose part wipe_percent is the wipe's naming part. The mix with
    // the numbered rect is reported but not refused.
    int n = build_genotype_widgets(g);
    EXPECT_EQ(n, 4);
    EXPECT_TRUE(g->flags_c & GFC_WIDGETS_BUILT);
    EXPECT_TRUE(rec.has("Mixing instance-number and non-numbered widgets in same plugin, part wipe_percent of "
                             "wipe has no instance (param b)"))
        << rec.all();
    EXPECT_TRUE(rec.has("Plug.W widget: No base type for nosuch\n")) << rec.all();
    // Unnumbered enables of one type join one item; the wipe is named by its alias part.
    EXPECT_STREQ(g->widgets[0].widget_type, "wipe");
    EXPECT_EQ(g->widgets[0].nenables, 2);
    EXPECT_STREQ(g->widgets[0].widget_name, "b");
    EXPECT_STREQ(g->widgets[0].enable_name, "b");
    EXPECT_STREQ(g->widgets[1].widget_type, "nosuch");
    EXPECT_STREQ(g->widgets[2].widget_type, "rect");
    EXPECT_STREQ(g->widgets[2].widget_name, "a");
    EXPECT_EQ(g->widgets[2].widget_flags, WIDGET_SHOWN | WIDGET_STATE_GIVEN);
    EXPECT_STREQ(g->widgets[3].widget_type, "cross_circle");
    EXPECT_STREQ(g->widgets[3].widget_name, "p");
    // gl is emptied before the table is freed so that no global still points at the table or at
    // this genotype.
    gl.genotypes[0] = nullptr;
    gl.effect_table = nullptr;
    free_effect_table(t);

    // An instance beyond the item table is refused at the clause.
    rec.clear();
    // Instances run from 0 to 19, so 20 drops the widget clause with a message while the
    // definition itself still reads.
    genotype *h = read("(define W (src) dest = (* src a) a = 1 (widget rect 20))");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(param_of(h, "a")->widget_enables, nullptr);
    EXPECT_TRUE(rec.has("Widget rect of W.a: instance 20 is out of range (0 to 19).")) << rec.all();
    EXPECT_STREQ(widget_base_kind("cross_circle"), "center");
    EXPECT_STREQ(widget_base_kind("timeslice"), "timeslice");
    EXPECT_EQ(widget_kind_naming_part("radius"), nullptr);
    EXPECT_TRUE(part_matches_naming_part("rotate", "angle"));
}

}  // namespace

namespace {

TEST_F(ParamsTest, WidgetsOnlyOnHostsThatShowThem)
{
    // host_id and host_api_mode are process-wide, so they are saved and restored after the loop,
    // which uses EXPECT and so never returns early.
    const int saved_id = host_context.host_id, saved_mode = host_context.host_api_mode;
    struct {
        int host, mode, supports;
    } cases[] = {
        {HOST_AFTER_EFFECTS, 1, 1}, {HOST_FINAL_CUT, 1, 0}, {HOST_COMBUSTION, 1, 0}, {HOST_FUSION, 1, 0},
        {HOST_LIBERTY, 1, 0},       {HOST_PREMIERE, 3, 0},  {HOST_PREMIERE, 1, 1},   {HOST_MOTION, 1, 1},
    };
    for (auto &c : cases) {
        host_context.host_id = c.host;
        host_context.host_api_mode = c.mode;
        EXPECT_EQ(host_supports_widgets(), c.supports) << c.host << " " << c.mode;
    }
    host_context.host_id = saved_id;
    host_context.host_api_mode = saved_mode;
}

// A shared param takes over the other effect's widget clauses, marked with that effect's bit:
// each effect of the plug-in builds only the widgets of its own clauses.
TEST_F(ParamsTest, SharedParamWidgetsFollowTheirEffect)
{
    // Both effects declare the same shared name s. Registering the plug-in's effect table is what
    // makes B use A's param object, which the ASSERT below checks.
    genotype *a = read("(define A (src) dest = (* src s) s = 1 (shared widget rect.z_dist))");
    genotype *b = read("(define B (src) dest = (+ src s) s = 1 (shared widget wipe.wipe_amount))");
    ASSERT_NE(a, nullptr) << rec.all();
    ASSERT_NE(b, nullptr) << rec.all();
    gl.plugin_name = "Plug";
    gl.n_effects = 2;
    gl.genotypes[0] = a;
    gl.genotypes[1] = b;
    effect_table *t = put_effect_in_table("Plug");
    gl.effect_table = t;
    get_first_effect_from_table(t);
    ASSERT_EQ(b->params[0], a->params[0]);

    // Even with one param between them, each effect builds only the widget from its own clause:
    // rect for A, wipe for B.
    ASSERT_EQ(build_genotype_widgets(a), 1) << rec.all();
    EXPECT_STREQ(a->widgets[0].widget_type, "rect");
    EXPECT_EQ(a->widgets[0].nenables, 1);
    ASSERT_EQ(build_genotype_widgets(b), 1) << rec.all();
    EXPECT_STREQ(b->widgets[0].widget_type, "wipe");
    EXPECT_STREQ(b->widgets[0].widget_name, "s");

    gl.genotypes[0] = gl.genotypes[1] = nullptr;
    gl.effect_table = nullptr;
    free_effect_table(t);
}

}  // namespace
