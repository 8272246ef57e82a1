// Parameter check-out into engine units and write-back into the host's controls.
#include <cmath>
#include <cstring>

#include "genotype/genotype.h"
#include "host/param_io.h"
#include "support/host_fixture.h"

namespace {

const char *definition = R"((define Q_Params (Source)
  plain = [1.5 -2] (slider_range -100 100)
  scr = [100 50] (screen)
  ctr = [10 -20] (screen_center)
  ctr0 = [10 -20] (screen_center0)
  norm = [0.25 -0.5] (normalize)
  nscale = [0.25 -0.5] (normalize_scale 2 min -10)
  s2n = [0.25 -0.5] (screen_to_norm)
  sc2n = [0.25 -0.5] (screen_center_to_norm)
  sx = [30 40] (screen_x)
  sy = [30 40] (screen_y)
  pct = 0.25 (percent)
  count = 2 (int min -10 max 10)
  choice = 1 (popup A B C D E)
  onoff = 1 (boolean)
  tint = [0.2 0.4 0.6] (color)
  turn = 30 (angle_no_dial)
  v2 = (+ plain (+ scr (+ ctr (+ ctr0 (+ norm (+ nscale (+ s2n (+ sc2n (+ sx sy)))))))))
  s1 = (+ pct (+ count (+ choice (+ onoff turn))))
  s2 = (+ (element_of v2 0) (element_of tint 1))
  dest = (* Source (+ s1 s2)))
)";

class ParamIO : public HostTest {
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        start_instance("Q_Params", definition);
        command(true);
    }
    void TearDown() override
    {
        sim_->sequence_setdown(inst_);
        sim_->global_setdown();
        HostTest::TearDown();
    }
    // The state of a command being served: its in-data and (or not) its parameter array.
    void command(bool with_params)
    {
        host_state.command_serial++;
        host_context.current_globals = g_;
        g_->in_data = &in_;
        g_->params = with_params ? sim_->inst(inst_).pointers.data() : nullptr;
    }
    // The definition set up again as the second effect of a plug-in, shown by the instance: its
    // controls have no host controls, and are read once as the first render reads them.
    void start_as_later_effect()
    {
        set_down();
        reset_host_state();
        log_ = std::make_unique<message_recorder>();
        start_instance("Q_Two",
                       std::vector<std::string>{"(define Q_Plain (Source) k = 0.5 dest = (* Source k))", definition});
        effect_ = 1;
        command(true);
        genotype *gt = g_->genotypes[effect_];
        for (int i = 0; i < gt->nparams; i++) {
            ASSERT_LT(gt->params[i]->host_index, 0) << gt->params[i]->name;
            refresh_param(gt->params[i]);
        }
    }
    param *p(const char *name)
    {
        genotype *gt = g_->genotypes[effect_];
        for (int i = 0; i < gt->nparams; i++)
            if (std::strcmp(gt->params[i]->name, name) == 0)
                return gt->params[i];
        ADD_FAILURE() << name;
        return nullptr;
    }
    param_def &host(int index) { return sim_->value(inst_, index); }
    int effect_ = 0;
};

TEST_F(ParamIO, WriteBackAndCheckOutAreInversesInEveryScreenMode)
{
    struct condition {
        const char *what;
        bool render_geometry;
        fixed_ratio downsample;
        double pixel_aspect;
        int origin_x, origin_y;
        int host;
    };
    const condition conditions[] = {
        {"plain", false, {1, 1}, 1.0, 0, 0, HOST_AFTER_EFFECTS},
        {"half resolution render", true, {1, 2}, 1.0, 0, 0, HOST_AFTER_EFFECTS},
        {"pixel aspect", false, {1, 1}, 0.9, 0, 0, HOST_AFTER_EFFECTS},
        {"source origin", false, {1, 1}, 1.0, 12, -7, HOST_AFTER_EFFECTS},
        {"origin ignored", false, {1, 1}, 1.0, 12, -7, HOST_FINAL_CUT},
        {"everything", true, {1, 3}, 1.2, -40, 25, HOST_AFTER_EFFECTS},
    };
    struct named {
        const char *name;
        bool normalised;
    };
    const named params[] = {{"plain", false}, {"scr", false}, {"ctr", false}, {"ctr0", false},
                            {"norm", true},   {"nscale", true}, {"s2n", true},  {"sc2n", true},
                            {"sx", false},    {"sy", false}};
    const float pixels[][2] = {{123.5f, 77.25f}, {-3.5f, 8.0f}, {0.75f, -1.25f}};
    const float norms[][2] = {{0.75f, -1.25f}, {0.1f, 0.3f}, {-0.4f, 0.0f}};
    // A later effect's own controls hold what is written (as a drag of its widget writes it) the
    // same way: it is read back through the same conversion.
    for (const bool later : {false, true}) {
        if (later)
            start_as_later_effect();
        SCOPED_TRACE(later ? "a later effect's own controls" : "host controls");
        for (const condition &c : conditions) {
            host_context.host_id = c.host;
            in_.downsample_x = in_.downsample_y = c.downsample;
            in_.pre_effect_source_origin_x = c.origin_x;
            in_.pre_effect_source_origin_y = c.origin_y;
            render_env.pixel_aspect_ratio = c.pixel_aspect;
            render_env.downsample_x = render_env.downsample_y = (double)c.downsample.num / c.downsample.den;
            if (c.render_geometry)
                g_->mode_flags |= MODE_RENDER_GEOMETRY;
            else
                g_->mode_flags &= (uint8_t)~MODE_RENDER_GEOMETRY;
            for (const named &n : params) {
                const char *name = n.name;
                for (const auto &v : n.normalised ? norms : pixels) {
                    command(true);
                    param *q = p(name);
                    ASSERT_EQ(set_param_channels(q, 0, 2, v), 1);
                    q->value[0] = q->value[1] = 12345;   // forget what was written
                    command(true);
                    ASSERT_EQ(refresh_param(q), 1);
                    EXPECT_NEAR(q->value[0], v[0], 2e-3 * (1 + std::fabs(v[0]))) << c.what << " " << name;
                    EXPECT_NEAR(q->value[1], v[1], 2e-3 * (1 + std::fabs(v[1]))) << c.what << " " << name;
                }
            }
        }
    }
}

TEST_F(ParamIO, HostUnitsOfWrittenValues)
{
    command(true);
    const int ch = p("choice")->host_index;
    float v = 2.4f;
    set_param_channels(p("choice"), 0, 1, &v);
    EXPECT_EQ(host(ch).u.popup.value, 3);
    v = 2.6f;
    set_param_channels(p("choice"), 0, 1, &v);
    EXPECT_EQ(host(ch).u.popup.value, 4);
    EXPECT_NE(host(ch).change_flags & PARAM_CHANGED_VALUE, 0u);

    const float point[2] = {100, 50};
    set_param_channels(p("scr"), 0, 2, point);
    EXPECT_EQ(host(p("scr")->host_index).u.point.x_value, 100 * 65536);
    EXPECT_EQ(host(p("scr")->host_index).u.point.y_value, 436 * 65536);

    v = 0.25f;
    set_param_channels(p("pct"), 0, 1, &v);
    EXPECT_EQ(host(p("pct")->host_index).u.slider.value, 25 * 65536);

    // Elements past the parameter's count are cut off; a first element past it is refused.
    const float two[2] = {7, 8};
    EXPECT_EQ(set_param_channels(p("plain"), 1, 2, two), 1);
    EXPECT_FLOAT_EQ(p("plain")->value[1], 7);
    EXPECT_EQ(set_param_channels(p("plain"), 2, 1, two), 0);

    const float rgb[3] = {1, 0.5f, 0};
    EXPECT_EQ(set_param_channels(p("tint"), 1, 2, rgb), 0);
    EXPECT_TRUE(log_->saw(8, "Trying to set 2 channels of color tint starting with 1"));
    EXPECT_EQ(set_param_channels(p("tint"), 0, 3, rgb), 1);
    EXPECT_EQ(host(p("tint")->host_index).u.color.value.red, 255);
    EXPECT_EQ(host(p("tint")->host_index).u.color.value.green, 127);
}

TEST_F(ParamIO, CheckOutConversions)
{
    // A point as published: its default in percent of the layer, read back in pixels.
    command(true);
    refresh_param(p("scr"));
    EXPECT_NEAR(p("scr")->value[0], 100, 1e-3);
    EXPECT_NEAR(p("scr")->value[1], 50, 1e-3);

    command(true);
    param_def &choice = host(p("choice")->host_index);
    for (auto [hostv, want] : {std::pair{1, 0.0f}, {0, 0.0f}, {3, 2.0f}}) {
        choice.u.popup.value = hostv;
        command(true);
        refresh_param(p("choice"));
        EXPECT_EQ(p("choice")->value[0], want) << hostv;
    }
    param_def &count = host(p("count")->host_index);
    for (auto [hostv, want] : {std::pair{2.5, 3.0f}, {-2.5, -2.0f}}) {
        count.u.slider.value = (int32_t)(hostv * 65536);
        command(true);
        refresh_param(p("count"));
        EXPECT_EQ(p("count")->value[0], want) << hostv;
    }
    host(p("pct")->host_index).u.slider.value = 50 * 65536;
    command(true);
    refresh_param(p("pct"));
    EXPECT_FLOAT_EQ(p("pct")->value[0], 0.5f);

    // Angles shown as sliders: the engine angle is the negative of the host's, except on Fusion.
    host(p("turn")->host_index).u.slider.value = 30 * 65536;
    command(true);
    refresh_param(p("turn"));
    EXPECT_FLOAT_EQ(p("turn")->value[0], -30);

    // A screen_to_norm slider on a layer of width 0.
    in_.width = 0;
    host(p("s2n")->host_index).u.slider.value = 5 * 65536;
    command(true);
    refresh_param(p("s2n"));
    EXPECT_FLOAT_EQ(p("s2n")->value[0], -1);
    in_.width = 720;

    // The aspect factor K of the normalised modes takes the render's factors as they are, also
    // one too small to count as a downsampling elsewhere: y = 2K x v / H - K, so v = H gives K.
    render_env.downsample_x = 1;
    render_env.downsample_y = 0.00005;
    host(p("s2n")->host_index + 1).u.slider.value = 486 * 65536;
    command(true);
    refresh_param(p("s2n"));
    EXPECT_NEAR(p("s2n")->value[1], 0.00005 * 486 / 720, 1e-9);
    render_env.downsample_y = 1;

    // A source origin beyond 50000 is not applied.
    in_.pre_effect_source_origin_x = 60000;
    in_.pre_effect_source_origin_y = 10;
    param_def &scr = host(p("scr")->host_index);
    scr.u.point.x_value = 100 * 65536;
    scr.u.point.y_value = 400 * 65536;
    command(true);
    refresh_param(p("scr"));
    EXPECT_FLOAT_EQ(p("scr")->value[0], 100);
    EXPECT_FLOAT_EQ(p("scr")->value[1], 86);
}

TEST_F(ParamIO, DialAngles)
{
    struct row {
        int host, slider_sign, default_sign, offset;
        float want;
    };
    const row rows[] = {{HOST_AFTER_EFFECTS, -1, 1, 0, -30}, {HOST_FUSION, 1, -1, 90, 60}};
    for (const row &r : rows) {
        host_context.host_id = r.host;
        host_state.use_dials = 1;
        host_state.slider_angle_sign = r.slider_sign;
        host_state.default_angle_sign = r.default_sign;
        param *turn = p("turn");
        turn->group_flags |= GROUP_ANGLE_DIAL;
        turn->angle_offset = (int16_t)r.offset;
        param_def &d = host(turn->host_index);
        d.param_type = PARAM_ANGLE;
        d.u.angle.value = 30 * 65536;
        command(true);
        refresh_param(turn);
        EXPECT_FLOAT_EQ(turn->value[0], r.want);
        // And written back, the dial shows what it showed.
        float v = turn->value[0];
        d.u.angle.value = 0;
        set_param_channels(turn, 0, 1, &v);
        EXPECT_EQ(d.u.angle.value, 30 * 65536);
    }
}

TEST_F(ParamIO, ReadFromTheHostAtMostOncePerCommand)
{
    command(false);   // no parameter array: values are checked out of the host
    param *q = p("plain");
    const hostsim::checkout_stats before = sim_->checkouts();
    refresh_param_once(q);
    refresh_param_once(q);
    EXPECT_EQ(sim_->checkouts().checkouts - before.checkouts, 2);   // two sliders, once
    EXPECT_EQ(sim_->checkouts().checkins, sim_->checkouts().checkouts);
    command(false);
    refresh_param_once(q);
    EXPECT_EQ(sim_->checkouts().checkouts - before.checkouts, 4);

    // A refused check-out keeps the value and says so.
    q->host_index = 500;
    q->value[0] = 9;
    command(false);
    refresh_param_once(q);
    EXPECT_FLOAT_EQ(q->value[0], 9);
    EXPECT_TRUE(log_->saw(8, "Can't checkout param 500; err=204"));
}

const char *hold_definition = R"((define Q_Hold (Source)
  level = [0.2 0.3 0.4] (hold_level)
  grab = 0 (set_hold_level)
  dest = (* Source level)))";

TEST_F(ParamIO, HoldLevelButton)
{
    sim_->sequence_setdown(inst_);
    sim_->global_setdown();
    log_.reset();   // the last set-down put the console handler back
    log_ = std::make_unique<message_recorder>();
    start_instance("Q_Hold", hold_definition);
    auto &sim = *sim_;
    param *grab = p("grab");
    param *level = p("level");
    ASSERT_EQ(sim.published()[grab->host_index].flags,
              PARAM_FLAG_SUPERVISE | PARAM_FLAG_CANNOT_INTERP | PARAM_FLAG_CANNOT_TIME_VARY);

    user_changed_param_extra extra{grab->host_index};
    // Before any frame was rendered the button only springs back.
    sim.value(inst_, grab->host_index).u.checkbox.value = 1;
    EXPECT_EQ(sim.call(CMD_USER_CHANGED_PARAM, inst_, true, nullptr, &extra), 0);
    EXPECT_EQ(sim.value(inst_, grab->host_index).u.checkbox.value, 0);
    EXPECT_NE(sim.value(inst_, grab->host_index).change_flags & PARAM_CHANGED_VALUE, 0u);
    EXPECT_EQ(sim.value(inst_, level->host_index).change_flags, 0u);

    // After a render that measured a level, the level is written into the hold_level parameter.
    g_->state_flags |= STATE_RENDERED;
    render_env.saved_level_channels = 3;
    render_env.saved_level[0] = 0;
    render_env.saved_level[1] = 2048;
    render_env.saved_level[2] = 4096;
    sim.value(inst_, grab->host_index).u.checkbox.value = 1;
    EXPECT_EQ(sim.call(CMD_USER_CHANGED_PARAM, inst_, true, nullptr, &extra), 0);
    EXPECT_EQ(sim.value(inst_, level->host_index + 0).u.slider.value, (int32_t)(0.01f * 65536 + 0.5));
    EXPECT_EQ(sim.value(inst_, level->host_index + 1).u.slider.value, 32768);
    EXPECT_EQ(sim.value(inst_, level->host_index + 2).u.slider.value, 65536);
    EXPECT_EQ(sim.value(inst_, grab->host_index).u.checkbox.value, 0);

    // A level of another channel count is not used.
    render_env.saved_level_channels = 1;
    sim.value(inst_, grab->host_index).u.checkbox.value = 1;
    sim.call(CMD_USER_CHANGED_PARAM, inst_, true, nullptr, &extra);
    EXPECT_TRUE(log_->saw(8, "Set Hold Level: no saved level, first process a frame."));
    EXPECT_EQ(sim.value(inst_, grab->host_index).u.checkbox.value, 0);

    // An index beyond the list is only ignored.
    extra.param_index = 1000;
    EXPECT_EQ(sim.call(CMD_USER_CHANGED_PARAM, inst_, true, nullptr, &extra), 0);
}

}  // namespace
