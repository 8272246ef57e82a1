// The iris kernels, the rack defocus engine and the two advanced defocus nodes.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/eval_rig.h"
#include "genotype/defuns.h"
#include "genotype/render_context.h"
#include "nodes/blur/rack_defocus.h"
#include "runtime/tables.h"
#include "support/node_rig.h"

namespace {

struct tables_environment : ::testing::Environment {
    void SetUp() override { ensure_tables_and_globals(); }
};
::testing::Environment *const tables_env = ::testing::AddGlobalTestEnvironment(new tables_environment);

iris_params iris(float r, int sides = 6)
{
    iris_params p{};
    for (int c = 0; c < 4; c++) {
        p.radius_x[c] = p.radius_y[c] = r;
        p.scale[c] = 1.0f;
    }
    p.sides = sides;
    p.pointiness = 1.0f;
    p.gamma = 1.0f;
    return p;
}

double kernel_sum(const iris_kernels &k, int c)
{
    double s = 0;
    for (int i = 0; i < k.width * k.height; i++) s += k.planes[c][i];
    return s;
}

// An amount (4096 = 1.0) for a radius of px pixels on a frame 800 wide.
int32_t amount(double px) { return (int32_t)std::lround(px * 4096 / 100); }

struct adv_rig {
    node_rig rig;
    adv_rig(int w, int h, double par = 1.0)
    {
        use_workers(2);
        rig.geometry(w, h, 800, par);
    }
    node *c1(double v) { return rig.constant(1, (int32_t)std::lround(v * 4096)); }
    // defocus_adv with radii in pixels and a hexagonal iris.
    node *adv(node *img, double r, double gamma, double scale, int show = 0, double bokeh = 0, double ramp = 0)
    {
        return rig.call("defocus_adv", {img, rig.constant(2, amount(r), amount(r)), c1(6), c1(1), c1(0), c1(gamma), c1(scale),
                                        c1(bokeh), rig.constant(2, 4096, 4096), c1(ramp), c1(0), c1(0), c1(show), c1(0), c1(1)});
    }
};

}  // namespace

TEST(IrisKernel, AreaCentreCellAndKernelCount)
{
    node_rig rig;
    rig.geometry(64, 64);
    iris_kernels k{};
    iris_params p = iris(10.0f);
    ASSERT_TRUE(draw_iris_kernel(make_render_context(), p, 3, &k));
    EXPECT_EQ(k.count, 1);
    EXPECT_EQ(k.width, 23);
    EXPECT_EQ(k.height, 23);
    // A hexagon with its corners on the circle of radius 10.
    EXPECT_NEAR(kernel_sum(k, 0), 1.5 * std::sqrt(3.0) * 100, 0.5);
    // A tiny iris: the centre cell alone, holding 1.0.
    p = iris(0.3f);
    ASSERT_TRUE(draw_iris_kernel(make_render_context(), p, 1, &k));
    for (int i = 0; i < k.width * k.height; i++)
        EXPECT_NEAR(k.planes[0][i], i == (k.height / 2) * k.width + k.width / 2 ? 1.0f : 0.0f, 1e-5);
    // Radii per channel: one kernel each.
    p = iris(4.0f);
    p.radius_x[2] = 6.0f;
    ASSERT_TRUE(draw_iris_kernel(make_render_context(), p, 3, &k));
    EXPECT_EQ(k.count, 3);
    EXPECT_GT(kernel_sum(k, 2), kernel_sum(k, 0));
    // A ring contour weighs -0.5 x (outer / ring radius)^2 inside it: here 1 - 2 in the middle.
    p = iris(10.0f, 8);
    p.ring_radius_x[0] = p.ring_radius_y[0] = 5.0f;
    ASSERT_TRUE(draw_iris_kernel(make_render_context(), p, 1, &k));
    EXPECT_NEAR(k.planes[0][11 * 23 + 11], -1.0f, 1e-4f);
    EXPECT_NEAR(k.planes[0][11 * 23 + 18], 1.0f, 1e-4f);
    // Bokeh weights the middle above the rim.
    p = iris(10.0f, 8);
    p.bokeh = 1.0f;
    ASSERT_TRUE(draw_iris_kernel(make_render_context(), p, 1, &k));
    EXPECT_LT(k.planes[0][11 * 23 + 19], k.planes[0][11 * 23 + 12]);
    free_iris_kernels(&k);
}

TEST(IrisKernel, KeyChangesWithEveryInput)
{
    node_rig rig;
    rig.geometry(32, 32);
    const iris_params a = iris(5.0f);
    iris_params b = a;
    b.noise_freq_y = 2.0f;
    EXPECT_NE(rack_defocus_key(make_render_context(), a, 3), rack_defocus_key(make_render_context(), b, 3));
    EXPECT_EQ(rack_defocus_key(make_render_context(), a, 3).rfind("rackdf(5,5,5,", 0), 0u);
}

TEST(RackDefocus, FlatIrisesUniformImagesAndEnergy)
{
    adv_rig r(48, 40);
    // Radii 0: the image times the scale, alpha unscaled.
    node *img = r.rig.image(4, [](int c, int x, int y) { return 200 * c + 10 * x + y; });
    node *n = r.adv(img, 0, 2.2, 0.5);
    r.rig.run(n);
    EXPECT_EQ(r.rig.at(n, 1, 7, 3), (200 + 73) / 2);
    EXPECT_EQ(r.rig.at(n, 3, 7, 3), 600 + 73);
    // A uniform image stays uniform (the kernel is normalised), times the scale; with gamma the
    // round trip comes back within a few levels.
    for (double gamma : {1.0, 2.2}) {
        node *u = r.rig.image(3, [](int c, int, int) { return 1000 + 1000 * c; });
        node *d = r.adv(u, 5, gamma, 0.5);
        r.rig.run(d);
        // Edge mode 0 reads black outside the frame: the middle, beyond the iris's reach.
        for (int c = 0; c < 3; c++)
            for (int y = 7; y < 33; y += 3)
                for (int x = 7; x < 41; x += 3) ASSERT_NEAR(r.rig.at(d, c, x, y), (1000 + 1000 * c) / 2, gamma == 1 ? 2 : 12);
    }
    // A bright pixel spreads over the iris with its energy.
    node *spot = r.rig.image(1, [](int, int x, int y) { return x == 24 && y == 20 ? 30000 : 0; });
    node *d = r.adv(spot, 6, 1, 1);
    r.rig.run(d);
    double sum = 0;
    int lit = 0;
    for (int y = 0; y < 40; y++)
        for (int x = 0; x < 48; x++) {
            sum += r.rig.at(d, 0, x, y);
            lit += r.rig.at(d, 0, x, y) > 100;
        }
    EXPECT_NEAR(sum, 30000, 300);
    EXPECT_NEAR(lit, 1.5 * std::sqrt(3.0) * 36, 15);
}

TEST(RackDefocus, ShowShapeDrawsAWhiteIrisOnBlackWithOpaqueAlpha)
{
    adv_rig r(48, 40);
    node *img = r.rig.image(4, [](int, int, int) { return 1234; });
    node *n = r.adv(img, 8, 2.2, 1, 1);
    r.rig.run(n);
    EXPECT_EQ(r.rig.at(n, 0, 24, 20), 4096);
    EXPECT_EQ(r.rig.at(n, 2, 1, 1), 0);
    double area = 0;
    for (int y = 0; y < 40; y++)
        for (int x = 0; x < 48; x++) {
            area += r.rig.at(n, 0, x, y) / 4096.0;
            ASSERT_EQ(r.rig.at(n, 3, x, y), 4096);
        }
    EXPECT_NEAR(area, 1.5 * std::sqrt(3.0) * 64, 1.5);
}

TEST(RackDefocus, PrismRadiiPerChannelAndAGreyImage)
{
    adv_rig r(48, 40);
    node *grey = r.rig.image(1, [](int, int x, int y) { return x == 24 && y == 20 ? 20000 : 0; });
    auto c3 = [&](double a, double b, double c) { return r.rig.constant(3, amount(a), amount(b), amount(c)); };
    node *n = r.rig.call("defocus_prism_adv",
                         {grey, c3(2, 4, 6), c3(2, 4, 6), c3(0, 0, 0), c3(0, 0, 0), r.c1(5), r.c1(1), r.c1(0), r.c1(1),
                          r.rig.constant(3, 4096, 4096, 4096), r.c1(0), r.rig.constant(4, 4096, 4096, 0, 0), r.c1(0), r.c1(0),
                          r.rig.constant(2, 0, 4096)});
    r.rig.run(n);
    // Every channel gets the spot (copied from the grey plane), spread wider as its radius grows.
    int lit[3] = {};
    for (int c = 0; c < 3; c++) {
        double sum = 0;
        for (int y = 0; y < 40; y++)
            for (int x = 0; x < 48; x++) {
                sum += r.rig.at(n, c, x, y);
                lit[c] += r.rig.at(n, c, x, y) > 20;
            }
        EXPECT_NEAR(sum, 20000, 200) << c;
    }
    EXPECT_LT(lit[0], lit[1]);
    EXPECT_LT(lit[1], lit[2]);
}

TEST(RackDefocus, NeededRectangles)
{
    for (double par : {1.0, 2.0}) {
        adv_rig r(64, 64, par);
        node *img = r.rig.image(1);
        auto grow = [&](node *n) {
            roi_rect own{};
            own.left = 10, own.right = 30, own.top = 20, own.bottom = 40;
            roi_rect in{};
            in.empty = 1;
            n->roi_rect = &own;
            img->roi_rect = &in;
            n->fun_info->needed_rect_fun(n);
            n->roi_rect = img->roi_rect = nullptr;
            return in;
        };
        // 8 pixels (a radius of 0.08 of an eighth of 800); above 64.0 acts as 64.0.
        roi_rect in = grow(r.adv(img, 8, 1, 1));
        EXPECT_EQ(in.left, 10 - 9);   // 8.0098 px rounds up
        EXPECT_EQ(in.top, par == 1 ? 20 - 9 : 20 - 5);
        node *big = r.rig.call("defocus_adv", {img, r.rig.constant(2, 100 * 4096, 4096), r.c1(6), r.c1(1), r.c1(0), r.c1(1), r.c1(1),
                                               r.c1(0), r.rig.constant(2, 0, 0), r.c1(0), r.c1(0), r.c1(0), r.c1(0), r.c1(0), r.c1(1)});
        node *cap = r.rig.call("defocus_adv", {img, r.rig.constant(2, 64 * 4096, 4096), r.c1(6), r.c1(1), r.c1(0), r.c1(1), r.c1(1),
                                               r.c1(0), r.rig.constant(2, 0, 0), r.c1(0), r.c1(0), r.c1(0), r.c1(0), r.c1(0), r.c1(1)});
        EXPECT_EQ(grow(big).left, grow(cap).left);
        in = grow(r.adv(img, 8, 1, 1, 1));
        EXPECT_EQ(in.left, -32767);
        EXPECT_EQ(in.bottom, 32767);
    }
}

TEST(RackDefocus, OneWorkerEqualsMany)
{
    std::vector<std::vector<int16_t>> results;
    for (int workers : {1, 3, 8}) {
        adv_rig r(50, 38);
        use_workers(workers);
        node *img = r.rig.image(3, [](int c, int x, int y) { return (x * 131 + y * 71 + c * 977) % 4096; });
        node *n = r.adv(img, 7, 2.2, 1, 0, 0.5, 0.3);
        r.rig.run(n);
        std::vector<int16_t> all;
        for (int c = 0; c < 3; c++) {
            auto s = r.rig.samples(n, c);
            all.insert(all.end(), s.begin(), s.end());
        }
        results.push_back(all);
    }
    use_workers(2);
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(results[0], results[2]);
}
