// The host parameter list that authored definitions publish.
#include <fstream>

#include "host/params_setup.h"
#include "support/host_fixture.h"

namespace {

struct expected_control {
    int32_t type;
    int32_t id;
    const char *name;
    int32_t ui_flags;
    int32_t flags;
    int32_t value;       // slider/angle/checkbox/popup value, point x
    int32_t extra[5];    // slider: valid min, valid max, slider min, slider max, precision;
                         // point: y; popup: choices
};

class Params : public HostTest {
protected:
    int32_t publish(const std::string &profile, const std::string &definition, const std::string &name = "Q_Test")
    {
        set_plugin_definitions(name, {definition});
        auto &sim = make_sim(profile);
        EXPECT_EQ(sim.global_setup(), 0);
        return sim.params_setup();
    }
    void expect_list(const std::vector<expected_control> &want)
    {
        const auto &got = sim_->published();
        ASSERT_EQ(got.size(), want.size() + 1) << sim_->describe_published();
        EXPECT_EQ(sim_->last_out().num_params, (int)got.size());
        for (size_t i = 0; i < want.size(); i++) {
            const param_def &d = got[i + 1];
            const expected_control &w = want[i];
            SCOPED_TRACE(std::string("control ") + std::to_string(i + 1) + " " + w.name);
            EXPECT_EQ(d.param_type, w.type);
            EXPECT_EQ(d.id, w.id);
            EXPECT_STREQ(d.name, w.name);
            EXPECT_EQ(d.ui_flags, w.ui_flags);
            EXPECT_EQ(d.flags, w.flags);
            switch (d.param_type) {
            case PARAM_SLIDER_FIXED:
                EXPECT_EQ(d.u.slider.value, w.value);
                EXPECT_EQ(d.u.slider.default_value, w.value);
                EXPECT_EQ(d.u.slider.valid_min, w.extra[0]);
                EXPECT_EQ(d.u.slider.valid_max, w.extra[1]);
                EXPECT_EQ(d.u.slider.slider_min, w.extra[2]);
                EXPECT_EQ(d.u.slider.slider_max, w.extra[3]);
                EXPECT_EQ(d.u.slider.precision, w.extra[4]);
                break;
            case PARAM_ANGLE:
                EXPECT_EQ(d.u.angle.value, w.value);
                break;
            case PARAM_CHECKBOX:
                EXPECT_EQ(d.u.checkbox.value, w.value);
                break;
            case PARAM_POPUP:
                EXPECT_EQ(d.u.popup.value, w.value);
                EXPECT_EQ(d.u.popup.num_choices, w.extra[0]);
                break;
            case PARAM_POINT:
                EXPECT_EQ(d.u.point.x_default, w.value);
                EXPECT_EQ(d.u.point.y_default, w.extra[0]);
                EXPECT_EQ(d.u.point.x_value, w.value);
                break;
            default:
                break;
            }
        }
    }
    void TearDown() override
    {
        if (sim_)
            sim_->global_setdown();
        HostTest::TearDown();
    }
};

const char *basic_definition = R"((define Q_Test (Source)
  amount = 0.5
  center = [360 243] (screen)
  tint = [1 0.5 0] (color)
  mode = 1 (popup One Two Three)
  flip = 0 (boolean)
  spin = 30 (angle)
  dest = (* Source amount)))";

TEST_F(Params, EveryKindOfControl)
{
    ASSERT_EQ(publish("after_effects", basic_definition), 0);
    expect_list({
        {PARAM_SLIDER_FIXED, 50, "Amount", 0, 0, 32768, {0, 3276800, 0, 327680, 3}},
        {PARAM_POINT, 51, "Center XY", 0, 0, 3276800, {3276800}},   // 50 % and 50 %
        {PARAM_COLOR, 52, "Tint", 0, 0, 0, {}},
        {PARAM_POPUP, 53, "Mode", 0, 0, 2, {3}},
        {PARAM_CHECKBOX, 54, "Flip", 0, 0, 0, {}},
        {PARAM_SLIDER_FIXED, 55, "Spin", 0, 0, 30 * 65536, {-327680000, 327680000, -180 * 65536, 180 * 65536, 2}},
    });
    const param_def &tint = sim_->published()[3];
    EXPECT_EQ(tint.u.color.value.alpha, 255);
    EXPECT_EQ(tint.u.color.value.red, 255);     // 1.0 x 255.99
    EXPECT_EQ(tint.u.color.value.green, 127);   // 0.5 x 255.99
    EXPECT_EQ(tint.u.color.value.blue, 0);
    EXPECT_STREQ(sim_->published()[4].u.popup.names, "One|Two|Three");
    Globals *g = get_globals(&sim_->last_in(), 1);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->first_layer_param_index, 1);
    EXPECT_EQ(g->popup_param_index, 1);
    EXPECT_EQ(g->first_effect_param_index, 1);
}

const char *grouped_definition = R"((define Q_Groups (Source)
  size = 10 (slider_range 0 100 group_start Shape)
  soft = 0.25 (percent group_end Shape)
  level = 3 (int min 0 max 10 hr)
  fixed = 1 (id 80)
  after = 2
  rel = 4 (id +5)
  ins = 5 (id_insert 120)
  last = 6 (slider_max 10)
  center = [100 50] (screen_center widget center_radius.center)
  radius = 40 (slider_max 100 widget center_radius.radius)
  a1 = (+ size soft) a2 = (+ level fixed) a3 = (+ after rel) a4 = (+ ins last)
  a5 = (+ radius (element_of center 0))
  dest = (* Source (+ (+ a1 a2) (+ (+ a3 a4) a5)))))";

TEST_F(Params, GroupsSeparatorsPresetIdsAndWidgetShowBoxes)
{
    ASSERT_EQ(publish("after_effects", grouped_definition, "Q_Groups"), 0);
    expect_list({
        {PARAM_GROUP_START, 250, "Shape", 0, PARAM_FLAG_START_COLLAPSED, 0, {}},
        {PARAM_SLIDER_FIXED, 50, "Size", 0, 0, 10 * 65536, {0, 1000 * 65536, 0, 100 * 65536, 2}},
        {PARAM_SLIDER_FIXED, 51, "Soft", 0, 0, 16384, {0, 100 * 65536, 0, 100 * 65536, 2}},
        {PARAM_GROUP_END, 251, "", 0, 0, 0, {}},
        {PARAM_SLIDER_FIXED, 52, "Level", PARAM_UI_SEPARATOR_ABOVE, 0, 3 * 65536, {0, 10 * 65536, 0, 10 * 65536, 0}},
        {PARAM_SLIDER_FIXED, 80, "Fixed", 0, 0, 65536, {0, 3276800, 0, 327680, 3}},      // absolute id
        {PARAM_SLIDER_FIXED, 81, "After", 0, 0, 2 * 65536, {0, 3276800, 0, 327680, 3}},
        {PARAM_SLIDER_FIXED, 87, "Rel", 0, 0, 4 * 65536, {0, 3276800, 0, 327680, 3}},    // 82 + 5
        {PARAM_SLIDER_FIXED, 120, "Ins", 0, 0, 5 * 65536, {0, 3276800, 0, 327680, 3}},  // inserted
        {PARAM_SLIDER_FIXED, 88, "Last", 0, 0, 6 * 65536, {0, 6553600, 0, 655360, 3}},   // back to 88
        {PARAM_POINT, 89, "Center XY", 0, 0, 4187022, {2602561}},
        {PARAM_CHECKBOX, 200, "Show Center", 0, PARAM_FLAG_SUPERVISE | PARAM_FLAG_CANNOT_TIME_VARY, 1, {}},
        {PARAM_SLIDER_FIXED, 90, "Radius", 0, 0, 40 * 65536, {0, 1000 * 65536, 0, 100 * 65536, 2}},
    });
    EXPECT_EQ(sim_->published()[3].u.slider.display_flags, SLIDER_DISPLAY_PERCENT);
    EXPECT_EQ(sim_->ui_registrations(), 1);   // widgets: the composition and layer windows' events
}

TEST_F(Params, HostsWithoutGroupsOrWidgets)
{
    // Final Cut Pro: no groups, no widget boxes, no control for the border parameter.
    const std::string definition = R"((define Q_Borders (Source)
  expand_borders = 1 (boolean)
  size = 10 (slider_range 0 100 group_start Shape group_end Shape hr)
  center = [100 50] (screen widget center_radius.center)
  dest = (* Source (+ size (+ expand_borders (element_of center 0))))))";
    ASSERT_EQ(publish("final_cut", definition, "Q_Borders"), 0);
    expect_list({
        {PARAM_SLIDER_FIXED, 50, "Size", 0, 0, 10 * 65536, {0, 1000 * 65536, 0, 100 * 65536, 2}},
        {PARAM_POINT, 51, "Center XY", 0, 0, 910222, {5879361}},
    });
    EXPECT_EQ(sim_->ui_registrations(), 0);
}

TEST_F(Params, AnglesAsDialsOnDigitalFusion)
{
    const std::string definition = R"((define Q_Dial (Source)
  spin = 30 (angle)
  flat = 10 (angle_no_dial)
  dest = (* Source (+ spin flat))))";
    ASSERT_EQ(publish("fusion", definition, "Q_Dial"), 0);
    ASSERT_EQ(sim_->published().size(), 3u) << sim_->describe_published();
    const param_def &dial = sim_->published()[1];
    EXPECT_EQ(dial.param_type, PARAM_ANGLE);
    EXPECT_EQ(dial.id, 50);
    EXPECT_EQ(dial.flags, PARAM_FLAG_START_COLLAPSED);
    EXPECT_EQ(dial.u.angle.value, (90 + 30) * 65536);   // the offset of this host's angles
    const param_def &slider = sim_->published()[2];
    EXPECT_EQ(slider.param_type, PARAM_SLIDER_FIXED);
    EXPECT_EQ(slider.id, 51);
    EXPECT_EQ(slider.u.slider.value, -10 * 65536);      // slider defaults take this host's angle sign
}

TEST_F(Params, RefusedControlStopsTheSetUp)
{
    set_plugin_definitions("Q_Test", {basic_definition});
    auto &sim = make_sim();
    ASSERT_EQ(sim.global_setup(), 0);
    sim.refuse_add_param_at(3, HOST_ERR_OUT_OF_MEMORY);
    EXPECT_EQ(sim.params_setup(), HOST_ERR_OUT_OF_MEMORY);
    EXPECT_EQ(sim.published().size(), 3u);
    EXPECT_EQ(sim.last_out().num_params, 3);
}

TEST_F(Params, ControlNameStyle)
{
    struct row {
        const char *in, *out;
    };
    const row rows[] = {
        {"center", "Center"},  {"glow_radius", "Glow Radius"}, {"x__y", "X  Y"},
        {"rgb-mix", "Rgb-Mix"}, {"a1b", "A1b"},                {"trail_ ", "Trail"},
        {"(bad)", "(Bad)"},    {"tab\there", "TabHere"},
    };
    for (const row &r : rows)
        EXPECT_EQ(control_name_style(r.in), r.out) << r.in;
}

}  // namespace

namespace {

class CustomPlugins : public HostTest {
protected:
    void TearDown() override
    {
        for (auto &s : sims_)
            s->global_setdown();
        sims_.clear();
        HostTest::TearDown();
    }
    // Sets up one custom plug-in of that descriptor name; returns the params set-up's result.
    int32_t add(const std::string &name)
    {
        plugins_.push_back(hostsim::make_plugin(name, {}, 2.09f, true));
        sims_.push_back(std::make_unique<hostsim::host_sim>(*hostsim::find_profile("after_effects"),
                                                            quorvane_main, quorvane_version));
        hostsim::host_sim &sim = *sims_.back();
        sim.set_descriptor(plugins_.back()->desc);
        EXPECT_EQ(sim.global_setup(), 0);
        EXPECT_EQ(sim.last_out().my_version, 1u);
        return sim.params_setup();
    }
    Globals *record(size_t i)
    {
        in_data in = sims_[i]->make_in_data(-1);
        return get_globals(&in, 1);
    }
    std::vector<std::unique_ptr<hostsim::plugin>> plugins_;
    std::vector<std::unique_ptr<hostsim::host_sim>> sims_;
};

TEST_F(CustomPlugins, TemplatePluginsTakeTheCustomEffectsInTurn)
{
    ASSERT_EQ(add(CUSTOM_TEMPLATE_PLUGIN_NAME), 0);
    ASSERT_EQ(add(CUSTOM_TEMPLATE_PLUGIN_NAME), 0);
    EXPECT_STREQ(record(0)->genotypes[0]->name, "Custom One");
    EXPECT_STREQ(record(1)->genotypes[0]->name, "Custom Two");
    EXPECT_NE(record(0)->state_flags & STATE_CUSTOM, 0);
    EXPECT_STREQ(record(0)->doc_text, "Custom Plug-in (no documentation)");
    ASSERT_EQ(sims_[0]->published().size(), 2u);
    EXPECT_STREQ(sims_[0]->published()[1].name, "Gain");
    EXPECT_EQ(sims_[1]->published().size(), 1u);

    // Once taken by index, a plug-in that names its effect is refused.
    EXPECT_EQ(add("Custom_One"), HOST_ERR_BAD_CALLBACK_PARAM);
    EXPECT_TRUE(log_->saw(8, "Can't mix reading custom plugins by index (2) and by name (Custom_One).\n"
                             "Make sure all your customs have been properly configured."));
}

TEST_F(CustomPlugins, NamedCustomPlugin)
{
    ASSERT_EQ(add("Custom_One"), 0);
    EXPECT_STREQ(record(0)->genotypes[0]->name, "Custom One");
    EXPECT_EQ(record(0)->n_effects, 1);
    ASSERT_EQ(sims_[0]->published().size(), 2u);
    EXPECT_EQ(sims_[0]->published()[1].u.slider.value, 2 * 65536);
    EXPECT_EQ(add(CUSTOM_TEMPLATE_PLUGIN_NAME), HOST_ERR_BAD_CALLBACK_PARAM);
}

TEST_F(Params, EffectVariantsAndTheEffectPopup)
{
    // Two variants of one effect that differ by their inputs: an extra layer, no pop-up.
    set_plugin_definitions("Q_Matte", {"(define Q_Matte (Source) amount = 0.5 dest = (* Source amount))",
                                       "(define Q_Matte (Source Matte) amount = 0.5 dest = (* Matte amount))"});
    auto &sim = make_sim();
    ASSERT_EQ(sim.global_setup(), 0);
    ASSERT_EQ(sim.params_setup(), 0);
    ASSERT_EQ(sim.published().size(), 3u) << sim.describe_published();
    EXPECT_EQ(sim.published()[1].param_type, PARAM_LAYER);
    EXPECT_EQ(sim.published()[1].id, 1);
    EXPECT_EQ(sim.published()[2].id, 50);
    Globals *g = get_globals(&sim.last_in(), 1);
    EXPECT_EQ(g->first_layer_param_index, 1);
    EXPECT_EQ(g->popup_param_index, 2);
    EXPECT_EQ(g->first_effect_param_index, 2);
    sim.global_setdown();

    // Two effects of one input: the pop-up chooses between them.
    reset_host_state();
    set_plugin_definitions("Q_Looks", {"(define Soft_Look (Source) amount = 0.5 dest = (* Source amount))",
                                       "(define Hard_Look (Source) amount = 0.5 dest = (* Source amount))"});
    auto &sim2 = make_sim();
    ASSERT_EQ(sim2.global_setup(), 0);
    ASSERT_EQ(sim2.params_setup(), 0);
    ASSERT_EQ(sim2.published().size(), 3u) << sim2.describe_published();
    EXPECT_EQ(sim2.published()[1].param_type, PARAM_POPUP);
    EXPECT_EQ(sim2.published()[1].id, 1);
    EXPECT_EQ(sim2.published()[1].u.popup.num_choices, 2);
    g = get_globals(&sim2.last_in(), 1);
    EXPECT_EQ(g->popup_param_index, 1);
    EXPECT_EQ(g->first_effect_param_index, 2);
}

}  // namespace
