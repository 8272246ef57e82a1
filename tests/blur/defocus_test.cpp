// The defocus node's aperture tables and row filters: coverages of the five shapes, the node
// against a slow direct aperture sum, a bright pixel's iris, edge renormalisation, gains and
// worker counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include "support/eval_rig.h"
#include "genotype/defuns.h"
#include "nodes/blur/defocus_apertures.h"
#include "nodes/blur/defocus_state.h"
#include "nodes/common/gamma_tables.h"
#include "runtime/tables.h"
#include "support/node_rig.h"

namespace {

// The ellipse reads the engine's root tables.
struct tables_environment : ::testing::Environment {
    void SetUp() override { ensure_tables_and_globals(); }
};
::testing::Environment *const tables_env = ::testing::AddGlobalTestEnvironment(new tables_environment);

const defocus_shape_table &table() { return defocus_state.shape_table; }

// The whole aperture's weight in pixels, from the quadrant.
double aperture_area()
{
    const auto &t = table();
    double a = 0;
    for (int y = 0; y < t.ny; y++)
        for (int x = 0; x < t.nx; x++) a += t.coverage[y * t.nx + x] * (x ? 2 : 1) * (y ? 2 : 1) / 4096.0;
    return a;
}

// An amount (4096 = 1.0) for a radius of `px` pixels on a frame 800 wide (1.0 = 100 px).
int32_t amount(double px) { return (int32_t)std::lround(px * 4096 / 100); }

struct defocus_rig {
    node_rig rig;
    defocus_rig(int w, int h, double par = 1.0)
    {
        use_workers(2);
        rig.geometry(w, h, 800, par);
    }
    node *run(node *img, double rx, double ry, double gamma, double scale, bool subpixel, int shape, int elnum = 1)
    {
        node *n = rig.call("defocus", {img, rig.constant(2, amount(rx), amount(ry)), rig.constant(1, (int32_t)std::lround(gamma * 4096)),
                                       rig.constant(1, (int32_t)std::lround(scale * 4096)), rig.constant(1, subpixel ? 4096 : 0),
                                       rig.constant(1, shape * 4096)});
        (void)elnum;
        rig.run(n);
        return n;
    }
};

}  // namespace

TEST(DefocusTables, SubpixelEllipseIsWholeToItsRadiusThenARamp)
{
    fill_defocus_shape_table(true, 64, 64, 2.0f, 2.0f, 1.0f, 0);
    const auto &t = table();
    ASSERT_EQ(t.nx, 4);
    ASSERT_EQ(t.ny, 4);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++) {
            const double d = std::hypot(x, y);
            EXPECT_NEAR(t.coverage[y * 4 + x], std::clamp(4096 * (3 - d), 0.0, 4096.0), 8) << x << "," << y;
        }
    EXPECT_EQ(t.spans[0], 2);
    EXPECT_EQ(t.spans[2], 0);
    EXPECT_EQ(t.spans[3], -1);
    // The last normaliser is the whole aperture.
    EXPECT_NEAR(1.0 / t.normalisers[15], aperture_area(), 1e-3);
}

TEST(DefocusTables, ShapesKeepTheEllipsesAreaAndTheirOrientation)
{
    for (bool sub : {false, true}) {
        fill_defocus_shape_table(sub, 200, 200, 10, 10, 1.0f, 0);
        const double ellipse = aperture_area();
        double width[5], height[5];
        for (int s = 0; s < 5; s++) {
            fill_defocus_shape_table(sub, 200, 200, 10, 10, 1.0f, s);
            EXPECT_NEAR(aperture_area(), ellipse, 0.05 * ellipse) << s << " " << sub;
            const auto &t = table();
            width[s] = t.spans[0];
            int top = 0;
            for (int y = 0; y < t.ny; y++)
                if (t.coverage[y * t.nx] > 0) top = y;
            height[s] = top;
        }
        EXPECT_GT(width[1], height[1]);   // corners left and right
        EXPECT_GT(height[2], width[2]);   // corners up and down
    }
    // A radius larger than the plane: the quadrant stays within half of it.
    fill_defocus_shape_table(false, 100, 80, 640, 640, 1.0f, 0);
    EXPECT_LE(table().nx, 50);
    EXPECT_LE(table().ny, 40);
    // Planes narrower than two pixels hold no quadrant.
    fill_defocus_shape_table(false, 1, 80, 5, 5, 1.0f, 0);
    EXPECT_EQ(table().nx, 0);
}

TEST(DefocusTables, GammaHeadroom)
{
    EXPECT_EQ(defocus_gamma_headroom(100, 100, 1.0f), 1.0f);
    EXPECT_EQ(defocus_gamma_headroom(10, 10, 2.2f), 8.0f);       // n = 320
    EXPECT_EQ(defocus_gamma_headroom(101, 101, 2.2f), 8.0f);     // n = 32643, below 32768
    EXPECT_EQ(defocus_gamma_headroom(110, 110, 2.2f), 4.0f);     // n = 38720
    EXPECT_EQ(defocus_gamma_headroom(150, 150, 2.2f), 2.0f);     // n = 72000
    EXPECT_EQ(defocus_gamma_headroom(300, 300, 2.2f), 1.0f);     // n = 288000
}

TEST(DefocusTables, ACutTopRowStaysACoverageWhenThePlaneCutsTheTable)
{
    // The flat top of shapes 1 and 3 lies beyond a table cut at half the plane: its last row
    // keeps coverages between 0 and a whole pixel instead of being scaled past the 16-bit range.
    for (int shape : {1, 3}) {
        fill_defocus_shape_table(true, 97, 61, 400, 400, 1.0f, shape);
        const auto &t = table();
        ASSERT_EQ(t.ny, 30);
        for (int i = 0; i < t.nx * t.ny; i++) {
            EXPECT_GE(t.coverage[i], 0) << shape << " " << i;
            EXPECT_LE(t.coverage[i], 4096) << shape << " " << i;
        }
        EXPECT_EQ(t.coverage[(t.ny - 1) * t.nx], 4096) << shape;
    }
}

TEST(DefocusNode, MatchesADirectApertureSum)
{
    // Gamma 1: the node is a plain normalised sum over the aperture's pixels inside the image.
    const int W = 40, H = 30;
    std::mt19937 rng(3);
    std::vector<int> img(W * H);
    for (int &v : img) v = (int)(rng() % 4096);
    for (int shape = 0; shape < 5; shape++)
        for (bool sub : {false, true}) {
            defocus_rig d(W, H);
            node *in = d.rig.image(1, [&](int, int x, int y) { return img[y * W + x]; });
            node *n = d.run(in, 3.7, 2.6, 1.0, 1.0, sub, shape);
            const auto &t = table();
            int worst = 0;
            for (int y = 0; y < H; y++)
                for (int x = 0; x < W; x++) {
                    double s = 0, wsum = 0;
                    for (int dy = -(t.ny - 1); dy < t.ny; dy++)
                        for (int dx = -(t.nx - 1); dx < t.nx; dx++) {
                            const int xx = x + dx, yy = y + dy;
                            if (xx < 0 || yy < 0 || xx >= W || yy >= H) continue;
                            const double c = t.coverage[std::abs(dy) * t.nx + std::abs(dx)] / 4096.0;
                            s += c * img[yy * W + xx];
                            wsum += c;
                        }
                    worst = std::max(worst, std::abs(d.rig.at(n, 0, x, y) - (int)std::floor(s / wsum)));
                }
            EXPECT_LE(worst, 2) << "shape " << shape << " subpixel " << sub;
        }
}

TEST(DefocusNode, ABrightPixelShowsTheIrisWithItsEnergy)
{
    const int W = 48, H = 48;
    for (int shape : {0, 2, 4}) {
        defocus_rig d(W, H);
        node *in = d.rig.image(1, [](int, int x, int y) { return x == 24 && y == 24 ? 32767 : 0; });
        node *n = d.run(in, 6, 6, 1.0, 1.0, true, shape);
        double sum = 0;
        int lit = 0;
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) {
                const int v = d.rig.at(n, 0, x, y);
                sum += v;
                lit += v > 0;
                if (x > 0 && y > 0) {
                    EXPECT_EQ(v, d.rig.at(n, 0, 48 - x, y)) << x << "," << y;
                    EXPECT_EQ(v, d.rig.at(n, 0, x, 48 - y)) << x << "," << y;
                }
            }
        EXPECT_NEAR(sum, 32767, 0.01 * 32767) << shape;
        EXPECT_NEAR(lit, aperture_area(), 0.15 * aperture_area()) << shape;
    }
}

TEST(DefocusNode, ConstantImagesStayConstantUpToTheEdges)
{
    for (double gamma : {1.0, 2.2})
        for (int shape = 0; shape < 5; shape++) {
            defocus_rig d(36, 28);
            node *in = d.rig.image(1, [](int, int, int) { return 2000; });
            node *n = d.run(in, 5, 5, gamma, 0.5, shape % 2 == 0, shape);
            for (int y = 0; y < 28; y++)
                for (int x = 0; x < 36; x++) ASSERT_NEAR(d.rig.at(n, 0, x, y), 1000, 3) << x << "," << y << " g" << gamma;
        }
}

TEST(DefocusNode, GainsZeroRadiusAndAlpha)
{
    defocus_rig d(20, 16);
    node *in = d.rig.image(4, [](int c, int x, int y) { return 100 * c + x * 50 + y * 7; });
    // Radius 0: the image times the gain, no gamma.
    node *n = d.run(in, 0, 0, 2.2, 0.5, false, 0);
    EXPECT_EQ(d.rig.at(n, 1, 7, 5), (100 + 350 + 35) / 2);
    EXPECT_EQ(d.rig.at(n, 3, 7, 5), 300 + 350 + 35);   // alpha keeps gain 1
    // Scale 0 clears the colour channels but not alpha.
    n = d.run(in, 3, 3, 1.0, 0.0, false, 0);
    EXPECT_EQ(d.rig.at(n, 0, 7, 5), 0);
    EXPECT_GT(d.rig.at(n, 3, 7, 5), 0);
    // A radius of 0.3 pixel: a one-pixel aperture.
    n = d.run(in, 0.3, 0.3, 1.0, 1.0, false, 0);
    EXPECT_EQ(d.rig.at(n, 2, 7, 5), 200 + 350 + 35);
    // An unknown shape draws the ellipse.
    node *u = d.run(in, 3, 3, 1.0, 1.0, false, 9);
    node *e = d.run(in, 3, 3, 1.0, 1.0, false, 0);
    EXPECT_EQ(d.rig.samples(u, 0), d.rig.samples(e, 0));
}

TEST(DefocusNode, NeededRectangleCoversTheStretchedApertureAndItsEdgePixel)
{
    defocus_rig d(64, 64);
    node *img = d.rig.image(1);
    node *n = d.rig.call("defocus", {img, d.rig.constant(2, amount(10), amount(4)), d.rig.constant(1, 4096), d.rig.constant(1, 4096),
                                     d.rig.constant(1, 4096), d.rig.constant(1, 4096)});
    roi_rect own{};
    own.left = 10, own.right = 30, own.top = 20, own.bottom = 40, own.empty = 0;
    roi_rect in{};
    in.empty = 1;
    n->roi_rect = &own;
    img->roi_rect = &in;
    n->fun_info->needed_rect_fun(n);
    n->roi_rect = img->roi_rect = nullptr;
    // 10.01 and 4.0 pixels: stretched by 1.1 and one edge pixel, rounded up.
    const int gx = (int)std::ceil(amount(10) * 8 * 1.1 / 8 * 100 / 4096.0 + 1 - 1e-9);
    const int gy = (int)std::ceil(amount(4) * 100 * 1.1 / 4096.0 + 1 - 1e-9);
    EXPECT_EQ(gx, 13);
    EXPECT_EQ(gy, 6);
    EXPECT_EQ(in.left, 10 - gx);
    EXPECT_EQ(in.right, 30 + gx);
    EXPECT_EQ(in.top, 20 - gy);
    EXPECT_EQ(in.bottom, 40 + gy);
}

TEST(DefocusNode, OneWorkerEqualsMany)
{
    std::vector<std::vector<int16_t>> results;
    for (int workers : {1, 3, 8}) {
        use_workers(workers);
        defocus_rig d(57, 41);
        node *in = d.rig.image(1, [](int, int x, int y) { return (x * 131 + y * 71) % 4096; });
        std::vector<int16_t> all;
        for (int shape = 0; shape < 5; shape++) {
            node *n = d.run(in, 4.3, 3.1, 2.2, 1.0, shape & 1, shape);
            auto s = d.rig.samples(n, 0);
            all.insert(all.end(), s.begin(), s.end());
        }
        results.push_back(all);
    }
    use_workers(2);
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(results[0], results[2]);
}

TEST(DefocusNode, PlanesNarrowerThanTwoPixelsGetTheGainOnly)
{
    for (auto [w, h] : {std::pair{1, 16}, std::pair{16, 1}}) {
        defocus_rig d(w, h);
        node *in = d.rig.image(1, [](int, int x, int y) { return 1000 + 10 * x + 10 * y; });
        node *n = d.run(in, 5, 5, 2.2, 0.5, true, 1);
        EXPECT_EQ(d.rig.at(n, 0, w - 1, h - 1), (1000 + 10 * (w - 1) + 10 * (h - 1)) / 2) << w << "x" << h;
    }
}

namespace {

// The row filter as a straightforward loop over unpadded rows: per aperture row the run of whole
// pixels from the running sums (clamped at the plane's ends) and the partly covered pixels one
// column pair at a time, leaving out the columns outside the plane.
void reference_rows(const defocus_rows_job &j, const std::vector<int16_t> &plane, int16_t *out)
{
    const auto &t = table();
    const int w = j.w, h = j.h, nx = t.nx, ny = t.ny;
    std::vector<int32_t> P((size_t)w * h), A(w), B(w), C(w);
    for (int y = 0; y < h; y++) {
        uint32_t s = 0;
        for (int x = 0; x < w; x++) P[(size_t)y * w + x] = (int32_t)(s += (uint32_t)(int32_t)plane[(size_t)y * w + x]);
    }
    auto partial = [&](const int16_t *cov, int span) {
        for (int k = span + 1; k < nx && cov[k] != 0; k++)
            for (int x = j.x0; x < j.x1; x++) {
                int32_t s = k == 0 ? C[x] : (x - k >= 0 ? C[x - k] : 0) + (x + k < w ? C[x + k] : 0);
                A[x] = (int32_t)((uint32_t)A[x] + (uint32_t)(int32_t)(((int64_t)s * cov[k]) >> 12));
            }
    };
    for (int r = j.row0; r < j.row0 + j.rows; r++) {
        const int32_t *Pr = &P[(size_t)r * w];
        const int s0 = t.spans[0];
        for (int x = j.x0; x < j.x1; x++)
            A[x] = s0 < 0 ? 0 : (int32_t)((uint32_t)Pr[std::min(x + s0, w - 1)] - (x - s0 - 1 >= 0 ? (uint32_t)Pr[x - s0 - 1] : 0u));
        if (j.subpixel && s0 + 1 < nx) {
            for (int x = 0; x < w; x++) C[x] = plane[(size_t)r * w + x];
            partial(t.coverage, s0);
        }
        for (int dy = 1; dy < ny; dy++) {
            const int ra = r - dy, rb = r + dy;
            const bool ina = ra >= 0, inb = rb < h;
            if (!ina && !inb) continue;
            const int s = t.spans[dy];
            if (s >= 0) {
                for (int x = 0; x < w; x++)
                    B[x] = (int32_t)((ina ? (uint32_t)P[(size_t)ra * w + x] : 0u) + (inb ? (uint32_t)P[(size_t)rb * w + x] : 0u));
                for (int x = j.x0; x < j.x1; x++)
                    A[x] = (int32_t)((uint32_t)A[x] + (uint32_t)B[std::min(x + s, w - 1)] - (x - s - 1 >= 0 ? (uint32_t)B[x - s - 1] : 0u));
            }
            if (j.subpixel && s + 1 < nx && t.coverage[(size_t)dy * nx + s + 1] != 0) {
                for (int x = 0; x < w; x++)
                    C[x] = (ina ? plane[(size_t)ra * w + x] : 0) + (inb ? plane[(size_t)rb * w + x] : 0);
                partial(t.coverage + (size_t)dy * nx, s);
            }
        }
        const int i = std::min({r, h - 1 - r, ny - 1});
        for (int x = j.x0; x < j.x1; x++)
            out[(size_t)r * w + x] =
                defocus_output_sample((float)A[x] * t.normalisers[(size_t)i * nx + std::min({x, w - 1 - x, nx - 1})], j.inverse, j.cap);
    }
}

}  // namespace

TEST(DefocusRows, MatchTheDirectLoopForEveryShapeRadiusAndRectangle)
{
    // Radii from under a pixel to the whole plane (the table is then cut at half the plane);
    // samples over the full signed range, so that large apertures wrap the 32-bit sums; the
    // computed rectangle at the plane's edges, inside it, and a single column.
    struct rect_case {
        int x0, x1, row0, rows;
    };
    const int W = 97, H = 61;
    const rect_case rects[] = {{0, W, 0, H}, {13, 70, 5, 40}, {0, 1, 50, 11}, {W - 9, W, 0, 7}};
    const float radii[][2] = {{0.4f, 0.4f}, {2.5f, 1.5f}, {7.3f, 11.8f}, {30.0f, 20.0f}, {400.0f, 400.0f}};
    std::mt19937 rng(11);
    make_inverse_gamma_table(2.2f, 1.0f);
    // The inverse headroom brings the mean of each plane inside the inverse table (bright planes
    // would otherwise all give the cap).
    auto check = [&](const std::vector<int16_t> &src, int w, int h, const float *rad, int shape, bool sub, const rect_case &rc,
                     int workers, float inverse_headroom) {
        fill_defocus_shape_table(sub, w, h, rad[0], rad[1], inverse_headroom, shape);
        std::vector<int16_t> got = src, want = src;
        defocus_rows_job j;
        forked_defocus_row_sums(src.data(), w, h, j);
        j.plane = got.data();
        j.row0 = rc.row0, j.rows = rc.rows, j.x0 = rc.x0, j.x1 = rc.x1;
        j.inverse = inverse_gamma_table_entries();
        j.cap = inverse_gamma_cap();
        j.subpixel = sub;
        forked_defocus_rows(j);
        reference_rows(j, src, want.data());
        ASSERT_EQ(got, want) << w << "x" << h << " radius " << rad[0] << "x" << rad[1] << " shape " << shape << " subpixel " << sub
                             << " rect " << rc.x0 << "," << rc.row0 << " workers " << workers;
    };
    std::vector<int16_t> plane((size_t)W * H), full(plane.size());
    for (auto &v : plane) v = (int16_t)(rng() % 4096);
    for (auto &v : full) v = (int16_t)(rng() % 65536 - 32768);
    // Partly covered pixels are summed in 16 bits, in groups whose bound follows the largest
    // sample: planes just under 8191 and 16383 fill the groups to their bound (four samples of
    // 16383 sum to just under 2^16); beyond that the terms are summed in 32 bits.
    std::vector<int16_t> two_terms(plane.size()), one_term(plane.size()), wide_terms(plane.size());
    for (auto &v : two_terms) v = (int16_t)(8191 - rng() % 64);
    for (auto &v : one_term) v = (int16_t)(16383 - rng() % 64);
    for (auto &v : wide_terms) v = (int16_t)(32767 - rng() % 64);
    // A bright plane large enough for the aperture's sums to pass 2^31.
    const int BW = 520, BH = 260;
    std::vector<int16_t> bright((size_t)BW * BH);
    for (auto &v : bright) v = (int16_t)(32767 - rng() % 512);
    // A plane wider than a tile of columns and taller than a block of rows, for the kernels that
    // hold a whole tile row and the runs carried within a block.
    const int WW = 300, WH = 150;
    std::vector<int16_t> wide((size_t)WW * WH);
    for (auto &v : wide) v = (int16_t)(rng() % 4096);
    // Every vector width the processor has, and two worker counts.
    for (auto [workers, bits] : {std::pair{1, 512}, {5, 512}, {5, 256}, {5, 0}}) {
        use_workers(workers);
        defocus_rows_vector_limit(bits);
        SCOPED_TRACE(bits);
        for (const auto &rad : radii)
            for (int shape = 0; shape < 5; shape++)
                for (bool sub : {false, true})
                    for (const auto &rc : rects) {
                        for (const auto &[src, inv] : {std::pair{&plane, 0.5f}, {&full, 0.5f}, {&two_terms, 0.25f}, {&one_term, 0.125f},
                                                  {&wide_terms, 0.0625f}})
                            check(*src, W, H, rad, shape, sub, rc, workers, inv);
                    }
        for (int shape : {0, 3}) check(bright, BW, BH, radii[4], shape, true, rect_case{0, BW, 0, BH}, workers, 0.5f);
        for (int shape = 0; shape < 5; shape++)
            for (const auto &rad : {radii[2], radii[3]}) check(wide, WW, WH, rad, shape, true, rect_case{0, WW, 0, WH}, workers, 0.5f);
    }
    defocus_rows_vector_limit(512);
    use_workers(2);
}
