// The depth-layer engine: the split, weight tables, both engines through the z_* nodes, the
// hole kernel's size and key, and worker counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "support/eval_rig.h"
#include "genotype/defuns.h"
#include "nodes/blur/blur_node_common.h"
#include "nodes/blur/blur_nodes.h"
#include "nodes/blur/depth_layers.h"
#include "runtime/tables.h"
#include "support/message_recorder.h"
#include "support/node_rig.h"

namespace {

struct tables_environment : ::testing::Environment {
    void SetUp() override { ensure_tables_and_globals(); }
};
::testing::Environment *const tables_env = ::testing::AddGlobalTestEnvironment(new tables_environment);

std::vector<depth_layer> split(int n, bool pairs, bool far_plane, float fp, float dof, float near, float far)
{
    z_layers_split(n, pairs, far_plane, fp, dof, near, far);
    std::vector<depth_layer> v(depth_layers(), depth_layers() + depth_layer_count());
    return v;
}

// The largest departure from 4096 of the summed weight tables (a layer and its pair once).
int worst_weight_sum(bool pairs)
{
    std::vector<int64_t> sum(DEPTH_WEIGHT_ENTRIES, 0);
    std::vector<int32_t> T(DEPTH_WEIGHT_ENTRIES);
    std::vector<char> done(depth_layer_count(), 0);
    for (int i = 0; i < depth_layer_count(); i++) {
        // The far-plane layer is the background the holes are filled from, not part of the sum.
        if (done[i] || !depth_layers()[i].normal) continue;
        const int p = depth_layers()[i].pair;
        if (p >= 0) done[p] = 1;
        make_layer_weight_table(i, T.data());
        for (int z = 0; z < DEPTH_WEIGHT_ENTRIES; z++) sum[z] += T[z];
    }
    (void)pairs;
    int worst = 0;
    for (int z = 0; z < DEPTH_WEIGHT_ENTRIES; z++) worst = std::max(worst, (int)std::llabs(sum[z] - 4096));
    return worst;
}

}  // namespace

TEST(DepthLayers, SplitAroundTheBand)
{
    auto v = split(8, true, false, 0.5f, 0.2f, 1, 1);
    ASSERT_EQ(v.size(), 10u);
    const double centres[] = {1.1, 0.957143, 0.814286, 0.671429, 0.6, 0.4, 0.328571, 0.185714, 0.042857, -0.1};
    const double amounts[] = {0.5, 0.357143, 0.214286, 0.071429, 0, 0, 0.071429, 0.214286, 0.357143, 0.5};
    for (int i = 0; i < 10; i++) {
        EXPECT_NEAR(v[i].centre, centres[i], 1e-5) << i;
        EXPECT_NEAR(v[i].amount, amounts[i], 1e-5) << i;
        EXPECT_EQ(v[i].pair, 9 - i) << i;
    }
    EXPECT_TRUE(v[4].band_top && v[5].band_bottom && v[4].focus && !v[5].focus);
    EXPECT_LE(worst_weight_sum(true), 8);
    // Without pairing only the band layers pair.
    v = split(8, false, true, 0.5f, 0.2f, 1, 1);
    EXPECT_EQ(v[4].pair, 5);
    EXPECT_EQ(v[0].pair, -1);
    EXPECT_LE(worst_weight_sum(false), 8);
    // Twice the far factor: twice as many far layers, each step the same amount.
    v = split(8, true, false, 0.5f, 0.2f, 1, 2);
    int far_layers = 0;
    for (auto &l : v) far_layers += l.centre > 0.6f;
    EXPECT_EQ(far_layers, 7);
    EXPECT_LE(worst_weight_sum(true), 8);
    // Layer counts are held to 2..248.
    EXPECT_EQ(split(1, true, false, 0.5f, 0.2f, 1, 1).size(), split(2, true, false, 0.5f, 0.2f, 1, 1).size());
    EXPECT_EQ(split(300, true, false, 0.5f, 0.2f, 1, 1).size(), split(248, true, false, 0.5f, 0.2f, 1, 1).size());
    // A band beyond the far end adds the far-plane layer to the compositing layout.
    v = split(8, false, true, 1.3f, 0.2f, 1, 1);
    ASSERT_FALSE(v.empty());
    EXPECT_EQ(v.back().normal, 0);
    EXPECT_EQ(v.back().focus, 1);
    EXPECT_LE(worst_weight_sum(false), 8);
    // A zero near factor extends the band to depth 0: the one layer below it weighs nothing.
    v = split(8, true, false, 0.5f, 0.2f, 0, 1);
    EXPECT_EQ(v[v.size() - 2].band_bottom, 1);
    std::vector<int32_t> T(DEPTH_WEIGHT_ENTRIES);
    make_layer_weight_table((int)v.size() - 1, T.data());
    for (int z = 0; z < 400; z++) ASSERT_EQ(T[z], 0) << z;   // (its far mirror pairs with it)
    EXPECT_LE(worst_weight_sum(true), 8);
    free_depth_layers();
}

TEST(DepthLayers, ABandFarBeyondTheRangeKeepsTheLayersWithinIt)
{
    // A band far past either end starts hundreds of thousands of layers that weigh no depth;
    // those are left out (with a note) and the layers over depth 0..1 are kept, so every depth
    // still weighs 4096 in all.
    struct band_case {
        float fp;
        bool pairs, far_plane;
    } cases[] = {{524287.0f, false, true}, {524287.0f, true, false}, {-524287.0f, false, true}, {-524287.0f, true, false}};
    for (const band_case &c : cases) {
        message_recorder log;
        const auto v = split(248, c.pairs, c.far_plane, c.fp, 0.2f, 1, 1);
        EXPECT_LE(v.size(), (size_t)MAX_DEPTH_LAYERS) << c.fp;
        EXPECT_LE(worst_weight_sum(c.pairs), 8) << c.fp << " pairs " << c.pairs;
        EXPECT_TRUE(log.saw(MSG_WARNING, "beyond the depth range are left out")) << log.all();
    }
    // A band just past the far end keeps every layer, without a note.
    message_recorder log;
    split(8, false, true, 1.3f, 0.2f, 1, 1);
    EXPECT_EQ(log.size(), 0u) << log.all();
    free_depth_layers();
}

TEST(DepthLayers, ATableOverTheBudgetIsSpacedMoreCoarsely)
{
    // Each count from 2 to 248: a table within the budget keeps the spacing its count asks for,
    // without a note; one over it is spaced more coarsely, with a note, and still spans depth
    // 0..1 (every depth weighs 4096 in all) within the budget.
    struct spacing_case {
        float fp, dof, near, far;
        bool pairs;
    } cases[] = {{0.5f, 0.2f, 1, 1, true}, {0.5f, 0.2f, 1, 1, false}, {0.3f, 0.0f, 1, 3, true}, {0.7f, 0.1f, 2, 1, false}};
    for (const spacing_case &c : cases) {
        int first_over = 0;
        for (int n = 2; n <= 248; n++) {
            message_recorder log;
            const auto v = split(n, c.pairs, !c.pairs, c.fp, c.dof, c.near, c.far);
            ASSERT_LE(v.size(), (size_t)MAX_DEPTH_LAYERS) << n;
            ASSERT_LE(worst_weight_sum(c.pairs), 8) << n;
            const bool noted = log.saw(MSG_WARNING, "over the work budget of 32 layers");
            if (noted && !first_over) first_over = n;
            // The first far layer past the band sits half a far step beyond it.
            const auto top = std::find_if(v.begin(), v.end(), [](const depth_layer &l) { return l.band_top != 0; });
            ASSERT_TRUE(top != v.end() && top != v.begin()) << n;
            const double hi = c.fp + c.dof / 2.0, step = 1.0 / (n - 1) / (c.far / std::min(c.near, c.far));
            const double half_step = (top - 1)->centre - hi;
            if (!noted) EXPECT_NEAR(half_step, 0.5 * std::max(step, (1.0 / (n - 1)) / (c.near / std::min(c.near, c.far)) / 3), 1e-5) << n;
            else EXPECT_GT(half_step, 0.5 * step + 1e-4) << n;
            EXPECT_EQ(noted, first_over != 0) << n << ": every count past the first over the budget is too";
        }
        EXPECT_GT(first_over, 8) << "ordinary tables keep their spacing";
    }
    free_depth_layers();
}

TEST(DepthLayers, HoleKernelSizeAndKey)
{
    EXPECT_EQ(hole_kernel_size(2000, 37), 37);
    EXPECT_EQ(hole_kernel_size(2000, 5), 10);
    EXPECT_EQ(hole_kernel_size(20, 37), 20);
    EXPECT_EQ(hole_kernel_size(5000, 3000), 1000);
    char key[64];
    hole_kernel_key(key, sizeof key, 37);
    EXPECT_STREQ(key, "hole_kern(37,1,-2.5)");
}

namespace {

struct z_rig {
    node_rig rig;
    z_rig(int w = 48, int h = 40)
    {
        use_workers(2);
        rig.geometry(w, h, 800);
    }
    node *k(double v) { return rig.constant(1, (int32_t)std::lround(v * 4096)); }
    // z_blur with a blur amount of px pixels at amount 1.
    node *z_blur(const char *name, node *img, node *depth, int n, double fp, double dof, double px, double near = 1,
                 double far = 1)
    {
        const int32_t a = (int32_t)std::lround(px * 4096 / 100);
        node *z = rig.call(name, {img, depth, k(n), k(fp), k(dof), rig.constant(2, a, a), k(near), k(far)});
        rig.run(z);
        return z;
    }
};

int pattern(int c, int x, int y) { return 400 + ((x * 131 + y * 71 + c * 977) % 3000); }

}  // namespace

TEST(DepthEngine, InFocusPassesUnchangedAndAFlatDepthIsThePlainBlur)
{
    for (const char *name : {"z_blur_interp", "z_blur_comp"}) {
        z_rig r;
        node *img = r.rig.image(3, pattern);
        // Everything inside the band: the image comes back.
        node *in_band = r.rig.image(1, [](int, int, int) { return 2048; });
        node *z = r.z_blur(name, img, in_band, 8, 0.5, 0.2, 6);
        for (int c = 0; c < 3; c++)
            for (int y = 0; y < 40; y++)
                for (int x = 0; x < 48; x++) ASSERT_NEAR(r.rig.at(z, c, x, y), pattern(c, x, y), 1) << name;
        // A flat depth at the farthest layer's centre (1.1 is beyond the range: use the second,
        // 0.957): one layer, blurred with its amount (0.357) times the radius.
        const int d = (int)std::trunc(4096 * (0.5 + 0.1 + 2.5 / 7));
        node *flat = r.rig.image(1, [&](int, int, int) { return d; });
        z = r.z_blur(name, img, flat, 8, 0.5, 0.2, 20);
        node *ref = r.rig.image(3, pattern);
        const render_context ctx = make_render_context();
        const int32_t R = blur_nodes::amount_radius(ctx, (int32_t)std::lround(20.0 * 4096 / 100));
        const double w = 0.5 + 0.1 + 2.5 / 7 - 0.6;
        int worst = 0;
        for (int c = 0; c < 3; c++) {
            blur_nodes::blur_into_plane(ctx, ref->node_images[c], (int32_t)std::trunc(R * (float)w),
                                        (int32_t)std::trunc(R * (float)w), 1, 3, 1, 4096);
            for (int y = 0; y < 40; y++)
                for (int x = 0; x < 48; x++) worst = std::max(worst, std::abs(r.rig.at(z, c, x, y) - r.rig.at(ref, c, x, y)));
        }
        EXPECT_LE(worst, 6) << name;
    }
}

TEST(DepthEngine, NearBlursWhileFarStaysSharpWithZeroFarFactor)
{
    for (const char *name : {"z_blur_interp", "z_blur_comp"}) {
        z_rig r;
        node *img = r.rig.image(1, pattern);
        // Left half near (depth 0), right half far (depth 1).
        node *depth = r.rig.image(1, [](int, int x, int) { return x < 24 ? 0 : 4096; });
        node *z = r.z_blur(name, img, depth, 8, 0.5, 0.2, 10, 1, 0);
        int changed_near = 0, changed_far = 0;
        for (int y = 0; y < 40; y++)
            for (int x = 0; x < 48; x++) {
                const bool diff = std::abs(r.rig.at(z, 0, x, y) - pattern(0, x, y)) > 2;
                (x < 16 ? changed_near : changed_far) += diff && (x < 16 || x >= 34);
            }
        EXPECT_GT(changed_near, 200) << name;
        EXPECT_EQ(changed_far, 0) << name;
    }
}

TEST(DepthEngine, OneWorkerEqualsMany)
{
    std::vector<std::vector<int16_t>> results;
    for (int workers : {1, 3, 8}) {
        z_rig r(56, 44);
        use_workers(workers);
        node *img = r.rig.image(3, pattern);
        node *depth = r.rig.image(1, [](int, int x, int y) { return (x * 73 + y * 41) % 4097; });
        std::vector<int16_t> all;
        for (const char *name : {"z_blur_interp", "z_blur_comp"}) {
            node *z = r.z_blur(name, img, depth, 6, 0.4, 0.1, 8);
            for (int c = 0; c < 3; c++) {
                auto s = r.rig.samples(z, c);
                all.insert(all.end(), s.begin(), s.end());
            }
        }
        results.push_back(all);
    }
    use_workers(2);
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(results[0], results[2]);
}

TEST(DepthNodes, DefocusGlowAndConvolveGiveBackAnInFocusImage)
{
    z_rig r;
    node *img = r.rig.image(4, pattern);
    node *in_band = r.rig.image(1, [](int, int, int) { return 2048; });
    auto k = [&](double v) { return r.k(v); };
    auto c2 = [&](double a, double b) { return r.rig.constant(2, (int32_t)std::lround(a * 4096), (int32_t)std::lround(b * 4096)); };
    auto c3 = [&](double a) { return r.rig.constant(3, (int32_t)std::lround(a * 4096), (int32_t)std::lround(a * 4096), (int32_t)std::lround(a * 4096)); };
    for (const char *name : {"z_defocus_interp", "z_defocus_comp"}) {
        for (double gamma : {1.0, 2.2}) {
            node *z = r.rig.call(name, {img, in_band, k(6), k(0.5), k(0.2), c2(0.5, 0.5),
                                        r.rig.constant(4, 4096, 6 * 4096, 0, 0), c2(1, 1), k(0), k(0), k(gamma), k(1), k(1), c2(1, 1)});
            r.rig.run(z);
            for (int c = 0; c < 4; c++)
                for (int y = 0; y < 40; y += 3)
                    for (int x = 0; x < 48; x += 3)
                        ASSERT_NEAR(r.rig.at(z, c, x, y), pattern(c, x, y), gamma == 1 ? 1 : 24) << name << " " << gamma;
        }
    }
    // Glow with no width and unit brightness: every layer sharp, the image back.
    node *g = r.rig.call("z_glow", {img, in_band, k(6), c3(0), c3(0), c2(1, 1), c2(1, 1), c3(1), c3(1)});
    r.rig.run(g);
    for (int c = 0; c < 4; c++) EXPECT_NEAR(r.rig.at(g, c, 17, 9), pattern(c, 17, 9), 1);
    // Glow brightened by 2 at every depth, no width: colours doubled, alpha kept.
    g = r.rig.call("z_glow", {img, in_band, k(6), c3(0), c3(0), c2(1, 1), c2(1, 1), c3(0.5), c3(0.5)});
    r.rig.run(g);
    EXPECT_NEAR(r.rig.at(g, 0, 17, 9), pattern(0, 17, 9) / 2, 2);
    EXPECT_NEAR(r.rig.at(g, 3, 17, 9), pattern(3, 17, 9), 1);
    // Convolution by depth: in the band nothing is convolved.
    node *kernel = r.rig.image(1, [](int, int, int) { return 4096; });
    for (const char *name : {"z_convolve_interp", "z_convolve_comp"}) {
        node *z = r.rig.call(name, {img, kernel, in_band, r.rig.constant(3, 2048, 819, 6 * 4096), c2(1, 1), c2(1, 1),
                                    r.rig.constant(4, 10 * 4096, 10 * 4096, 20 * 4096, 20 * 4096), c2(0, 0), k(1), k(1), k(0),
                                    c2(1, 1), k(2), k(0), c3(0)});
        r.rig.run(z);
        for (int c = 0; c < 4; c++) EXPECT_NEAR(r.rig.at(z, c, 17, 9), pattern(c, 17, 9), 1) << name;
    }
}

// The counts a definition sets are held to the frame: a blade count at its extreme, and a focal
// point far past the depth range, render a small frame with a note.
TEST(DepthNodes, ExtremeBladeAndLayerCountsAreCapped)
{
    z_rig r(24, 16);
    node *img = r.rig.image(3, pattern);
    node *ramp = r.rig.image(1, [](int, int x, int) { return x * 4096 / 23; });
    const int32_t most = 524287 * 4096;
    auto c2 = [&](int32_t a, int32_t b) { return r.rig.constant(2, a, b); };
    {
        message_recorder log;
        node *z = r.rig.call("z_defocus_comp", {img, ramp, r.k(4), r.k(0.5), r.k(0.1), c2(8192, 8192),
                                                r.rig.constant(4, 4096, most, 0, 0), c2(4096, 4096), r.k(0), r.k(0), r.k(1),
                                                r.k(1), r.k(1), c2(4096, 4096)});
        r.rig.run(z);
        EXPECT_TRUE(log.saw(MSG_WARNING, "z_defocus_comp: 524287 sides asked; drawing 64")) << log.all();
    }
    {
        message_recorder log;
        node *z = r.rig.call("z_blur_comp", {img, ramp, r.k(8), r.rig.constant(1, most), r.k(0.2), c2(4096, 4096),
                                             r.k(1), r.k(1)});
        r.rig.run(z);
        EXPECT_TRUE(log.saw(MSG_WARNING, "beyond the depth range are left out")) << log.all();
        EXPECT_FALSE(log.contains("Too many layers (")) << log.all();
    }
    {
        // Irises far wider than the frame: each layer's transform is padded by its iris, so fewer
        // layers fit the work budget, and each iris is narrowed to the frame.
        message_recorder log;
        node *z = r.rig.call("z_defocus_comp", {img, ramp, r.k(30), r.k(0.5), r.k(0.1), c2(most, most),
                                                r.rig.constant(4, 4096, 6 << 12, 0, 0), c2(4096, 4096), r.k(0), r.k(0),
                                                r.k(1), r.k(1), r.k(1), c2(4096, 4096)});
        r.rig.run(z);
        EXPECT_TRUE(log.contains("over the work budget of 32 layers")) << log.all();
        EXPECT_TRUE(log.saw(MSG_WARNING, "z_defocus_comp: layers wider than the frame are narrowed to it")) << log.all();
    }
    for (const char *name : {"z_blur_comp", "z_blur_interp"}) {
        message_recorder log;
        node *z = r.rig.call(name, {img, ramp, r.rig.constant(1, most), r.k(0.5), r.k(0.2), c2(4096, 4096), r.k(1), r.k(1)});
        r.rig.run(z);
        EXPECT_TRUE(log.saw(MSG_WARNING, "Depth layers: 524287 asked make")) << name << log.all();
        EXPECT_TRUE(log.contains("over the work budget of 32 layers")) << name << log.all();
    }
}

TEST(DepthNodes, NeededRectanglesReachTheLargestLayerAmount)
{
    z_rig r(64, 64);
    node *img = r.rig.image(1), *depth = r.rig.image(1);
    // Radius 1.0 = 100 px; layers out to the first centre past depth 1 (amount 0.5 for this split).
    const int32_t a = 4096;
    node *n = r.rig.call("z_blur_interp", {img, depth, r.k(8), r.k(0.5), r.k(0.2), r.rig.constant(2, a, a), r.k(1), r.k(1)});
    roi_rect own{};
    own.left = 10, own.right = 30, own.top = 20, own.bottom = 40;
    roi_rect in{}, din{};
    in.empty = din.empty = 1;
    n->roi_rect = &own;
    img->roi_rect = &in;
    depth->roi_rect = &din;
    n->fun_info->needed_rect_fun(n);
    n->roi_rect = img->roi_rect = depth->roi_rect = nullptr;
    EXPECT_EQ(in.left, 10 - 50);
    EXPECT_EQ(in.bottom, 40 + 50);
    EXPECT_EQ(din.left, 10);
    EXPECT_EQ(din.bottom, 40);
    // z_convolve: the kernel's rectangle, the kernel and depth whole, and the image around the
    // node's rectangle as far as the largest scaled kernel reaches.
    node *kernel = r.rig.image(1);
    roi_rect kin{};
    kin.empty = 1;
    in = roi_rect{};
    in.empty = 1;
    din = in;
    node *zc = r.rig.call("z_convolve_interp", {img, kernel, depth, r.rig.constant(3, 2048, 819, 8 * 4096), r.rig.constant(2, 4096, 4096),
                                                r.rig.constant(2, 4096, 4096), r.rig.constant(4, 0, 0, 8 * 4096, 4 * 4096),
                                                r.rig.constant(2, 0, 0), r.k(1), r.k(1), r.k(0), r.rig.constant(2, 4096, 4096),
                                                r.k(2), r.k(0), r.rig.constant(3, 0, 0, 0)});
    zc->roi_rect = &own;
    img->roi_rect = &in;
    kernel->roi_rect = &kin;
    depth->roi_rect = &din;
    zc->fun_info->needed_rect_fun(zc);
    zc->roi_rect = img->roi_rect = kernel->roi_rect = depth->roi_rect = nullptr;
    EXPECT_EQ(kin.left, -32767);
    EXPECT_EQ(din.right, 32767);
    EXPECT_EQ(in.left, 0);              // the kernel rectangle starts at column 0
    EXPECT_EQ(in.right, 30 + 4 + 2);    // 8 px wide kernel x amount 0.5, plus two
    EXPECT_EQ(in.bottom, 64);           // the kernel rectangle's rows, counted from the bottom
}

TEST(DepthNodes, NeededRectangleCountsOnlyLayersThatWeighSomeDepth)
{
    // Layers whose tents lie wholly outside depth 0..1 blur nothing, so their amounts add no
    // reach: a band past both ends, or both factors 0, leaves the image's rectangle the node's.
    // A layer filters with the amount's radius times its amount when that product is positive.
    struct reach_case {
        double fp, dof, near, far, amount;
        int grow;   // pixels on each side, radius 1.0 = 100 px
    } cases[] = {
        {0.5, 0.2, 1, 1, 1, 50},     // farthest layer (amount 0.5) weighs depth 1
        {0.5, 3.0, 1, 1, 1, 0},      // band past both ends
        {0.5, 0.2, 0, 0, 1, 0},      // both factors 0: the band is the whole range
        {0.5, 0.2, 0, 1, 1, 50},     // near side sharp, far side as before
        {0.5, 0.2, 1, 0, 1, 50},     // far side sharp; the nearest layer (amount 0.5) weighs depth 0
        {0.5, 0.2, -1, -1, -1, 50},  // negative amounts times a negative radius blur
        {0.5, 0.2, 1, 1, -1, 0},     // a negative radius alone never blurs
    };
    for (const char *name : {"z_blur_interp", "z_blur_comp", "z_defocus_interp"}) {
        for (const reach_case &c : cases) {
            z_rig r(64, 64);
            const bool defocus = std::string(name).rfind("z_defocus", 0) == 0;
            node *img = r.rig.image(defocus ? 3 : 1), *depth = r.rig.image(1);
            const int32_t a = (int32_t)std::lround(c.amount * 4096);
            node *n = defocus
                          ? r.rig.call(name, {img, depth, r.k(8), r.k(c.fp), r.k(c.dof), r.rig.constant(2, a, a),
                                              r.rig.constant(4, 4096, 6 * 4096, 0, 0), r.rig.constant(2, 0, 0), r.k(0),
                                              r.k(0), r.k(1), r.k(1), r.k(0),
                                              r.rig.constant(2, (int32_t)(c.near * 4096), (int32_t)(c.far * 4096))})
                          : r.rig.call(name, {img, depth, r.k(8), r.k(c.fp), r.k(c.dof), r.rig.constant(2, a, a),
                                              r.k(c.near), r.k(c.far)});
            roi_rect own{}, in{}, din{};
            own.left = 10, own.right = 30, own.top = 20, own.bottom = 40;
            in.empty = din.empty = 1;
            n->roi_rect = &own;
            img->roi_rect = &in;
            depth->roi_rect = &din;
            n->fun_info->needed_rect_fun(n);
            n->roi_rect = img->roi_rect = depth->roi_rect = nullptr;
            // The iris reaches one pixel beyond its radius once it has any.
            const int grow = c.grow + (defocus && c.grow > 0 ? 1 : 0);
            EXPECT_EQ(in.left, 10 - grow) << name << " fp " << c.fp << " dof " << c.dof << " near " << c.near
                                          << " far " << c.far << " amount " << c.amount;
            EXPECT_EQ(in.bottom, 40 + grow) << name << " dof " << c.dof << " near " << c.near << " far " << c.far
                                            << " amount " << c.amount;
        }
    }
}

TEST(DepthNodes, GlowNeededRectangleCoversTheExtrapolatedWidths)
{
    // Eight layers: amounts from 0 to 1 + 0.5 / 7 (the first centre past depth 1). Beyond 1 the
    // width extrapolates past the far one, by magnitude, and further when the ends differ in sign.
    struct glow_case {
        double near_w, far_w;
        int grow;   // pixels, radius 1.0 = 100 px
    } cases[] = {
        {1.0, 0.0, 100},    // widest in the band itself
        {0.0, 1.0, 108},    // 107.14 px at the farthest layer
        {1.0, -1.0, 115},   // |1 - 2 x 1.0714| = 1.1429: 114.29 px
    };
    for (const glow_case &c : cases) {
        z_rig r(64, 64);
        node *img = r.rig.image(3), *depth = r.rig.image(1);
        auto c3 = [&](double a) {
            const int32_t v = (int32_t)std::lround(a * 4096);
            return r.rig.constant(3, v, v, v);
        };
        node *n = r.rig.call("z_glow", {img, depth, r.k(8), c3(c.near_w), c3(c.far_w), r.rig.constant(2, 4096, 4096),
                                        r.rig.constant(2, 4096, 4096), c3(1), c3(1)});
        roi_rect own{}, in{}, din{};
        own.left = 10, own.right = 30, own.top = 20, own.bottom = 40;
        in.empty = din.empty = 1;
        n->roi_rect = &own;
        img->roi_rect = &in;
        depth->roi_rect = &din;
        n->fun_info->needed_rect_fun(n);
        n->roi_rect = img->roi_rect = depth->roi_rect = nullptr;
        EXPECT_EQ(in.left, 10 - c.grow) << c.near_w << " " << c.far_w;
        EXPECT_EQ(in.bottom, 40 + c.grow) << c.near_w << " " << c.far_w;
        EXPECT_EQ(din.left, 10);
    }
}

TEST(DepthEngine, CompositingFillsTheHoleBehindABlurredForeground)
{
    // A bright square near the lens over an in-focus background: where the blurred square's edge
    // thins out, the background behind it is filled from its surroundings, so no pixel falls
    // toward black; the interpolating engine has no holes to fill and stays in range too.
    for (const char *name : {"z_blur_comp", "z_blur_interp"}) {
        z_rig r(64, 56);
        auto inside = [](int x, int y) { return x >= 22 && x < 42 && y >= 18 && y < 38; };
        node *img = r.rig.image(1, [&](int, int x, int y) { return inside(x, y) ? 3000 : 2000; });
        node *depth = r.rig.image(1, [&](int, int x, int y) { return inside(x, y) ? 0 : 2048; });
        node *z = r.z_blur(name, img, depth, 8, 0.5, 0.2, 12);
        int lo = 32767, hi = -32767;
        for (int y = 0; y < 56; y++)
            for (int x = 0; x < 64; x++) {
                lo = std::min(lo, r.rig.at(z, 0, x, y));
                hi = std::max(hi, r.rig.at(z, 0, x, y));
            }
        EXPECT_GE(lo, 1950) << name;
        EXPECT_LE(hi, 3050) << name;
        // Far from the square the background is untouched.
        EXPECT_NEAR(r.rig.at(z, 0, 2, 2), 2000, 2) << name;
        // Just inside the square's edge the blurred square is thin: the filled background shows
        // through instead of the square's colour being stretched over the gap.
        if (std::string(name) == "z_blur_comp") {
            EXPECT_LT(r.rig.at(z, 0, 22, 28), 2850) << name;
            EXPECT_GT(r.rig.at(z, 0, 22, 28), 2150) << name;
        }
    }
}

TEST(DepthNodes, ConvolveThresholdFarBelowZeroDoesNotWrap)
{
    // 4096 - t for t = -524287.0 lies just past the 32-bit range. Taken in 64 bits, the gain of
    // such a threshold is 0 like that of any other threshold far below zero, so both frames agree
    // (a wrapped difference gave a huge gain instead).
    z_rig r;
    node *img = r.rig.image(3, pattern);
    node *kernel = r.rig.image(1, [](int, int x, int y) { return x < 3 && y < 3 ? 4096 : 0; });
    node *depth = r.rig.image(1, [](int, int x, int) { return x * 4096 / 48; });
    auto c2 = [&](int32_t a, int32_t b) { return r.rig.constant(2, a, b); };
    auto frame = [&](const char *name, int32_t t) {
        node *z = r.rig.call(name, {img, kernel, depth, r.rig.constant(3, 2048, 819, 6 * 4096), c2(4096, 4096),
                                    c2(4096, 4096), r.rig.constant(4, 0, 0, 3 * 4096, 3 * 4096), c2(0, 0), r.k(1),
                                    r.k(1), r.k(0), c2(4096, 4096), r.k(2), r.k(0), r.rig.constant(3, t, t, t)});
        r.rig.run(z);
        std::vector<int16_t> all;
        for (int c = 0; c < 3; c++) {
            auto s = r.rig.samples(z, c);
            all.insert(all.end(), s.begin(), s.end());
        }
        return all;
    };
    for (const char *name : {"z_convolve_interp", "z_convolve_comp"})
        EXPECT_EQ(frame(name, -524287 * 4096), frame(name, -5000 * 4096)) << name;
}
