// The host parameter list that authored definitions publish.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <map>
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "host/params_setup.h"
#include "host/plugin_controls.h"
#include "runtime/registry_values.h"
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

// ---- a plug-in of several effects ---------------------------------------------------------
// Only the first effect's controls, and those shared with it, become host controls: hosts store
// projects by control index. A later effect's own control has none and keeps the value its
// definition gives; one shared by name is the first effect's control and follows the host.

class SeveralEffects : public HostTest {
protected:
    // The plug-in set up afresh under `profile`, as a host process of its own would.
    hostsim::host_sim &open(const std::string &profile, const std::vector<std::string> &definitions)
    {
        set_down();
        log_ = std::make_unique<message_recorder>();   // the set-down put the console handler back
        return set_up_plugin(profile, "Q_Two", definitions);
    }
    // An instance over an opaque grey layer (8-bit level 128, 16-bit 16384) showing effect
    // `shown` (0: a plug-in of one effect, which has no pop-up).
    void add_instance(uint32_t format, int shown = 2)
    {
        auto input = hostsim::make_layer(16, 8, format);
        const bool deep = format == PIXEL_FORMAT_ARGB64;
        for (size_t i = 0; i < input->pixels.size(); i += deep ? 2 : 1) {
            const bool alpha = (i / (deep ? 2 : 1)) % 4 == 0;
            const uint16_t v = deep ? (alpha ? 32768 : 16384) : (alpha ? 255 : 128);
            if (deep)
                std::memcpy(&input->pixels[i], &v, 2);
            else
                input->pixels[i] = (uint8_t)v;
        }
        int32_t r = -1;
        inst_ = sim_->new_instance(std::move(input), &r);
        EXPECT_EQ(r, 0);
        output_ = hostsim::make_layer(16, 8, format);
        if (!shown)
            return;
        ASSERT_STREQ(sim_->published().at(1).name, "Effect");
        sim_->value(inst_, 1).u.popup.value = shown;
    }
    // The samples (alpha, red, green, blue) of the rendered pixels when all are alike, else none.
    std::vector<int> render()
    {
        if (sim_->call(CMD_FRAME_SETUP, inst_) != 0 || sim_->call(CMD_RENDER, inst_, true, &output_->world) != 0)
            return {};
        const bool deep = output_->world.host_format == PIXEL_FORMAT_ARGB64;
        std::vector<int> all;
        for (size_t i = 0; i < output_->pixels.size(); i += deep ? 2 : 1) {
            uint16_t v = output_->pixels[i];
            if (deep)
                std::memcpy(&v, &output_->pixels[i], 2);
            all.push_back(v);
        }
        for (size_t i = 4; i < all.size(); i++)
            if (all[i] != all[i % 4])
                return {};
        all.resize(4);
        return all;
    }
    void TearDown() override
    {
        set_down();
        HostTest::TearDown();
    }
    std::unique_ptr<hostsim::layer> output_;
};

TEST_F(SeveralEffects, ALaterEffectsOwnControlKeepsItsValueAndASharedOneFollowsTheHost)
{
    const std::string first = "(define Q_One (Source) (rgba_ok) first = 0.5 dest = (* Source first))";
    const std::string own = "(define Q_Gain (Source) (rgba_ok) gain = 0.25 dest = (* Source gain))";
    const std::string shared_first =
        "(define Q_One (Source) (rgba_ok) first = 0.5 gain = 0.25 (shared) dest = (* Source (* first gain)))";
    const std::string shared = "(define Q_Gain (Source) (rgba_ok) gain = 0.25 (shared) dest = (* Source gain))";
    for (const hostsim::host_profile &profile : hostsim::host_profiles())
        for (uint32_t format : {PIXEL_FORMAT_ARGB32, PIXEL_FORMAT_ARGB64}) {
            const bool deep = format == PIXEL_FORMAT_ARGB64;
            SCOPED_TRACE(profile.name + (deep ? ", 16-bit" : ", 8-bit"));
            // A quarter of every channel, alpha too (rgba_ok); an 8-bit alpha of 255 gives 63.
            const std::vector<int> quarter = deep ? std::vector<int>{8192, 4096, 4096, 4096}
                                                  : std::vector<int>{63, 32, 32, 32};
            const std::vector<int> half = deep ? std::vector<int>{16384, 8192, 8192, 8192}
                                               : std::vector<int>{127, 64, 64, 64};

            open(profile.name, {first, own});
            add_instance(format);
            ASSERT_EQ(sim_->published().size(), 3u) << sim_->describe_published();
            EXPECT_EQ(render(), quarter);
            // Saved, loaded and set up again: still the definition's value (render-farm hosts
            // save no projects).
            if (!is_render_farm_host()) {
                ASSERT_EQ(sim_->sequence_flatten(inst_), 0);
                sim_->restore_sequence(inst_, sim_->save_sequence(inst_));
                ASSERT_EQ(sim_->sequence_resetup(inst_), 0);
                EXPECT_EQ(render(), quarter) << "set up again";
            }

            open(profile.name, {shared_first, shared});
            add_instance(format);
            ASSERT_EQ(sim_->published().size(), 4u) << sim_->describe_published();
            EXPECT_STREQ(sim_->published()[3].name, "Gain");
            EXPECT_EQ(render(), quarter) << "shared";
            sim_->value(inst_, 3).u.slider.value = 1 << 15;
            EXPECT_EQ(render(), half) << "shared, the host's control at 0.5";
        }
}

// A later effect's own control has no host control, yet its value comes from its default as a
// host control's would, through the same reading: a definition renders as effect 2 exactly as it
// does alone, whatever kind the control is, on every host and at both depths. Each definition
// makes its colour from the control, so that any difference in the value shows.
TEST_F(SeveralEffects, ALaterEffectsOwnControlsTakeTheirValuesAsTheHostWouldGiveThem)
{
    struct kind_case {
        const char *kind;
        const char *control;   // the control c
        const char *colour;    // a colour made from c
    };
    // Points on the 16 x 8 layer: x, y in layer pixels, or normalised, from element 0 and 1.
    const char *pixels = "(v3 (* (element_of c 0) 0.1) (* (element_of c 1) 0.1) 0.5)";
    const char *around = "(v3 (+ 0.5 (* (element_of c 0) 0.1)) (+ 0.5 (* (element_of c 1) 0.1)) 0.5)";
    const char *unit = "(v3 (+ 0.5 (* (element_of c 0) 0.5)) (+ 0.5 (* (element_of c 1) 0.5)) 0.5)";
    const kind_case kinds[] = {
        {"plain", "c = 0.3", "c"},
        {"percent", "c = 25 (percent)", "c"},                        // 0.25
        {"angle", "c = 30 (angle)", "(+ 0.5 (* c 0.01))"},           // negated
        {"angle_no_dial", "c = 30 (angle_no_dial)", "(+ 0.5 (* c 0.01))"},
        {"int", "c = 3.6 (int)", "(* c 0.1)"},                       // rounded to 4
        {"popup", "c = 1.6 (popup A B C)", "(* c 0.3)"},             // item 3, from 0: 2
        {"boolean", "c = 0.5 (boolean)", "(+ 0.2 (* c 0.5))"},       // off
        {"color", "c = [0.3 0.6 0.9] (color)", "c"},                 // in 1/255 steps
        {"lens_flare_names", "c = 1.6 (lens_flare_names)", "(* c 0.2)"},
        {"glare_names", "c = 0.7 (glare_names)", "(* c 0.2)"},
        {"screen", "c = [300 100] (screen)", pixels},
        {"pointer_set", "c = [300 100] (screen pointer_set)", pixels},
        {"widget point", "c = [300 100] (screen widget center_radius.center)", pixels},
        {"screen_center", "c = [60 -40] (screen_center)", around},
        {"screen_center0", "c = [2 3] (screen_center0)", around},
        {"normalize", "c = [450 300] (normalize)", unit},
        {"normalize_scale", "c = [0.2 0.1] (normalize_scale 1 min -10)", unit},
        {"screen_to_norm", "c = [4 2] (screen_to_norm)", around},
        {"screen_center_to_norm", "c = [2 1] (screen_center_to_norm)", around},
        {"vector", "c = [0.1 0.2 0.3]", "c"},
        {"percent vector", "c = [10 20 30] (percent)", "c"},
        {"int vector", "c = [1.6 2.4] (int)", pixels},
    };
    // The library pop-ups list the shipped libraries, for this test only.
    struct light_libraries {
        std::vector<std::string> copied;
        light_libraries()
        {
            for (const char *f : {"q_lensflares.text", "q_glares.text"}) {
                copied.push_back(host_test_config_dir() + "/" + f);
                std::filesystem::copy_file(std::string(CORVID_SOURCE_DATA_DIR) + "/" + f, copied.back(),
                                           std::filesystem::copy_options::overwrite_existing);
            }
        }
        ~light_libraries()
        {
            for (const std::string &f : copied)
                std::filesystem::remove(f);
        }
    } libraries;
    const std::string plain = "(define Q_Plain (Source) (rgba_ok) k = 0.5 dest = (* Source k))";
    for (const hostsim::host_profile &profile : hostsim::host_profiles())
        for (uint32_t format : {PIXEL_FORMAT_ARGB32, PIXEL_FORMAT_ARGB64})
            for (const kind_case &k : kinds) {
                const bool deep = format == PIXEL_FORMAT_ARGB64;
                SCOPED_TRACE(profile.name + (deep ? ", 16-bit, " : ", 8-bit, ") + k.kind);
                const std::string definition = std::string("(define Q_Kind (Source) ") + k.control +
                                               " dest = (v3_to_v4 " + k.colour + " 1))";
                open(profile.name, {definition});
                add_instance(format, 0);
                const std::vector<int> alone = render();
                ASSERT_EQ(alone.size(), 4u);
                open(profile.name, {plain, definition});
                add_instance(format);
                EXPECT_EQ(render(), alone);
            }
}

// A check box is checked or not: a default whose whole part is not 0 is published checked, as 1,
// however large or negative, and the expression receives 1; one whose whole part is 0 is published
// unchecked and gives 0. A hold-level box likewise, a later effect's own box, and a box a host
// gives no control (the borders' box and the hold-level button on final_cut) give the same.
// Red is 0.25 + b / 4, so a 2, a -1 or a fraction that got through would show.
TEST_F(SeveralEffects, ACheckBoxDefaultIsPublishedAndReadAsZeroOrOne)
{
    const struct {
        const char *value;
        int on;
    } defaults[] = {{"0", 0},  {"0.5", 0}, {"0.99", 0}, {"-0.5", 0}, {"1", 1},
                    {"1.5", 1}, {"2", 1},   {"-1", 1},   {"1e9", 1}};
    const struct {
        const char *profile;
        const char *name;
        const char *kind;
        bool published;
    } boxes[] = {
        {"after_effects", "b", "boolean", true},
        {"after_effects", "b", "set_hold_level", true},
        {"final_cut", "expand_borders", "boolean", false},
        {"final_cut", "b", "set_hold_level", false},
    };
    const std::string plain = "(define Q_Plain (Source) (rgba_ok) k = 0.5 dest = (* Source k))";
    auto red = [](const std::string &b) { return "(v3_to_v4 (v3 (+ 0.25 (* " + b + " 0.25)) 0 0) 1)"; };
    std::vector<int> expected[2];
    for (int on : {0, 1}) {
        open("after_effects", {"(define Q_Ref (Source) dest = " + red(std::to_string(on)) + ")"});
        add_instance(PIXEL_FORMAT_ARGB32, 0);
        expected[on] = render();
        ASSERT_EQ(expected[on].size(), 4u);
    }
    ASSERT_NE(expected[0], expected[1]);
    for (const auto &box : boxes)
        for (const auto &d : defaults) {
            SCOPED_TRACE(std::string(box.profile) + " " + box.name + " " + box.kind + " " + d.value);
            const std::string definition = std::string("(define Q_Box (Source) ") + box.name + " = " + d.value +
                                           " (" + box.kind + ") dest = " + red(box.name) + ")";
            open(box.profile, {definition});
            ASSERT_EQ(sim_->published().size(), box.published ? 2u : 1u) << sim_->describe_published();
            if (box.published) {
                const param_def &control = sim_->published()[1];
                EXPECT_EQ(control.param_type, PARAM_CHECKBOX);
                EXPECT_EQ(control.u.checkbox.value, d.on);
                EXPECT_EQ(control.u.checkbox.default_value, d.on);
            }
            add_instance(PIXEL_FORMAT_ARGB32, 0);
            EXPECT_EQ(render(), expected[d.on]);
            open(box.profile, {plain, definition});
            add_instance(PIXEL_FORMAT_ARGB32);
            EXPECT_EQ(render(), expected[d.on]) << "a later effect's own box";
        }
}

// The rows (index, type, id, name) are those these hosts were given before a later effect's own
// controls kept their values: that change must not move a control, its index or its id. The
// later effect's own controls (gain, offset, spot, size) add none; level is shared.
TEST_F(SeveralEffects, TheHostListIsTheFirstEffectsControlsOnEveryHost)
{
    const std::string first = R"((define Q_Rich_One (Source) (rgba_ok)
  first = 0.5
  centre = [360 243] (screen widget center_radius.center)
  radius = 0.3 (widget center_radius.radius)
  tint = [1 0.5 0.2] (color)
  mode = 1 (popup Soft Hard)
  level = 0.5 (shared)
  soft_borders = 1 (boolean)
  k = (+ first (+ radius (+ mode (+ level (+ soft_borders (element_of centre 0))))))
  dest = (* Source (* k (element_of tint 0)))))";
    const std::string second = R"((define Q_Rich_Two (Source) (rgba_ok)
  gain = 0.25
  level = 0.5 (shared)
  offset = [0.1 0.2]
  spot = [100 100] (screen widget center_radius.center)
  size = 0.2 (widget center_radius.radius)
  k = (+ gain (+ level (+ size (+ (element_of offset 0) (element_of spot 0)))))
  dest = (* Source k)))";
    struct host_list {
        std::vector<std::string> profiles;
        std::vector<std::string> rows;
    };
    const host_list lists[] = {
        // Hosts that draw widgets get a "Show" box for each.
        {{"after_effects", "after_effects_12_10", "after_effects_no_path_data", "after_effects_no_suites", "premiere",
          "media_100", "quantel", "quantel_render", "motion", "pie_fx", "other"},
         {R"(0 layer id=0 "")", R"(1 popup id=1 "Effect")", R"(2 slider id=50 "First")",
          R"(3 point id=51 "Centre XY")", R"(4 checkbox id=200 "Show Centre")", R"(5 slider id=52 "Radius")",
          R"(6 color id=53 "Tint")", R"(7 popup id=54 "Mode")", R"(8 slider id=55 "Level")",
          R"(9 checkbox id=56 "Soft Borders")"}},
        {{"combustion", "combustion_render", "combustion_by_suite", "combustion_by_probe", "premiere_12_5"},
         {R"(0 layer id=0 "")", R"(1 popup id=1 "Effect")", R"(2 slider id=50 "First")",
          R"(3 point id=51 "Centre XY")", R"(4 slider id=52 "Radius")", R"(5 color id=53 "Tint")",
          R"(6 popup id=54 "Mode")", R"(7 slider id=55 "Level")", R"(8 checkbox id=56 "Soft Borders")"}},
        // These hosts get no control for soft_borders either.
        {{"final_cut", "fusion", "fusion_render"},
         {R"(0 layer id=0 "")", R"(1 popup id=1 "Effect")", R"(2 slider id=50 "First")",
          R"(3 point id=51 "Centre XY")", R"(4 slider id=52 "Radius")", R"(5 color id=53 "Tint")",
          R"(6 popup id=54 "Mode")", R"(7 slider id=55 "Level")"}},
    };
    size_t hosts = 0;
    for (const host_list &list : lists)
        for (const std::string &profile : list.profiles) {
            std::vector<std::string> rows;
            std::istringstream lines(open(profile, {first, second}).describe_published());
            for (std::string line; std::getline(lines, line);) {
                const size_t name = line.find('"');
                rows.push_back(name == std::string::npos ? line : line.substr(0, line.find('"', name + 1) + 1));
            }
            EXPECT_EQ(rows, list.rows) << profile;
            hosts++;
        }
    EXPECT_EQ(hosts, hostsim::host_profiles().size()) << "a host profile has no list here";
}

// The listing gives the plug-in's inputs with the layer control of each, every effect's forms by
// the inputs they take, and after each frame set-up the choice the inputs made: the item asked
// for when one of its forms takes the inputs present, else none, with the effect rendered in its
// place. It also says whose definition gives a control's default: a later effect's control
// sharing a name held by another later effect takes the holder's, shown as its host control.
TEST_F(SeveralEffects, TheListingGivesTheInputsTheFormsAndTheChoiceTheInputsMade)
{
    const std::vector<std::string> definitions = {
        "(define Q_Red (Source) (rgba_ok) dest = (v4 1 0 0 1))",
        "(define Q_V (Source) (rgba_ok) levels = 3.6 (int) gain = 0.5 (shared) dest = (* Source (+ gain levels)))",
        "(define Q_V (Source Matte) (rgba_ok) levels = 3.6 (int) gain = 0.5 (shared) dest = (* Matte (+ gain levels)))",
        "(define Q_Two (Source Matte Other) (rgba_ok) gain = 0.25 (shared) dest = (* Other gain))"};
    for (const hostsim::host_profile &profile : hostsim::host_profiles()) {
        SCOPED_TRACE(profile.name);
        hostsim::host_sim &sim = open(profile.name, definitions);
        const host_handle global = sim.make_in_data(-1).global_data;
        const plugin_controls *pc = get_plugin_controls(global);
        ASSERT_NE(pc, nullptr);
        ASSERT_EQ(pc->n_inputs, 3);
        std::vector<std::string> inputs;
        for (int i = 0; i < pc->n_inputs; i++)
            inputs.push_back(std::string(pc->input_names[i]) + "@" + std::to_string(pc->input_host_index[i]));
        EXPECT_EQ(inputs, (std::vector<std::string>{"Source@0", "Matte@1", "Other@2"}));
        EXPECT_EQ(sim.published().at(1).param_type, PARAM_LAYER);
        EXPECT_EQ(pc->popup_index, 3);
        std::vector<std::string> forms;
        for (int f = 0; f < pc->n_forms; f++)
            forms.push_back(std::to_string(pc->forms[f].effect) + ":" + std::to_string(pc->forms[f].input_mask));
        std::sort(forms.begin(), forms.end());
        EXPECT_EQ(forms, (std::vector<std::string>{"1:1", "2:1", "2:3", "3:7"}));
        EXPECT_EQ(pc->last_choice.made, 0);
        std::map<std::string, const effect_control_entry *> by;
        for (int i = 0; i < pc->n_controls; i++)
            by[std::to_string(pc->controls[i].effect) + pc->controls[i].name] = &pc->controls[i];
        ASSERT_TRUE(by.count("2levels") && by.count("2gain") && by.count("3gain"));
        EXPECT_EQ(by["2levels"]->value_effect, 2);
        EXPECT_EQ(by["2levels"]->control.param_type, PARAM_SLIDER_FIXED);
        EXPECT_TRUE(by["2levels"]->is_integer);
        EXPECT_EQ(std::floor(by["2levels"]->control.u.slider.value / 65536.0 + 0.5), 4.0);
        EXPECT_EQ(by["3gain"]->value_effect, 2);
        EXPECT_EQ(by["3gain"]->control.u.slider.value, 32768);

        int32_t r = -1;
        const int inst = sim.new_instance(hostsim::make_layer(16, 8, PIXEL_FORMAT_ARGB32), &r);
        ASSERT_EQ(r, 0);
        auto picture = hostsim::make_layer(16, 8, PIXEL_FORMAT_ARGB32);
        const struct {
            int item;
            std::vector<int> connected;  // host controls given a picture
            int chosen, rendered;
        } frames[] = {
            {2, {}, 2, 2}, {2, {1}, 2, 2}, {3, {1}, 0, 2}, {3, {1, 2}, 3, 3}, {1, {1}, 0, 3}, {1, {}, 1, 1},
        };
        for (const auto &f : frames) {
            SCOPED_TRACE("item " + std::to_string(f.item) + " with " + std::to_string(f.connected.size()));
            hostsim::instance &ins = sim.inst(inst);
            ins.clips.clear();
            for (int index : {1, 2})
                ins.values[(size_t)index].u.layer.world = layer_world{};
            for (int index : f.connected) {
                ins.clips[index].push_back(hostsim::make_layer(16, 8, PIXEL_FORMAT_ARGB32));
                ins.values[(size_t)index].u.layer.world = ins.clips[index].back()->world;
            }
            sim.value(inst, 3).u.popup.value = f.item;
            ASSERT_EQ(sim.call(CMD_FRAME_SETUP, inst), 0);
            pc = get_plugin_controls(global);
            ASSERT_NE(pc, nullptr);
            EXPECT_EQ(pc->last_choice.made, 1);
            EXPECT_EQ(pc->last_choice.asked, f.item);
            EXPECT_EQ(pc->last_choice.chosen, f.chosen);
            EXPECT_EQ(pc->last_choice.rendered, f.rendered);
            unsigned present = 1;
            for (int index : f.connected)
                present |= 1u << index;
            EXPECT_EQ(pc->last_choice.present, present);
        }
        sim.sequence_setdown(inst);
    }
}

// The engine's listing of each effect's controls names, for every control it lists, the host
// control that carries it on every host: the one of that name, shared controls the same one
// under each effect, and none for a later effect's own controls or those a host gets none for.
TEST_F(SeveralEffects, EachEffectsControlsAreListedWithTheHostControlTheyRead)
{
    const std::string first = R"((define Q_Rich_One (Source) (rgba_ok)
  first = 0.5
  centre = [360 243] (screen widget center_radius.center)
  radius = 0.3 (widget center_radius.radius)
  tint = [1 0.5 0.2] (color)
  mode = 1 (popup Soft Hard)
  turns = [2 3] (int)
  level = 0.5 (shared)
  soft_borders = 1 (boolean)
  k = (+ first (+ radius (+ mode (+ level (+ soft_borders (+ (element_of turns 0) (element_of centre 0)))))))
  dest = (* Source (* k (element_of tint 0)))))";
    const std::string second = R"((define Q_Rich_Two (Source) (rgba_ok)
  gain = 0.25
  level = 0.5 (shared)
  offset = [0.1 0.2]
  k = (+ gain (+ level (element_of offset 0)))
  dest = (* Source k)))";
    for (const hostsim::host_profile &profile : hostsim::host_profiles()) {
        SCOPED_TRACE(profile.name);
        hostsim::host_sim &sim = open(profile.name, {first, second});
        const plugin_controls *pc = get_plugin_controls(sim.make_in_data(-1).global_data);
        ASSERT_NE(pc, nullptr);
        ASSERT_EQ(pc->n_effects, 2);
        EXPECT_STREQ(pc->effect_names[0], "Q Rich One");
        EXPECT_STREQ(pc->effect_names[1], "Q Rich Two");
        EXPECT_EQ(pc->popup_index, 1);
        const auto &list = sim.published();
        std::vector<std::string> rows;
        std::vector<bool> read(list.size());
        for (int i = 0; i < pc->n_controls; i++) {
            const effect_control_entry &c = pc->controls[i];
            rows.push_back(std::to_string(c.effect) + " " + c.control_name + "=" + c.value_text +
                           (c.is_integer ? " int" : "") + (c.host_index < 0 ? " none" : ""));
            if (c.host_index < 0)
                continue;
            ASSERT_LT((size_t)c.host_index, list.size());
            EXPECT_STREQ(list[(size_t)c.host_index].name, c.control_name);
            read[(size_t)c.host_index] = true;
        }
        const bool no_borders = profile.name == "final_cut" || profile.name.compare(0, 6, "fusion") == 0;
        const std::vector<std::string> want = {"1 First=0.5",
                                               "1 Centre XY=[360 243]",
                                               "1 Radius=0.3",
                                               "1 Tint=[1 0.5 0.2]",
                                               "1 Mode=1",
                                               "1 Turns X=[2 3] int",
                                               "1 Turns Y=[2 3] int",
                                               "1 Level=0.5",
                                               no_borders ? "1 Soft Borders=1 none" : "1 Soft Borders=1",
                                               "2 Gain=0.25 none",
                                               "2 Level=0.5",
                                               "2 Offset X=[0.1 0.2] none",
                                               "2 Offset Y=[0.1 0.2] none"};
        EXPECT_EQ(rows, want);
        // Every published control is the input, the pop-up, a widget's box, or read by a control.
        for (size_t i = 2; i < list.size(); i++)
            EXPECT_TRUE(read[i] || std::string(list[i].name).compare(0, 5, "Show ") == 0) << list[i].name;
        const auto level = [&](int effect) {
            for (int i = 0; i < pc->n_controls; i++)
                if (pc->controls[i].effect == effect && std::strcmp(pc->controls[i].name, "level") == 0)
                    return pc->controls[i].host_index;
            return -2;
        };
        EXPECT_GT(level(1), 0);
        EXPECT_EQ(level(1), level(2));
    }
}

// Only a global set-up's own handle, until its set-down, is looked into.
TEST_F(SeveralEffects, OnlyALiveSetUpsHandleIsListed)
{
    hostsim::host_sim &sim = open("after_effects", {"(define Q_A (Source) a = 1 dest = (* Source a))"});
    const host_handle global = sim.make_in_data(-1).global_data;
    ASSERT_NE(get_plugin_controls(global), nullptr);
    EXPECT_EQ(get_plugin_controls(global)->popup_index, -1);
    EXPECT_STREQ(get_plugin_controls(global)->effect_names[0], "Q A");
    EXPECT_EQ(get_plugin_controls(nullptr), nullptr);
    // A handle of the host that no set-up made, holding a pointer to too small a block.
    host_handle other = sim.new_handle(4);
    EXPECT_EQ(get_plugin_controls(other), nullptr);
    sim.dispose_handle(other);
    int32_t r = -1;
    inst_ = sim.new_instance(nullptr, &r);
    ASSERT_EQ(r, 0);
    EXPECT_EQ(get_plugin_controls(sim.inst(inst_).sequence_data), nullptr);
    sim.sequence_setdown(inst_);
    inst_ = -1;
    sim.global_setdown();
    EXPECT_EQ(get_plugin_controls(global), nullptr);
    sim_.reset();
}

}  // namespace
