// Global set-up and set-down, the version check and host detection over every host profile.
#include <cstring>

#include "support/host_fixture.h"
#include "hostapi/entry.h"

namespace {

using GlobalSetup = HostTest;

TEST_F(GlobalSetup, VersionCheckAcceptsTheSinglePrecisionVersionOnly)
{
    // 2.0899999f rounds to the same float as 2.09f, so this set-up passes the version check even
    // though the literal is written differently.
    set_plugin("Q_Test", 2.0899999f);
    auto &sim = make_sim();
    EXPECT_EQ(sim.global_setup(), 0);
    EXPECT_EQ(host_state.global_setup_count, 1);
    EXPECT_EQ(sim.global_setdown(), 0);

    reset_host_state();
    // The recorder is replaced, so the message checks below see only the second set-up's messages.
    log_.reset();   // the last set-down put the console handler back
    log_ = std::make_unique<message_recorder>();
    // 2.0915f is a different float, and the message prints it beside the engine's 2.09.
    set_plugin("Q_Test", 2.0915f);
    auto &sim2 = make_sim();
    // The refused set-up ends with HOST_ERR_INTERNAL, and the checks after it show that no handle
    // was left allocated.
    EXPECT_EQ(sim2.global_setup(), HOST_ERR_INTERNAL);
    EXPECT_TRUE(log_->saw(8, "Plug-in version mismatch: plug-in is 2.0915, DLL is 2.09.  Please reinstall "
                             "Quorvane Plug-ins."));
    EXPECT_EQ(sim2.handles().live, 0);          // nothing was allocated
    EXPECT_EQ(host_state.global_setup_count, 1);
}

TEST_F(GlobalSetup, OutDataCarriesVersionNameAndFlags)
{
    // custom selects a custom plug-in, and flags2_copied says whether the profile's set-up writes
    // the plug-in's out_flags2 or leaves the caller's value.
    struct row {
        const char *profile;
        bool custom;
        uint32_t my_version;
        bool flags2_copied;
    };
    const row rows[] = {
        {"after_effects", false, 0x104800, true},     // 12.13
        {"after_effects_12_10", true, 1, true},       // 12.10 and a custom plug-in
        {"final_cut", false, 0x104800, false},        // 12.9
        {"premiere", false, 0x104800, true},          // Premiere 12.6
    };
    for (const row &r : rows) {
        reset_host_state();
        set_plugin("Q_Flags", 2.09f, r.custom);
        // These flag values are arbitrary and only need to be recognised in out_data afterwards.
        plugin_->desc.out_flags = 0x12;
        plugin_->desc.out_flags2 = 0x400;
        auto &sim = make_sim(r.profile);
        in_data in = sim.make_in_data(-1);
        out_data out{};
        // 0x7 is preset so that a profile which skips out_flags2 (final_cut here) is seen to leave
        // it untouched.
        out.out_flags2 = 0x7;
        // The entry point is called directly, so the out_data the host would read can be checked
        // field by field.
        ASSERT_EQ(quorvane_main(&plugin_->desc, CMD_GLOBAL_SETUP, &in, &out, nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(out.my_version, r.my_version) << r.profile;
        EXPECT_STREQ(out.name, "Q_Flags");
        EXPECT_EQ(out.out_flags, 0x12u);
        EXPECT_EQ(out.out_flags2, r.flags2_copied ? 0x400u : 0x7u) << r.profile;
        ASSERT_NE(out.global_data, nullptr);
        Globals *g = static_cast<Globals *>(*out.global_data);
        EXPECT_EQ(g->marker, 0u);
        EXPECT_EQ(g->creation_stamp, host_state.first_setup_time);
        // The globals were made inside a host handle, and no lock on it survives the set-up call.
        EXPECT_NE(g->state_flags & STATE_IN_HOST_HANDLE, 0);
        EXPECT_EQ(sim.handles().locked, 0);
        // Set-down gets back the handle set-up returned, as a host passes it; otherwise it could
        // not find the record to dispose of.
        in.global_data = out.global_data;
        quorvane_main(&plugin_->desc, CMD_GLOBAL_SETDOWN, &in, &out, nullptr, nullptr, nullptr);
        // With no live handle left, the globals handle was freed and no bad dispose was counted.
        EXPECT_EQ(sim.handles().live, 0);
        EXPECT_EQ(sim.handles().bad_dispose, 0);
    }
}

TEST_F(GlobalSetup, TwoPluginsTearDownOnlyAtTheLastSetDown)
{
    set_plugin("Q_One");
    auto &sim = make_sim();
    // Both in_data values come from the plug-in level (-1), so the two set-ups act like two
    // plug-ins of one shared engine.
    in_data a = sim.make_in_data(-1), b = sim.make_in_data(-1);
    out_data oa{}, ob{};
    ASSERT_EQ(quorvane_main(&plugin_->desc, CMD_GLOBAL_SETUP, &a, &oa, nullptr, nullptr, nullptr), 0);
    const uint32_t stamp = host_state.first_setup_time;
    ASSERT_EQ(quorvane_main(&plugin_->desc, CMD_GLOBAL_SETUP, &b, &ob, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(host_state.first_setup_time, stamp);   // the first set-up's steps ran once
    EXPECT_EQ(host_state.global_setup_count, 2);
    // Each set-up holds its own globals handle.
    EXPECT_EQ(sim.handles().live, 2);

    a.global_data = oa.global_data;
    quorvane_main(&plugin_->desc, CMD_GLOBAL_SETDOWN, &a, &oa, nullptr, nullptr, nullptr);
    EXPECT_EQ(host_state.global_setup_count, 1);
    // After the first set-down the shared host context is still filled in, because the other
    // plug-in is still set up.
    EXPECT_EQ(host_context.host_id, HOST_AFTER_EFFECTS);
    b.global_data = ob.global_data;
    quorvane_main(&plugin_->desc, CMD_GLOBAL_SETDOWN, &b, &ob, nullptr, nullptr, nullptr);
    EXPECT_EQ(host_state.global_setup_count, 0);
    // Only the last set-down clears the shared context, current_globals included.
    EXPECT_EQ(host_context.current_globals, nullptr);
    EXPECT_EQ(sim.handles().live, 0);
}

// On Combustion each set-up holds the host's suite once more and each set-down gives one back:
// the plug-in still set up keeps it after the other's set-down.
TEST_F(GlobalSetup, CombustionSuiteHeldPerSetUp)
{
    set_plugin("Q_One");
    auto &sim = make_sim("combustion");
    in_data a = sim.make_in_data(-1), b = sim.make_in_data(-1);
    out_data oa{}, ob{};
    ASSERT_EQ(quorvane_main(&plugin_->desc, CMD_GLOBAL_SETUP, &a, &oa, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(quorvane_main(&plugin_->desc, CMD_GLOBAL_SETUP, &b, &ob, nullptr, nullptr, nullptr), 0);
    // Two set-ups, so two holds on the suite.
    EXPECT_EQ(sim.suites_outstanding(), 2);
    a.global_data = oa.global_data;
    quorvane_main(&plugin_->desc, CMD_GLOBAL_SETDOWN, &a, &oa, nullptr, nullptr, nullptr);
    EXPECT_EQ(sim.suites_outstanding(), 1);
    EXPECT_NE(host_context.combustion_suite, nullptr);
    b.global_data = ob.global_data;
    quorvane_main(&plugin_->desc, CMD_GLOBAL_SETDOWN, &b, &ob, nullptr, nullptr, nullptr);
    EXPECT_EQ(sim.suites_outstanding(), 0);
    EXPECT_EQ(host_context.combustion_suite, nullptr);
}

TEST_F(GlobalSetup, DetectionOverEveryHostProfile)
{
    // Every simulated host profile is checked against the host id it should be detected as.
    for (const hostsim::host_profile &p : hostsim::host_profiles()) {
        reset_host_state();
        set_plugin("Q_Detect");
        auto &sim = make_sim(p.name);
        ASSERT_EQ(sim.global_setup(), 0) << p.name;
        EXPECT_EQ(host_context.host_id, p.expected_host_id) << p.name;
        bool holds = false;   // Combustion's suite is held from set-up to set-down
        for (auto &s : p.suites)
            holds |= s.first == SUITE_COMBUSTION_BASIC;
        // One suite is held only where the profile offers the Combustion suite; every other suite
        // taken during set-up has been released by the time it returns.
        EXPECT_EQ(sim.suites_outstanding(), holds ? 1 : 0) << p.name;
        sim.global_setdown();
        EXPECT_EQ(sim.suites_outstanding(), 0) << p.name;
    }
}

TEST_F(GlobalSetup, DetectionSideValues)
{
    struct row {
        const char *profile;
        const char *command_line;
        // api_mode is 2 for After Effects 12.13, 1 for 12.10, 3 for Premiere 12.5 and 0 elsewhere;
        // the other three columns use -1 where the value stays unset.
        int api_mode;
        int render_node_host;
        int render_command_line;
        int quantel_render_host;
    };
    const row rows[] = {
        {"after_effects", nullptr, 2, -1, -1, 0},        // 12.13: later than 12.10
        {"after_effects_12_10", nullptr, 1, -1, -1, 0},
        {"premiere_12_5", nullptr, 3, -1, -1, 0},
        {"premiere", nullptr, 0, -1, -1, 0},              // 12.6
        {"fusion_render", nullptr, 0, 1, -1, 0},
        {"combustion_render", "/opt/cbst/bin/netrenderer -q", 0, 1, 1, 0},
        {"combustion_render", "/opt/cbst/bin/Combustion --render queue", 0, 1, 1, 0},
        {"combustion_render", "/opt/cbst/bin/combustion", 0, 1, 0, 0},
        {"quantel_render", nullptr, 0, -1, -1, 1},
    };
    for (const row &r : rows) {
        reset_host_state();
        // The override is assigned on every row, so no row inherits the previous row's command
        // line.
        host_context.command_line_override = r.command_line ? r.command_line : "";
        set_plugin("Q_Detect");
        auto &sim = make_sim(r.profile);
        ASSERT_EQ(sim.global_setup(), 0);
        EXPECT_EQ(host_context.host_api_mode, r.api_mode) << r.profile;
        EXPECT_EQ(host_state.render_node_host, r.render_node_host) << r.profile;
        EXPECT_EQ(host_state.render_command_line, r.render_command_line) << r.command_line;
        EXPECT_EQ(host_state.quantel_render_host, r.quantel_render_host) << r.profile;
        sim.global_setdown();
    }
    // 0, 11, 12 and -3 all give the After Effects name; only 7 and 10 are checked for names of
    // their own.
    for (int id : {0, 11, 12, -3})
        EXPECT_STREQ(host_name(id), "After Effects");
    EXPECT_STREQ(host_name(7), "Liberty");
    EXPECT_STREQ(host_name(10), "Pie FX");
}

TEST_F(GlobalSetup, QuantelRenderModeAndInformationLines)
{
    set_plugin("Q_Info");
    auto &sim = make_sim("quantel_render");
    // A render mode of 5 from the host comes back as quantel_render_mode 1.
    sim.vds_render_mode = 5;
    ASSERT_EQ(sim.global_setup(), 0);
    EXPECT_EQ(host_state.quantel_render_mode, 1);
    in_data in = sim.make_in_data(-1);
    show_vds_plugin_info(&in);
    ASSERT_FALSE(sim.vds_info_lines.empty());
    EXPECT_EQ(sim.vds_info_lines[0], "Quorvane Plug-ins for Quantel: v2.09 of 10-sep-2009");
    // Showing the information lines leaves no suite held.
    EXPECT_EQ(sim.suites_outstanding(), 0);
    sim.global_setdown();
}

}  // namespace

namespace {

TEST_F(GlobalSetup, PremiereKeepsTheEngineLoaded)
{
    // Each pair is a profile and the expected engine_module_kept: 1 on Premiere, 0 on After
    // Effects.
    for (auto [profile, kept] : {std::pair{"after_effects", 0}, {"premiere", 1}}) {
        reset_host_state();
        set_plugin("Q_Keep");
        auto &sim = make_sim(profile);
        ASSERT_EQ(sim.global_setup(), 0);
        EXPECT_EQ(host_state.engine_module_kept, kept) << profile;
        sim.global_setdown();
    }
}

TEST_F(GlobalSetup, HostCallsFromInsideACallbackAreServed)
{
    set_plugin_definitions("Q_Reenter", {"(define Q_Reenter (Source) amount = 0.5 dest = (* Source amount))"});
    auto &sim = make_sim();
    ASSERT_EQ(sim.global_setup(), 0);
    int nested = 0, depth = 0;
    // The hook runs on each simulated host callback, and the nested flag keeps it to the first
    // add_param.
    sim.on_callback = [&](const char *name) {
        if (std::strcmp(name, "add_param") != 0 || nested)
            return;
        nested = 1;
        // Inside the callback one host call is in progress, so the depth is 1.
        depth = host_state.host_call_depth;
        uint32_t serial = host_state.command_serial;
        EXPECT_EQ(sim.call(CMD_UPDATE_PARAMS_UI, -1, false), 0);
        // The nested command is served in full and takes exactly one command serial.
        EXPECT_EQ(host_state.command_serial, serial + 1);
    };
    ASSERT_EQ(sim.params_setup(), 0);
    sim.on_callback = nullptr;
    EXPECT_EQ(nested, 1);
    EXPECT_EQ(depth, 1);
    // The outer params_setup still completes after the nested call, publishing two parameters and
    // unwinding the depth to 0.
    EXPECT_EQ(sim.published().size(), 2u);
    EXPECT_EQ(host_state.host_call_depth, 0);
    sim.global_setdown();
}

TEST_F(GlobalSetup, NativeLayoutNegotiation)
{
    struct row {
        const char *layout;
        uint32_t max;
        // flag is the host's answer flag; state is the pair of state bits expected to result.
        uint8_t flag;
        uint8_t state;
    };
    const row rows[] = {
        {"BGRA", 0xFFFF, 1, STATE_NATIVE_LAYOUT | STATE_FULL_RANGE_16},
        {"ARGB", 0x8000, 1, STATE_NATIVE_LAYOUT},
        {"ARGB", 0xFFFF, 1, 0},   // not a layout the converters know
        {"BGRA", 0xFFFF, 0, STATE_FULL_RANGE_16},
    };
    for (const row &r : rows) {
        reset_host_state();
        set_plugin_definitions("Q_Native",
                               {"(define Q_Native (Source) opacity = 1 dest = (* Source opacity))"});
        auto &sim = make_sim("pie_fx");
        // Five bytes copy the four letters and the closing NUL.
        std::memcpy(sim.format_answer.layout, r.layout, 5);
        sim.format_answer.max_channel = r.max;
        sim.format_answer.flag = r.flag;
        ASSERT_EQ(sim.global_setup(), 0);
        ASSERT_EQ(sim.params_setup(), 0);
        // The second argument 1 reads the plug-in's own record from the last call's in_data.
        Globals *g = get_globals(&sim.last_in(), 1);
        EXPECT_EQ(g->state_flags & (STATE_NATIVE_LAYOUT | STATE_FULL_RANGE_16), r.state) << r.layout << r.max;
        EXPECT_EQ(sim.suites_outstanding(), 0);
        sim.global_setdown();
    }
}

}  // namespace
