/*
 * Builds the shared fixture for the host tests: a temporary directory made once per process with a
 * config file and a machine-registry entry pointing at it, a recorder that keeps engine messages
 * with their level, and HostTest's set-up, tear-down and helpers that build a simulated host and
 * plug-in and start an instance. `env()` creates the directory on first use. Each SetUp resets
 * host state and the dispatch table and installs a fresh log. TearDown drops the sim before the
 * log and resets the same state again.
 */
#include "host_test_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/registry.h"
#include "runtime/config_dir.h"
#include "runtime/messages.h"

namespace {

// Target of record_message; it is null outside a message_log's lifetime, so messages arriving then
// are dropped.
std::vector<logged_message> *current_log;

// Installed through set_message_handler; a null text is stored as an empty string, and the handler
// always returns 0.
int record_message(int level, const char *text)
{
    if (current_log)
        current_log->push_back({level, text ? text : ""});
    return 0;
}

struct environment {
    std::string dir;
    std::string config;
    environment()
    {
        // mkdtemp rewrites the XXXXXX in this writable array in place; if it fails, everything
        // falls back to /tmp itself.
        char pattern[] = "/tmp/corvid-host-tests-XXXXXX";
        const char *made = mkdtemp(pattern);
        dir = made ? made : "/tmp";
        config = dir + "/config";
        std::filesystem::create_directories(config + "/docs");
        // Two settings plus two custom definitions, Custom_One and Custom_Two, which the custom
        // plug-in tests pick up by index or by name.
        std::ofstream(config + "/q_config.text")
            << "multi_process_enable: 1\nenable_update_checks: 1\n"
               "(define Custom_One (Source) gain = 2 dest = (* Source gain))\n"
               "(define Custom_Two (Source) dest = Source)\n";
        // The user config and the machine registry are redirected into the temporary directory
        // before ConfigDir is written, and forget_config_dir is called after that write.
        setenv("XDG_CONFIG_HOME", (dir + "/user").c_str(), 1);
        setenv("QUORVANE_MACHINE_REGISTRY", (dir + "/machine/registry.ini").c_str(), 1);
        registry_set_string(REGISTRY_MACHINE, registry_key().c_str(), "ConfigDir", config.c_str());
        forget_config_dir();
        // The plug-in handler is installed once per process; later set-ups leave the recorder.
        install_plugin_message_handler();
    }
    // Runs at process exit, when the static below is destroyed, and removes the whole tree.
    ~environment() { std::filesystem::remove_all(dir); }
};

environment &env()
{
    // A function-local static, so it is built on the first call only and shared by every test in
    // the process.
    static environment e;
    return e;
}

}  // namespace

const std::string &host_test_dir() { return env().dir; }
const std::string &host_test_config_dir() { return env().config; }

std::string registry_key()
{
    char key[REGISTRY_KEY_PATH_SIZE];
    format_registry_key_path(nullptr, nullptr, key);
    return key;
}

// One store shared by every message_log, so constructing a new log clears whatever the previous
// one recorded.
struct message_log_storage {
    std::vector<logged_message> messages;
    message_handler previous;
};
static message_log_storage log_storage;

message_log::message_log()
{
    log_storage.messages.clear();
    current_log = &log_storage.messages;
    log_storage.previous = set_message_handler(record_message);
}

message_log::~message_log()
{
    // The pointer is cleared first, so record_message drops anything that arrives before the
    // handler is reset.
    current_log = nullptr;
    set_message_handler(nullptr);
}

const std::vector<logged_message> &message_log::messages() const { return log_storage.messages; }

// Matches when the level is equal and `part` occurs anywhere in the text, e.g. level 8 and "not an
// abort".
bool message_log::saw(int level, const std::string &part) const
{
    for (const logged_message &m : log_storage.messages)
        if (m.level == level && m.text.find(part) != std::string::npos)
            return true;
    return false;
}

void message_log::clear() { log_storage.messages.clear(); }

void HostTest::SetUp()
{
    // Called first so the temporary config and registry exist before host state is reset.
    env();
    reset_host_state();
    restore_dispatch_table();
    log_ = std::make_unique<message_log>();
}

void HostTest::TearDown()
{
    // The sim goes before the log, so messages emitted while it is torn down still reach the
    // recorder.
    sim_.reset();
    log_.reset();
    reset_host_state();
    restore_dispatch_table();
}

hostsim::host_sim &HostTest::make_sim(const std::string &profile)
{
    const hostsim::host_profile *p = hostsim::find_profile(profile);
    EXPECT_NE(p, nullptr) << profile;
    sim_ = std::make_unique<hostsim::host_sim>(*p, quorvane_main, quorvane_version);
    // Attaches an already chosen plug-in to the new sim; set_plugin and set_plugin_definitions do
    // the reverse, so either call order works.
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
    // The update-check launcher is replaced by a stub that returns 0 before global set-up runs.
    host_state.update_check_launch = launch_nothing;
    set_plugin_definitions(name, {definition});
    auto &sim = make_sim();
    ASSERT_EQ(sim.global_setup(), 0);
    ASSERT_EQ(sim.params_setup(), 0);
    // Order matters: global set-up, params set-up, then the instance, its in_data, and the Globals
    // found through that in_data.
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
