// The defocus row filters' kernel sets: each wide set the processor runs gives the baseline set's
// bytes for every aperture shape and radius, a set it lacks (or the build lacks) is reported as
// skipped, and the dispatch runs the set the vector limit and the wide-loops switch leave.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "nodes/blur/defocus_apertures.h"
#include "nodes/common/gamma_tables.h"
#include "runtime/tables.h"
#include "runtime/wide_vectors.h"
#include "support/engine_setup.h"

namespace {

// The ellipse reads the engine's root tables.
struct tables_environment : ::testing::Environment {
    void SetUp() override { ensure_tables_and_globals(); }
};
::testing::Environment *const tables_env = ::testing::AddGlobalTestEnvironment(new tables_environment);

// A plane wider than a tile of columns and taller than a block of rows, so that every set's tile
// tails and carried rows across blocks run.
constexpr int W = 300, H = 150;

std::vector<int16_t> filtered(const std::vector<int16_t> &src, int shape, float rx, float ry, bool subpixel, float headroom)
{
    fill_defocus_shape_table(subpixel, W, H, rx, ry, headroom, shape);
    std::vector<int16_t> out = src;
    defocus_rows_job j;
    forked_defocus_row_sums(src.data(), W, H, j);
    j.plane = out.data();
    j.row0 = 0, j.rows = H, j.x0 = 0, j.x1 = W;
    j.inverse = inverse_gamma_table_entries();
    j.cap = inverse_gamma_cap();
    j.subpixel = subpixel;
    forked_defocus_rows(j);
    return out;
}

TEST(DefocusKernelSets, TheDispatchRunsTheWidestSetTheLimitAndSwitchLeave)
{
    const std::vector<int32_t> widths = defocus_rows_widths();
    ASSERT_FALSE(widths.empty());
    EXPECT_EQ(widths.front(), 0);
    for (int32_t bits : widths) {
        defocus_rows_vector_limit(bits);
        EXPECT_EQ(defocus_rows_width(), bits);
        set_wide_vectors(false);
        EXPECT_EQ(defocus_rows_width(), 0) << "the wide loops switched off";
        set_wide_vectors(true);
    }
    defocus_rows_vector_limit(512);
}

// The wide kernel sets, each compared with the baseline in a test of its own, so that a set this
// processor lacks is reported as skipped (ctest runs each as an entry of its own) rather than
// passed over in silence.
struct wide_set {
    int32_t bits;
    const char *name;
};
// GoogleTest prints each parameter beside its test's name; without this it prints the struct's
// bytes, padding included.
void PrintTo(const wide_set &s, std::ostream *os) { *os << s.name; }

class DefocusWideKernelSet : public ::testing::TestWithParam<wide_set> {};

bool has(const std::vector<int32_t> &widths, int32_t bits)
{
    return std::find(widths.begin(), widths.end(), bits) != widths.end();
}

// The processor's features, asked here rather than through the engine's own choice.
bool processor_has(int32_t bits)
{
#if defined(__x86_64__) && defined(__GNUC__)
    if (bits == 256)
        return __builtin_cpu_supports("avx2");
    if (bits == 512)
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
#endif
    (void)bits;
    return false;
}

TEST_P(DefocusWideKernelSet, GivesTheBaselinesBytesForEveryShapeAndRadius)
{
    const wide_set set = GetParam();
    if (!has(defocus_rows_built_widths(), set.bits))
        GTEST_SKIP() << "the " << set.name << " kernel set is not built for this target: nothing compared";
    // A set the processor runs must be offered: a wrong answer here would turn the comparison
    // into a skip.
    ASSERT_EQ(has(defocus_rows_widths(), set.bits), processor_has(set.bits))
        << "the " << set.name << " kernel set is offered where the processor "
        << (processor_has(set.bits) ? "has" : "lacks") << " its instructions, or the other way round";
    if (!processor_has(set.bits))
        GTEST_SKIP() << "this processor lacks " << set.name << ": its kernel set was not compared";

    // Radii from under a pixel (no run) through the sizes whose tables carry rows, group side runs
    // and row runs; samples whose partly covered pixels are summed in 16 bits (up to 4095 and just
    // under 16383), in 32 bits (up to 32767), and from the running sums (negative samples).
    struct radius {
        float rx, ry;
    };
    const radius radii[] = {{0.4f, 0.4f}, {2.5f, 1.5f}, {7.3f, 11.8f}, {30.0f, 20.0f}, {45.0f, 60.0f}};
    struct samples {
        const char *name;
        int lo, hi;
        float headroom;
    };
    const samples kinds[] = {{"12-bit", 0, 4095, 0.5f}, {"14-bit", 16320, 16383, 0.125f}, {"15-bit", 32704, 32767, 0.0625f},
                             {"signed", -32768, 32767, 0.5f}};
    std::mt19937 rng(45);
    make_inverse_gamma_table(2.2f, 1.0f);
    use_workers(3);
    int compared = 0;
    for (const samples &k : kinds) {
        std::vector<int16_t> src((size_t)W * H);
        for (auto &v : src) v = (int16_t)(k.lo + (int)(rng() % (uint32_t)(k.hi - k.lo + 1)));
        for (const radius &r : radii)
            for (int shape = DEFOCUS_ELLIPSE; shape <= DEFOCUS_OCT_CORNER; shape++)
                for (bool subpixel : {false, true}) {
                    defocus_rows_vector_limit(0);
                    ASSERT_EQ(defocus_rows_width(), 0);
                    const std::vector<int16_t> want = filtered(src, shape, r.rx, r.ry, subpixel, k.headroom);
                    defocus_rows_vector_limit(set.bits);
                    ASSERT_EQ(defocus_rows_width(), set.bits);
                    ASSERT_EQ(filtered(src, shape, r.rx, r.ry, subpixel, k.headroom), want)
                        << set.name << " set, shape " << shape << ", radius " << r.rx << "x" << r.ry << ", subpixel " << subpixel
                        << ", " << k.name << " samples";
                    compared++;
                }
    }
    defocus_rows_vector_limit(512);
    use_workers(2);
    EXPECT_GT(compared, 0) << "the " << set.name << " set runs here, but nothing was compared";
}

INSTANTIATE_TEST_SUITE_P(Sets, DefocusWideKernelSet,
                         ::testing::Values(wide_set{256, "AVX2"}, wide_set{512, "AVX-512 F and BW"}),
                         [](const ::testing::TestParamInfo<wide_set> &info) {
                             return info.param.bits == 256 ? std::string("AVX2") : std::string("AVX512");
                         });

}  // namespace
