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
#include "pixel_buffers.h"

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

current_instance::current_instance() : g(new Globals{}), previous(host_context.current_globals) {
    host_context.current_globals = g;
}
current_instance::~current_instance() {
    host_context.current_globals = previous;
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

void check_alpha_mode_acceptance(
    const writer_refusal *refusals, size_t refusal_count, bool unpremultiply_variants,
    const std::function<void(host_buffer &, int count, int mode, int lut, int unpremultiply)> &write) {
    const int writer_types[] = {PTYPE_RGBAF, PTYPE_RGBF, PTYPE_BGRA16, PTYPE_RGBA16,
                                PTYPE_RGB16, PTYPE_BGRA8, PTYPE_RGBA8, PTYPE_RGB8};
    conv.luts.output_lut_table8.assign(4096, 0);
    conv.luts.output_lut_table12.assign(4096, 0);
    for (int i = 0; i < 4096; ++i) {
        conv.luts.output_lut_table8[i] = (uint8_t)(i >> 4);
        conv.luts.output_lut_table12[i] = i;
    }
    message_log log;
    for (int ptype : writer_types) {
        const test_type &t = type_info(ptype);
        for (int count = 1; count <= 4; ++count) {
            const writer_refusal *refusal = nullptr;
            for (size_t r = 0; r < refusal_count; ++r)
                if (refusals[r].count == count && refusals[r].ptype == ptype) refusal = &refusals[r];
            for (int mode = 0; mode <= 4; ++mode) {
                const bool accepted = !refusal || mode == 1 || (count != 4 && (mode == 2 || mode == 3));
                for (int lut = 0; lut < 2; ++lut) {
                    for (int unpre = 0; unpre < (unpremultiply_variants ? 2 : 1); ++unpre) {
                        log.clear();
                        reset_conversion_gap_reports();
                        host_buffer d(ptype, 2, 1);
                        for (auto &b : d.bytes) b = 0xab;
                        const std::vector<uint8_t> before = d.bytes;
                        write(d, count, mode, lut, unpre);
                        const std::string what = std::string(t.name) + " count " + std::to_string(count) +
                                                 ", mode " + std::to_string(mode) + ", lut " + std::to_string(lut) +
                                                 ", unpremultiply " + std::to_string(unpre);
                        if (accepted) {
                            EXPECT_TRUE(log.texts().empty()) << what;
                            // rgba16 and rgb16 through the table give (L << 3) | (L >> 9).
                            const double half = t.sample == SF ? 0.5 : t.full == 255 ? 128
                                              : t.full == 65535 ? 32776 : lut ? 16388 : 16384;
                            EXPECT_EQ(d.channel(1, 0, 0), half) << what;
                        } else {
                            std::string text = refusal->text;
                            text.replace(text.find("mode 4"), 6, "mode " + std::to_string(mode));
                            EXPECT_EQ(log.texts(), std::vector<std::string>{text}) << what;
                            EXPECT_EQ(d.bytes, before) << what;
                        }
                    }
                }
            }
        }
    }
}
