// The glare node: convolution and centroid modes against a direct sum of the same kernel,
// reduced resolution, the kernel kept in the cache, and 1 worker against several.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "support/engine_setup.h"
#include "light/light_fixture.h"
#include "nodes/common/kernel_cache.h"
#include "nodes/light/flare_elements.h"
#include "nodes/light/glare.h"
#include "nodes/common/library_state.h"
#include "runtime/tables.h"
#include "support/node_rig.h"

namespace {

constexpr int W = 64, H = 48;

struct glare_args {
    float threshold = 0, pre_blur = 0, size = 0.25f, brightness = 1, saturation = 1;
    int type = 0;
    float convolve = 1, rotate = 0, rays_num = 1, rays_length = 1, rays_thickness = 1, res = 0;
};

int32_t fx(float v) { return (int32_t)std::lround(v * 4096.0); }

node *glare_node(node_rig &rig, node *image, const glare_args &a)
{
    return rig.call("glare", {image, rig.constant(1, fx(a.threshold)), rig.constant(1, fx(a.pre_blur)),
                              rig.constant(2, fx(a.size), fx(a.size)), rig.constant(1, fx(a.brightness)),
                              rig.constant(1, fx(a.saturation)), rig.constant(1, a.type << 12),
                              rig.constant(1, fx(a.convolve)), rig.constant(1, fx(a.rotate)),
                              rig.constant(1, fx(a.rays_num)), rig.constant(1, fx(a.rays_length)),
                              rig.constant(1, fx(a.rays_thickness)), rig.constant(1, fx(a.res))});
}

class Glare : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensure_tables_and_globals();
        reset_library_state();
        temp_text_file f("begin Star spot radii 0 0.5 colors 1 1 1 0 0 0"
                         " rays color 1 1 1 ray_number 4 jitter_angles 0 start_angle 0 radius_range 1 1"
                         " ray_width 0.05 rand_seed 1 end");
        library_state.glare_count = load_lens_flares_from_file(f.path.c_str(), library_state.glare_defs, 0);
        library_state.glares_loaded = 1;
        ASSERT_EQ(library_state.glare_count, 1);
    }
    void TearDown() override
    {
        reset_library_state();
        use_workers(1);
    }

    // The node's three planes over `source` on a w x h frame, rendered with `workers` workers, and
    // the transform method the kernel cache chose.
    struct rendered {
        std::vector<int16_t> planes[3];
        int method;
    };
    rendered render(int workers, int w, int h, const std::function<int(int, int, int)> &source, const glare_args &a)
    {
        use_workers(workers);
        node_rig rig;
        rig.geometry(w, h);
        node *n = glare_node(rig, rig.image(3, source), a);
        rig.run(n);
        return {{rig.samples(n, 0), rig.samples(n, 1), rig.samples(n, 2)}, get_kernel_cache()->method};
    }

    // The kernel as the node draws it: size in pixels per unit radius (a quarter of the frame
    // width times the size value), centred in its planes.
    std::vector<int16_t> kernel(float size_px, int *kw, int *kh)
    {
        const lens_flare_def &def = *library_state.glare_defs[0];
        const render_context ctx = make_render_context();
        const float R = glare_kernel_reach(ctx, def, 1, 0, 1, 1, 1);
        const int hw = std::min<int>(W, (int)std::trunc(size_px * R + 1.5));
        const int hh = std::min<int>(H, (int)std::trunc(1.5 + size_px * R));
        *kw = std::max(2 * hw + 1, 3);
        *kh = std::max(2 * hh + 1, 3);
        std::vector<int16_t> p[3];
        flare_draw d;
        for (int c = 0; c < 3; c++) {
            p[c].assign((size_t)*kw * *kh, 0);
            d.planes[c] = plane{p[c].data(), *kw, *kh, *kw};
        }
        d.def = &def;
        d.cx = d.px = (float)(*kw / 2);
        d.cy = d.py = (float)(*kh / 2);
        d.size_x = d.size_y = size_px;
        render_flare_elements(ctx, d);
        return p[0];
    }
};

// A few lit pixels, convolved: each result sample is the direct sum of the kernel taps over the
// source, times the brightness scale.
TEST_F(Glare, ConvolutionModeEqualsADirectSumOfTheKernel)
{
    const int dots[][3] = {{20, 20, 4096}, {40, 25, 2048}, {31, 10, 1000}};
    auto source = [&](int, int x, int y) {
        for (const auto &d : dots)
            if (x == d[0] && y == d[1])
                return d[2];
        return 0;
    };
    glare_args a;
    a.size = 0.125f;   // 2 px per unit radius on a 64-px frame
    a.brightness = 0.8f;
    int kw, kh;
    const std::vector<int16_t> K = kernel(2.0f, &kw, &kh);
    const double scale = a.brightness * 10000.0 / (W * W);
    for (int workers : {1, 3, 8}) {
        const rendered r = render(workers, W, H, source, a);
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) {
                double want = 0;
                for (const auto &d : dots) {
                    const int kx = x - d[0] + kw / 2, ky = y - d[1] + kh / 2;
                    if (kx >= 0 && kx < kw && ky >= 0 && ky < kh)
                        want += K[(size_t)ky * kw + kx] * (d[2] / 4096.0);
                }
                want = std::min(32767.0, want * scale);
                const size_t at = (size_t)y * W + x;
                ASSERT_NEAR(r.planes[0][at], want, 2 + want * 0.01) << x << "," << y << " workers " << workers;
                ASSERT_EQ(r.planes[0][at], r.planes[2][at]);
            }
    }
}

// The planes are the same whatever the worker count: full and reduced resolution, with and
// without a threshold, by convolution and by centroids, with the same FFT method.
TEST_F(Glare, SameResultWithAnyWorkerCount)
{
    const int W = 240, H = 200;
    auto source = [](int c, int x, int y) { return ((x * 37 + y * 91 + c * 13) % 97) * 40 + (x == 20 && y == 20 ? 4000 : 0); };
    struct variant {
        float threshold, convolve, res;
    } variants[] = {{0, 1, 0}, {0.5f, 1, 0}, {0, 1, 1}, {0.5f, 1, 2}, {0.5f, 0, 1}};
    for (const variant &v : variants) {
        glare_args a;
        a.size = 0.25f;
        a.brightness = 0.5f;
        a.threshold = v.threshold;
        a.convolve = v.convolve;
        a.res = v.res;
        std::vector<int16_t> first[3];
        int first_method = 0;
        for (int workers : {1, 3, 8}) {
            const rendered r = render(workers, W, H, source, a);
            // The image alone chooses the FFT method.
            if (workers == 1)
                first_method = r.method;
            else
                EXPECT_EQ(r.method, first_method) << workers;
            for (int c = 0; c < 3; c++) {
                if (workers == 1)
                    first[c] = r.planes[c];
                else
                    EXPECT_EQ(r.planes[c], first[c]) << "threshold " << v.threshold << " convolve " << v.convolve
                                                           << " res " << v.res << " channel " << c << ", " << workers
                                                           << " workers";
            }
        }
    }
}

TEST_F(Glare, CentroidModeConvolvesEachBlobAsOnePoint)
{
    // A 3 x 1 blob centred at (30, 20) with light 3 x 0.5 and a lone pixel at (10, 40).
    auto source = [](int, int x, int y) { return (y == 20 && x >= 29 && x <= 31) || (x == 10 && y == 40) ? 2048 : 0; };
    glare_args a;
    a.size = 0.125f;
    a.convolve = 0.5f;   // integer part 0: centroid mode
    a.brightness = 1;
    node_rig rig;
    rig.geometry(W, H);
    node *n = glare_node(rig, rig.image(3, source), a);
    rig.run(n);
    int kw, kh;
    const std::vector<int16_t> K = kernel(2.0f, &kw, &kh);
    const double area = 10000.0 / (W * W);
    const double e_blob = std::min(1.0, 1.5 * area), e_dot = std::min(1.0, 0.5 * area);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            double want = 0;
            auto add = [&](int cx, int cy, double e) {
                const int kx = x - cx + kw / 2, ky = y - cy + kh / 2;
                if (kx >= 0 && kx < kw && ky >= 0 && ky < kh)
                    want += K[(size_t)ky * kw + kx] * std::trunc(e * 4096) / 4096.0;
            };
            add(30, 20, e_blob);
            add(10, 40, e_dot);
            ASSERT_NEAR(rig.at(n, 1, x, y), want, 2 + want * 0.01) << x << "," << y;
        }
}

TEST_F(Glare, NothingToDrawAndTheKernelIsKept)
{
    {
        glare_args a;
        a.brightness = 0;
        node_rig rig;
        rig.geometry(W, H);
        node *n = glare_node(rig, rig.image(1, [](int, int, int) { return 4096; }), a);
        rig.run(n);
        for (int c = 0; c < 3; c++)
            for (int16_t v : rig.samples(n, c))
                ASSERT_EQ(v, 0);
    }
    glare_args a;
    node_rig rig;
    rig.geometry(W, H);
    node *n = glare_node(rig, rig.image(1, [](int, int x, int y) { return x == 5 && y == 5 ? 4096 : 0; }), a);
    rig.run(n);
    EXPECT_GT(rig.at(n, 0, 5, 5), 0);
    ASSERT_NE(get_kernel_cache()->text_key, nullptr);
    EXPECT_STREQ(get_kernel_cache()->text_key, "glare(0, 4, 4, 1, 1, 1, 1, 0)");
    // An unknown type is reported and type 0 drawn.
    message_recorder m;
    glare_args bad;
    bad.type = 5;
    node *b = glare_node(rig, rig.image(1, [](int, int x, int y) { return x == 5 && y == 5 ? 4096 : 0; }), bad);
    rig.run(b);
    EXPECT_TRUE(m.contains("glare type 5 is out of bounds: 0 - 1."));
    EXPECT_EQ(rig.samples(b, 0), rig.samples(n, 0));
}

TEST_F(Glare, ReducedResolutionFollowsTheFullResult)
{
    // A smooth lit area: at half resolution the glare is close to the full one.
    auto source = [](int, int x, int y) {
        const double d = std::hypot(x - 32, y - 24);
        return d < 6 ? 3000 : 0;
    };
    glare_args a;
    a.size = 0.25f;
    a.brightness = 0.2f;
    node_rig full_rig;
    full_rig.geometry(W, H);
    node *full = glare_node(full_rig, full_rig.image(1, source), a);
    full_rig.run(full);
    a.res = 1;
    node_rig half_rig;
    half_rig.geometry(W, H);
    node *half = glare_node(half_rig, half_rig.image(1, source), a);
    half_rig.run(half);
    double diff = 0, total = 0;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            diff += std::fabs(full_rig.at(full, 0, x, y) - half_rig.at(half, 0, x, y));
            total += full_rig.at(full, 0, x, y);
        }
    EXPECT_GT(total, 0);
    EXPECT_LT(diff / total, 0.2);
    EXPECT_EQ(make_render_context().temp_width, W);   // the records are back
}

TEST(GlareCentroid, RegionsAreTakenWholeOnce)
{
    std::vector<int16_t> p[3];
    for (auto &v : p)
        v.assign(100, 0);
    const plane planes[3] = {{p[0].data(), 10, 10, 10}, {p[1].data(), 10, 10, 10}, {p[2].data(), 10, 10, 10}};
    p[0][2 * 10 + 2] = 4096;    // red only at (2, 2)
    p[2][2 * 10 + 3] = 2048;    // blue only at (3, 2): one region
    p[1][5 * 10 + 5] = 100;     // elsewhere
    float s[3] = {0, 0, 0}, mx = 0, my = 0;
    add_to_centroid(2, 2, planes, s, &mx, &my);
    EXPECT_FLOAT_EQ(s[0], 1.0f);
    EXPECT_FLOAT_EQ(s[2], 0.5f);
    EXPECT_FLOAT_EQ(mx / (s[0] + s[1] + s[2]), (2 * 1.0f + 3 * 0.5f) / 1.5f);
    EXPECT_EQ(p[0][22], 0);
    EXPECT_EQ(p[1][55], 100);
    message_recorder m;
    add_to_centroid(0, 0, planes, s, &mx, &my);
    EXPECT_TRUE(m.contains("add_to_centroid: start point was 0"));
}

}  // namespace

namespace {

TEST_F(Glare, NeededRectangleGrowsByTheKernelsReachOrIsUnboundedForCentroids)
{
    node_rig rig;
    rig.geometry(W, H);
    glare_args a;
    a.size = 0.25f;       // 4 px per unit: the star's rays (length 1) reach 4 px
    a.pre_blur = 0.5f;    // (0.5 x 64) / 32 = 1 px
    node *n = glare_node(rig, rig.image(3, [](int, int, int) { return 0; }), a);
    roi_rect own{10, 30, 12, 20, 0}, arg{0, 0, 0, 0, 1};   // left, right, top, bottom
    n->roi_rect = &own;
    n->arg_nodes[0]->roi_rect = &arg;
    light_nodes::glare_needed_rect(n);
    // Reach trunc(4 x 1 + 1.5 + 1) = 6, plus one pixel.
    EXPECT_EQ(arg.left, 10 - 7);
    EXPECT_EQ(arg.right, 30 + 7);
    EXPECT_EQ(arg.top, 12 - 7);
    EXPECT_EQ(arg.bottom, 20 + 7);
    EXPECT_EQ(arg.empty, 0);
    a.convolve = 0;
    node *c = glare_node(rig, rig.image(3, [](int, int, int) { return 0; }), a);
    roi_rect carg{0, 0, 0, 0, 1};
    c->roi_rect = &own;
    c->arg_nodes[0]->roi_rect = &carg;
    light_nodes::glare_needed_rect(c);
    EXPECT_EQ(carg.left, -32767);
    EXPECT_EQ(carg.right, 32767);
    EXPECT_EQ(carg.empty, 0);
}

}  // namespace

// 4096 - t for t = -524287.0 lies just past the 32-bit range; taken in 64 bits, the gain of such
// a threshold is that of any other threshold far below zero (a wrapped difference gave a huge one).
TEST_F(Glare, ThresholdFarBelowZeroDoesNotWrap)
{
    auto source = [](int c, int x, int y) { return (x * 97 + y * 61 + c * 500) % 4096; };
    glare_args deep, far;
    deep.threshold = -524287;
    far.threshold = -5000;
    for (float convolve : {0.0f, 1.0f}) {
        deep.convolve = far.convolve = convolve;
        const rendered a = render(2, W, H, source, deep), b = render(2, W, H, source, far);
        for (int c = 0; c < 3; c++)
            EXPECT_EQ(a.planes[c], b.planes[c]) << "convolve " << convolve << " channel " << c;
    }
}
