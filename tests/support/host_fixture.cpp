/*
 * Gives the host tests one private configuration for the whole program, built on first use by a
 * function-local static and removed at exit, plus the HostTest fixture. SetUp makes sure that
 * environment exists, resets host state and the dispatch table and installs a fresh recorder;
 * TearDown drops the simulator, then the recorder, then clears the handler and resets again. A
 * plug-in (set_plugin, set_plugin_definitions) and a simulator (make_sim) can be made in either
 * order, since whichever comes second attaches the plug-in descriptor to the simulator.
 */
#include "support/host_fixture.h"

#include <filesystem>

#include "platform/registry.h"
#include "support/files.h"
#include "runtime/config_dir.h"
#include "runtime/messages.h"

namespace {

struct environment {
    private_config made;
    environment()
    {
        made = make_private_config("corvid-host-tests",
                                   "multi_process_enable: 1\nenable_update_checks: 1\n"
                                   "(define Custom_One (Source) gain = 2 dest = (* Source gain))\n"
                                   "(define Custom_Two (Source) dest = Source)\n");
        // An empty docs folder is added inside the configuration directory.
        std::filesystem::create_directories(made.config + "/docs");
        // Runs only after make_private_config has repointed the environment variables.
        forget_config_dir();
        // The plug-in handler is installed once per process; later set-ups leave the recorder.
        install_plugin_message_handler();
    }
    ~environment() { remove_private_config(made); }
};

environment &env()
{
    // Built on the first call and destroyed at program exit, so the tree exists once per test
    // program.
    static environment e;
    return e;
}

}  // namespace

const std::string &host_test_dir() { return env().made.root; }
const std::string &host_test_config_dir() { return env().made.config; }

std::string registry_key()
{
    char key[REGISTRY_KEY_PATH_SIZE];
    format_registry_key_path(nullptr, nullptr, key);
    return key;
}

void HostTest::SetUp()
{
    // Touching the environment first ensures the private configuration exists before engine state
    // is reset.
    env();
    reset_host_state();
    restore_dispatch_table();
    log_ = std::make_unique<message_recorder>();
}

void HostTest::TearDown()
{
    // The simulator is destroyed while the recorder still captures messages; the recorder then
    // restores its saved handler before the handler is cleared.
    sim_.reset();
    log_.reset();
    set_message_handler(nullptr);
    reset_host_state();
    restore_dispatch_table();
}

hostsim::host_sim &HostTest::make_sim(const std::string &profile)
{
    const hostsim::host_profile *p = hostsim::find_profile(profile);
    // The profile name is streamed into the failure message.
    EXPECT_NE(p, nullptr) << profile;
    sim_ = std::make_unique<hostsim::host_sim>(*p, quorvane_main, quorvane_version);
    if (plugin_)
        sim_->set_descriptor(plugin_->desc);
    return *sim_;
}

void HostTest::set_plugin(const std::string &name, float version, bool custom)
{
    plugin_ = hostsim::make_plugin(name, {"(define " + name + " dest = 0)"}, version, custom);
    if (sim_)
        sim_->set_descriptor(plugin_->desc);
}

namespace {
int launch_nothing(const char *, const char *const *) { return 0; }
}  // namespace

void HostTest::start_instance(const std::string &name, const std::string &definition)
{
    start_instance(name, std::vector<std::string>{definition});
}

void HostTest::start_instance(const std::string &name, const std::vector<std::string> &definitions)
{
    // The update-check launcher is replaced by one that starts nothing and reports 0.
    host_state.update_check_launch = launch_nothing;
    set_plugin_definitions(name, definitions);
    auto &sim = make_sim();
    // ASSERT returns from this function on failure, so the remaining steps are skipped and g_
    // stays null.
    ASSERT_EQ(sim.global_setup(), 0);
    ASSERT_EQ(sim.params_setup(), 0);
    inst_ = sim.new_instance();
    in_ = sim.make_in_data(inst_);
    g_ = get_globals(&in_, 0);
    ASSERT_NE(g_, nullptr);
}

void HostTest::set_plugin_definitions(const std::string &name, const std::vector<std::string> &definitions)
{
    plugin_ = hostsim::make_plugin(name, definitions);
    if (sim_)
        sim_->set_descriptor(plugin_->desc);
}

void HostTest::set_down()
{
    if (sim_) {
        // Only an instance that was made is set down; inst_ is -1 afterwards.
        if (inst_ >= 0)
            sim_->sequence_setdown(inst_);
        sim_->global_setdown();
    }
    inst_ = -1;
}

hostsim::host_sim &HostTest::set_up_plugin(const std::string &profile, const std::string &name,
                                           const std::vector<std::string> &definitions)
{
    // Host state is reset first so the set-up starts like a fresh host process even in the middle
    // of a test.
    reset_host_state();
    set_plugin_definitions(name, definitions);
    auto &sim = make_sim(profile);
    EXPECT_EQ(sim.global_setup(), 0) << profile;
    EXPECT_EQ(sim.params_setup(), 0) << profile;
    return sim;
}
