// The gamma image node: its checks, the power table and its application to planes.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "nodes/pixel/pixel_gamma.h"
#include "nodes/pixel/pixel_ops.h"
#include "nodes/pixel/pixel_state.h"
#include "support/pixel_eval.h"
#include "runtime/abort.h"
#include "runtime/messages.h"

namespace {

std::vector<std::string> seen;
int record(int, const char *text)
{
    seen.push_back(text);
    return 0;
}

struct recorder {
    message_handler previous;
    recorder()
    {
        seen.clear();
        previous = set_message_handler(record);
    }
    ~recorder() { set_message_handler(previous); }
};

int abort_code(node *n)
{
    try {
        pixel_ops::gamma(n);
    } catch (const QuorvaneAbortException &e) {
        return e.code;
    }
    return 0;
}

}  // namespace

TEST(PixelGamma, PowerTableOverPlanes)
{
    ensure_pixel_engine();
    std::vector<int16_t> a = {0, 1024, 2048, 4095, 5000, -7}, b = a, c = a;
    int16_t *planes[3] = {a.data(), b.data(), c.data()};
    const int32_t powers[3] = {4096, 8192, 2048};
    apply_gamma_to_planes(planes, 3, powers, a.size());
    // A power of exactly 1.0 leaves the plane as it is, out-of-range samples included.
    EXPECT_EQ(a, (std::vector<int16_t>{0, 1024, 2048, 4095, 5000, -7}));
    // Squares: samples clamped to 0..4095 first.
    EXPECT_EQ(b, (std::vector<int16_t>{0, 256, 1024, 4094, 4094, 0}));
    // Square roots, limited to 16 times the sample near 0; single-precision powers put
    // sqrt(4095/4096) * 4096 at 4095.5, which rounds away from zero.
    EXPECT_EQ(c, (std::vector<int16_t>{0, 2048, 2896, 4096, 4096, 0}));
    std::vector<int16_t> d = {1, 10, 64};
    int16_t *pd[1] = {d.data()};
    const int32_t tiny[1] = {205};   // a power of 0.05: x^0.05 is far above 16x for small x
    apply_gamma_to_planes(pd, 1, tiny, d.size());
    EXPECT_EQ(d, (std::vector<int16_t>{16, 160, 1024}));
    // Negative powers: limited to 16 times the sample, and to the plane's range.
    std::vector<int16_t> e = {4095, 2048, 100};
    int16_t *pe[1] = {e.data()};
    const int32_t negative[1] = {-8192};
    apply_gamma_to_planes(pe, 1, negative, e.size());
    EXPECT_EQ(e, (std::vector<int16_t>{4098, 16384, 1600}));
    std::vector<int16_t> f = {2048, 4095};
    int16_t *pf[1] = {f.data()};
    const int32_t steep[1] = {-20480};
    apply_gamma_to_planes(pf, 1, steep, f.size());
    EXPECT_EQ(f, (std::vector<int16_t>{32767, 4101}));
}

TEST(PixelGamma, NodeWithoutItsPlanesIsRefused)
{
    recorder rec;
    pixel_rig rig;
    node *out = rig.op(3, {rig.const_arg({1, 2, 3}), rig.const_arg({8192})}, 4);
    out->node_name = const_cast<char *>("g1");
    out->image_count = 2;
    EXPECT_EQ(abort_code(out), 1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], "node g1 has image_count 2, expected 3.");
    out->image_count = 3;
    int16_t p0[4], p2[4];
    out->node_images[0] = p0;
    out->node_images[1] = nullptr;
    out->node_images[2] = p2;
    seen.clear();
    EXPECT_EQ(abort_code(out), 1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], "node g1 has NULL image 1.");
    out->node_name = nullptr;
}

TEST(PixelGamma, PassesThroughAtPowerOne)
{
    EXPECT_EQ(pass_answer("gamma", {L({1, 2, 3}), C({4096})}), 0);
    EXPECT_EQ(pass_answer("gamma", {C({0, 0, 0}), L({8192})}), -1);
    EXPECT_EQ(pass_answer("gamma", {C({0}), L({8192})}), 0);
}
