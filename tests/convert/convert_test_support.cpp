/*
 * Provides the shared state the conversion tests run in. A global test environment creates one
 * private configuration directory at program start, then drops the cached directory and builds the
 * random table; at the end it stops the worker pool and removes the directory. current_instance
 * installs a value-initialised Globals as host_context's current record for its lifetime and
 * restores the one it replaced. reset_for_test gives each test a fresh conversion state, and
 * check_alpha_mode_acceptance drives a caller's writer over every writer type, count, alpha mode,
 * table switch and unpremultiply choice.
 */
#include "convert_test_support.h"

#include <gtest/gtest.h>


#include "convert/convert_state.h"
#include "host/globals.h"
#include "runtime/config_dir.h"
#include "runtime/fork.h"
#include "runtime/fork_control.h"
#include "runtime/messages.h"
#include "runtime/tables.h"
#include "support/host_buffer.h"

namespace {

// File-scope record, so SetUp, TearDown and convert_test_dir all see the same directory.
private_config made;

// One temporary configuration directory and registry per test program.
class convert_environment : public ::testing::Environment {
public:
    void SetUp() override {
        // The configuration text turns multi-process work on and sets force_pixel_aspect_ratio to
        // 0.
        made = make_private_config("corvid-convert", "multi_process_enable: 1\nforce_pixel_aspect_ratio: 0\n");
        forget_config_dir();
        init_random_table();
    }
    void TearDown() override {
        stop_worker_pool();
        remove_private_config(made);
    }
};

::testing::Environment *const environment = ::testing::AddGlobalTestEnvironment(new convert_environment);

}  // namespace

const std::string &convert_test_dir() { return made.root; }

// The replaced record is kept in previous and reinstalled by the destructor, so instances must end
// in reverse order of creation.
current_instance::current_instance() : g(new Globals{}), previous(host_context.current_globals) {
    host_context.current_globals = g;
}
current_instance::~current_instance() {
    host_context.current_globals = previous;
    delete g;
}

void reset_for_test(bool block_path) {
    reset_convert_state();
    // conv.sse picks the block path (1) or the plain walk (0); the permutation table pointer is
    // set again after the state reset.
    conv.sse = block_path ? 1 : 0;
    conv.noise_perm_table = noise_perm_table;
}

const int32_t *test_noise_perm() { return noise_perm_table; }

void check_alpha_mode_acceptance(
    const writer_refusal *refusals, size_t refusal_count, bool unpremultiply_variants,
    const std::function<void(host_buffer &, int count, int mode, int lut, int unpremultiply)> &write) {
    const int writer_types[] = {PTYPE_RGBAF, PTYPE_RGBF, PTYPE_BGRA16, PTYPE_RGBA16,
                                PTYPE_RGB16, PTYPE_BGRA8, PTYPE_RGBA8, PTYPE_RGB8};
    // The 8-bit output table maps a 12-bit value v to v >> 4 and the 12-bit table is the identity,
    // so 2048 becomes 128 through the 8-bit table.
    conv.luts.output_lut_table8.assign(4096, 0);
    conv.luts.output_lut_table12.assign(4096, 0);
    for (int i = 0; i < 4096; ++i) {
        conv.luts.output_lut_table8[i] = (uint8_t)(i >> 4);
        conv.luts.output_lut_table12[i] = i;
    }
    message_recorder log;
    for (int ptype : writer_types) {
        const test_type &t = type_info(ptype);
        for (int count = 1; count <= 4; ++count) {
            const writer_refusal *refusal = nullptr;
            for (size_t r = 0; r < refusal_count; ++r)
                if (refusals[r].count == count && refusals[r].ptype == ptype) refusal = &refusals[r];
            for (int mode = 0; mode <= 4; ++mode) {
                // A listed writer accepts mode 1 always, and modes 2 and 3 only when count is not
                // 4; every unlisted writer accepts all modes.
                const bool accepted = !refusal || mode == 1 || (count != 4 && (mode == 2 || mode == 3));
                for (int lut = 0; lut < 2; ++lut) {
                    for (int unpre = 0; unpre < (unpremultiply_variants ? 2 : 1); ++unpre) {
                        log.clear();
                        // The gap reports are reset for each run, so a refusal that is reported
                        // once per pass shows up for every combination.
                        reset_conversion_gap_reports();
                        host_buffer d(ptype, 2, 1);
                        // The buffer is filled with 0xab so any byte a refused write changed shows
                        // up against before.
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
                            // Refusal texts are written as for mode 4, so the actual mode number
                            // is swapped in before comparing.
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
