#include "convert_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <unistd.h>

#include "convert/convert_state.h"
#include "host/globals.h"
#include "runtime/config_dir.h"
#include "runtime/fork.h"
#include "runtime/fork_control.h"
#include "runtime/messages.h"
#include "runtime/tables.h"

namespace {

std::string root_dir;
std::mutex log_mutex;
std::vector<std::string> log_texts;

int record(int, const char *text) {
    std::lock_guard<std::mutex> lock(log_mutex);
    log_texts.push_back(text ? text : "");
    return 0;
}

// One temporary configuration directory and registry per test program.
class convert_environment : public ::testing::Environment {
public:
    void SetUp() override {
        char pattern[] = "/tmp/corvid-convert-XXXXXX";
        root_dir = mkdtemp(pattern);
        std::string config = root_dir + "/config";
        std::filesystem::create_directories(config);
        std::filesystem::create_directories(root_dir + "/machine");
        setenv("XDG_CONFIG_HOME", (root_dir + "/user").c_str(), 1);
        setenv("QUORVANE_MACHINE_REGISTRY", (root_dir + "/machine/registry.ini").c_str(), 1);
        write_text_file(root_dir + "/machine/registry.ini",
                        "[Software\\Brelmok\\Quorvane AE\\2.09]\nConfigDir=sz:" + config + "\n");
        write_text_file(config + "/q_config.text", "multi_process_enable: 1\nforce_pixel_aspect_ratio: 0\n");
        forget_config_dir();
        init_random_table();
    }
    void TearDown() override {
        stop_worker_pool();
        std::error_code ec;
        std::filesystem::remove_all(root_dir, ec);
    }
};

::testing::Environment *const environment = ::testing::AddGlobalTestEnvironment(new convert_environment);

}  // namespace

const std::string &convert_test_dir() { return root_dir; }

void write_text_file(const std::string &path, const std::string &text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
}

message_log::message_log() {
    clear();
    set_message_handler(record);
}
message_log::~message_log() { set_message_handler(nullptr); }
std::vector<std::string> message_log::texts() const {
    std::lock_guard<std::mutex> lock(log_mutex);
    return log_texts;
}
int message_log::count_containing(const std::string &part) const {
    std::lock_guard<std::mutex> lock(log_mutex);
    int n = 0;
    for (auto &t : log_texts)
        if (t.find(part) != std::string::npos) ++n;
    return n;
}
void message_log::clear() {
    std::lock_guard<std::mutex> lock(log_mutex);
    log_texts.clear();
}

current_instance::current_instance() : g(new Globals{}), previous(host_state.current_globals) {
    host_state.current_globals = g;
}
current_instance::~current_instance() {
    host_state.current_globals = previous;
    delete g;
}

void use_worker_count(int n) {
    stop_worker_pool();
    override_processor_count(n);
    ensure_engine_threads();
}

void reset_for_test(bool block_path) {
    reset_convert_state();
    conv.sse = block_path ? 1 : 0;
    conv.noise_perm_table = noise_perm_table;
}

const int32_t *test_noise_perm() { return noise_perm_table; }
