#pragma once

// Fixtures of the host-interface tests: a private registry and configuration directory for the
// whole program, a message recorder, and a simulated host that drives the engine linked into the
// test program.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/commands.h"
#include "host/globals.h"
#include "hostsim.h"
#include "support/message_recorder.h"

const std::string &host_test_dir();
const std::string &host_test_config_dir();
std::string registry_key();

// Every test starts from a process-start host state with a simulated host of a profile.
class HostTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    hostsim::host_sim &make_sim(const std::string &profile = "after_effects");
    // A plug-in with one definition text; its record set up (global and params set-up).
    void set_plugin(const std::string &name, float version = 2.09f, bool custom = false);
    void set_plugin_definitions(const std::string &name, const std::vector<std::string> &definitions);
    // A plug-in of one definition, set up, with one instance (inst_, its in-data in_ and its
    // record g_); the weekly update check starts nothing.
    void start_instance(const std::string &name, const std::string &definition);
    void start_instance(const std::string &name, const std::vector<std::string> &definitions);
    // Sets down the instance and the plug-in, as a host ending its process would; the set-down
    // puts the console message handler back.
    void set_down();
    // The plug-in of these definitions set up afresh under `profile`, as a host process of its
    // own would (global and parameter set-up).
    hostsim::host_sim &set_up_plugin(const std::string &profile, const std::string &name,
                                     const std::vector<std::string> &definitions);

    std::unique_ptr<hostsim::host_sim> sim_;
    std::unique_ptr<hostsim::plugin> plugin_;
    std::unique_ptr<message_recorder> log_;
    int inst_ = -1;
    in_data in_{};
    Globals *g_ = nullptr;
};
