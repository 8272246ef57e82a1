// A plug-in's whole life in a host, through the engine's shared library: set-up, the published
// parameters, instances saved and loaded, the about command, and set-down without leaks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/engine_environment.h"
#include "hostsim.h"

namespace {

::testing::Environment *const env =
    ::testing::AddGlobalTestEnvironment(new engine_environment("corvid-e2e", "enable_update_checks: 0\n"));

// Four parameters, each with its control kind in parentheses, feed the computed names s1 and dest.
const char *definition = R"((define Q_Lifecycle (Source)
  amount = 0.5 (slider_range 0 2)
  center = [360 243] (screen)
  tint = [1 0.5 0] (color)
  mode = 2 (popup Soft Hard Wild)
  s1 = (+ amount (+ mode (element_of center 0)))
  dest = (* Source (+ s1 (element_of tint 0)))))";

// The commands go in the order a host sends them: global set-up, parameter set-up, new instances,
// flatten and resetup, then set-down. Each step relies on the state the earlier ones left in sim.
TEST(Lifecycle, SetUpPublishInstancesSaveLoadAndSetDown)
{
    const hostsim::host_profile *profile = hostsim::find_profile("after_effects");
    ASSERT_NE(profile, nullptr);
    hostsim::host_sim sim(*profile);
    ASSERT_TRUE(sim.engine_loaded()) << sim.engine_error();
    EXPECT_FLOAT_EQ(hostsim::load_engine().version(), 2.09f);

    auto plugin = hostsim::make_plugin("Q_Lifecycle", {definition});
    sim.set_descriptor(plugin->desc);
    ASSERT_EQ(sim.global_setup(), 0);
    EXPECT_EQ(sim.last_out().my_version, 0x104800u);
    ASSERT_EQ(sim.params_setup(), 0);

    const auto &list = sim.published();
    // Five entries are published, and the four declared parameters are checked at entries 1 to 4.
    // Entry 0 is counted in the five but not checked here.
    ASSERT_EQ(list.size(), 5u) << sim.describe_published();
    EXPECT_EQ(list[1].param_type, PARAM_SLIDER_FIXED);
    EXPECT_STREQ(list[1].name, "Amount");
    EXPECT_EQ(list[1].id, 50);
    EXPECT_EQ(list[1].u.slider.slider_min, 0);
    // The 0..2 range is published in units of 1/65536, so the maximum of 2 becomes 131072.
    EXPECT_EQ(list[1].u.slider.slider_max, 2 * 65536);
    EXPECT_EQ(list[2].param_type, PARAM_POINT);
    EXPECT_STREQ(list[2].name, "Center XY");
    EXPECT_EQ(list[2].u.point.x_default, 3276800);
    EXPECT_EQ(list[3].param_type, PARAM_COLOR);
    EXPECT_EQ(list[4].param_type, PARAM_POPUP);
    // The definition's default of 2 is published as 3, and the three choices are joined with '|'.
    EXPECT_EQ(list[4].u.popup.value, 3);
    EXPECT_STREQ(list[4].u.popup.names, "Soft|Hard|Wild");
    EXPECT_EQ(sim.last_out().num_params, 5);
    EXPECT_EQ(sim.about(), 0);   // the help dialog's console presentation answers OK

    // Two instances; one is saved flat and loaded again, the other set down directly.
    int a = sim.new_instance();
    // Instance b is never flattened, so set-down is also tried on an instance that was never
    // saved.
    int b = sim.new_instance();
    ASSERT_NE(sim.inst(a).sequence_data, nullptr);
    ASSERT_EQ(sim.sequence_flatten(a), 0);
    std::vector<uint8_t> saved = sim.save_sequence(a);
    // A flattened record is 12 bytes; after resetup the saved record is larger again.
    ASSERT_EQ(saved.size(), 12u);
    sim.restore_sequence(a, saved);
    ASSERT_EQ(sim.sequence_resetup(a), 0);
    EXPECT_EQ(sim.save_sequence(a).size() > 12u, true);   // a live instance record again

    // Commands that the engine does not use answer 0.
    for (int32_t c : {2, 9, 12, 14, 16, 17, 19, 20, 21, 22, 99})
        EXPECT_EQ(sim.call(c, a), 0) << c;

    EXPECT_EQ(sim.sequence_setdown(a), 0);
    EXPECT_EQ(sim.sequence_setdown(b), 0);
    EXPECT_EQ(sim.global_setdown(), 0);

    // These counts are read after global set-down. Any handle still allocated or locked, disposed
    // or unlocked wrongly, or any suite not released shows up as a non-zero count.
    const hostsim::handle_stats h = sim.handles();
    EXPECT_EQ(h.live, 0);
    EXPECT_EQ(h.locked, 0);
    EXPECT_EQ(h.bad_dispose, 0);
    EXPECT_EQ(h.bad_unlock, 0);
    EXPECT_EQ(sim.suites_outstanding(), 0);
}

// About is sent under another host profile with no global set-up and no instance. Its message
// carries the same 2.09 version checked in the first test.
TEST(Lifecycle, AboutWithoutARecord)
{
    const hostsim::host_profile *profile = hostsim::find_profile("premiere");
    hostsim::host_sim sim(*profile);
    ASSERT_TRUE(sim.engine_loaded()) << sim.engine_error();
    auto plugin = hostsim::make_plugin("Q_About", {"(define About (Source) dest = Source)"});
    sim.set_descriptor(plugin->desc);
    EXPECT_EQ(sim.about(), 0);
    EXPECT_STREQ(sim.last_out().return_msg, "Quorvane Plug-ins, version 2.09");
}

}  // namespace
