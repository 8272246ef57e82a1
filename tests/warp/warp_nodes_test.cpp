// The warp nodes run by hand: identity and shifted coordinates through the engine's own pixel
// loop, wrap modes at the edges, the filtered path against a box-filtered reference, the level
// grid's borders, the footprint code, the repeat and chroma weights, the coordinate folds, and
// the same planes with 1, 3 and 8 workers.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "support/engine_setup.h"
#include "support/message_recorder.h"
#include "genotype/eval_mipmap.h"
#include "genotype/eval_pixel_loop.h"
#include "genotype/eval_state.h"
#include "nodes/warp/warp_core.h"
#include "nodes/warp/warp_node_list.h"
#include "runtime/abort.h"
#include "support/image_rig.h"

namespace {

using warp_core::view;

// A render of W x H with square pixels, coordinates exact per pixel (8192 / W a whole number).
struct warp_rig : image_rig {
    warp_rig(int w, int h) : image_rig(w, h)
    {
        render_env.aspect_ratio_fixed = (int32_t)std::lround(4096.0 * h / w);
        render_env.aspect_ratio_inv_fixed = (int32_t)std::lround(4096.0 * w / h);
        render_env.in_output_pass = 0;
        render_env.skip_other_field = 0;
        eval_state.force_x_line = 0;
        warp_edge_flags[0] = warp_edge_flags[1] = warp_edge_flags[2] = warp_edge_flags[3] = 0;
    }
    node *xy()
    {
        nodes.emplace_back();
        node *n = &nodes.back();
        n->kind = NODE_VARIABLE;
        n->var_index = VAR_XY;
        n->elnum = 2;
        n->pass_arg = -1;
        for (int c = 0; c < 4; c++)
            n->line[c] = &n->constant_val[c];
        return n;
    }
    // xy moved by (dx, dy) engine units. The pixel loop's row coordinate sits half a unit below
    // the row's centre (it truncates); one unit up puts every row exactly on its centre.
    node *xy_plus(int32_t dx, int32_t dy) { return call("+", {xy(), constant(2, dx, dy + 1)}); }
    // An image of `elnum` channels from f(c, x, y), in the grid's range.
    node *pattern(int elnum, const std::function<int(int, int, int)> &f)
    {
        std::vector<plane_data> ch;
        for (int c = 0; c < elnum; c++)
            ch.push_back(make_plane(W, H, [&](int x, int y) { return f(c, x, y); }));
        return image(ch);
    }
};

// Distinct, smooth enough, and within the grid's range for frames up to 64 x 32.
int texture(int c, int x, int y) { return x * 97 + y * 31 + c * 300; }

// ---- warp ---------------------------------------------------------------------------------

// Identity coordinates reproduce the image exactly: through the line functions (filter 0) and
// through the filtered path's direct samples (an offset of 0 is not the identity shortcut).
TEST(Warp, IdentityCoordinatesReproduceTheImage)
{
    for (int filter : {0, 4096}) {
        for (int e : {1, 3, 4}) {
            warp_rig r(64, 32);
            node *img = r.pattern(e, texture);
            node *n = r.call("warp", {img, r.xy_plus(0, 0), r.constant(2, 0, 0), r.constant(1, filter)});
            r.run(n);
            for (int c = 0; c < e; c++)
                ASSERT_EQ(r.plane(n, c), r.plane(img, c)) << "filter " << filter << " elnum " << e << " c " << c;
        }
    }
}

// The shortcut and the pass-through hook apply to `xy` itself.
TEST(Warp, XyPassesTheImageThrough)
{
    warp_rig r(32, 16);
    node *img = r.pattern(3, texture);
    node *n = r.call("warp", {img, r.xy(), r.constant(2, 0, 0), r.constant(1, 4096)});
    EXPECT_EQ(warp_nodes::warp_pass_arg(n), 0);
    r.run(n);
    for (int c = 0; c < 3; c++)
        EXPECT_EQ(r.plane(n, c), r.plane(img, c));
    node *moved = r.call("warp", {img, r.xy_plus(1, 0), r.constant(2, 0, 0), r.constant(1, 0)});
    EXPECT_EQ(warp_nodes::warp_pass_arg(moved), -1);
}

// A whole-pixel shift is a copy with an offset; what comes in at the edge follows the wrap mode:
// 0 without wrapping, the opposite edge when tiling, the edge pixel itself when mirroring.
TEST(Warp, WholePixelShiftUnderEachWrapMode)
{
    struct mode {
        int32_t wrap;
        const char *name;
        std::function<int(int, int)> edge;   // pixel index read beyond the edge (-1: zero)
    };
    const int W = 64, H = 32;
    const mode modes[] = {
        {0, "clip", [](int, int) { return -1; }},
        {4096, "tile", [](int first, int) { return first; }},
        {8192, "mirror", [](int, int last) { return last; }},
    };
    for (const mode &m : modes) {
        for (int axis = 0; axis < 2; axis++) {
            warp_rig r(W, H);
            node *img = r.pattern(2, texture);
            const int32_t step = 8192 / W;
            // x: read one pixel to the right; y (up): read one row above.
            node *co = axis == 0 ? r.xy_plus(step, 0) : r.xy_plus(0, step);
            node *n = r.call("warp", {img, co, r.constant(2, m.wrap, m.wrap), r.constant(1, 0)});
            r.run(n);
            for (int c = 0; c < 2; c++)
                for (int y = 0; y < H; y++)
                    for (int x = 0; x < W; x++) {
                        int sx = x, sy = y;
                        bool zero = false;
                        if (axis == 0) {
                            sx = x + 1;
                            if (sx == W) {
                                const int k = m.edge(0, W - 1);
                                zero = k < 0;
                                sx = k;
                            }
                        } else {
                            sy = y - 1;
                            if (sy < 0) {
                                const int k = m.edge(H - 1, 0);
                                zero = k < 0;
                                sy = k;
                            }
                        }
                        const int want = zero ? 0 : r.at(img, c, sx, sy);
                        // Mirroring folds to 65535 minus the position, one 65536th of the
                        // width short, which can take a unit off the sample.
                        const int slack = m.wrap > 4096 ? 1 : 0;
                        ASSERT_NEAR(r.at(n, c, x, y), want, slack)
                            << m.name << " axis " << axis << " at " << x << "," << y;
                    }
        }
    }
}

// Positions one image width outside are still inside (reading the zero border); beyond that
// the pixel is outside; tiling and mirroring fold the positions as stated.
TEST(Warp, MapCoordsMarginAndFolds)
{
    view v{};
    v.mip = &eval_state.mip;
    v.W = 16;
    v.H = 16;
    v.su = v.sv = 4096;   // u = x, v = -y
    v.q = 4096;
    struct row {
        bool wrap, mirror;
        int32_t x;
        bool inside;
        int32_t sx;   // sample position when inside: u' - 2048
    };
    const row rows[] = {
        {false, false, -65536, true, -65536 - 2048},
        {false, false, -65537, false, 0},
        {false, false, 131072, true, 131072 - 2048},
        {false, false, 131073, false, 0},
        {true, false, 65536, true, -2048},
        {true, false, -1, true, 65535 - 2048},
        {true, true, 65536, true, 65535 - 2048},
        {true, true, -1, true, -2048},
    };
    for (const row &t : rows) {
        v.wrap_x = t.wrap;
        v.mirror_x = t.mirror;
        int32_t x = t.x, y = 0;
        EXPECT_EQ(warp_core::map_coords(v, x, y), t.inside) << t.x;
        if (t.inside) {
            EXPECT_EQ(x, t.sx) << t.x;
        }
    }
    // Far-off coordinates stay outside rather than wrapping back in through a 32-bit product.
    v.wrap_x = v.mirror_x = false;
    v.su = 65536;
    int32_t x = 2000000000, y = 0;
    EXPECT_FALSE(warp_core::map_coords(v, x, y));
}

// A constant coordinate fills the image with the one sample at that point.
TEST(Warp, ConstantCoordinatesFillOneColour)
{
    warp_rig r(32, 16);
    node *img = r.pattern(3, texture);
    // Pixel (5, 3): x = -4096 + 256 * 5 + 128, y = 2048 - 128 - 256 * 3.
    node *n = r.call("warp", {img, r.constant(2, -4096 + 256 * 5 + 128, 2048 - 128 - 256 * 3), r.constant(2, 0, 0),
                              r.constant(1, 0)});
    r.run(n);
    for (int c = 0; c < 3; c++)
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 32; x++)
                ASSERT_EQ(r.at(n, c, x, y), r.at(img, c, 5, 3));
}

// A warp that reduces the image 4 times in both axes about the centre, filtered: the result
// reads level (2, 2), the 4 x 4 box average, where plain bilinear sampling would alias. The
// reference box-filters the image and resamples it in floating point.
TEST(Warp, FilteredUniformScaleMatchesABoxFilteredReference)
{
    const int W = 64, H = 32, F = 4;
    warp_rig r(W, H);
    node *img = r.pattern(1, [](int, int x, int y) { return (x % 4) * 1500 + ((x / 4) % 3) * 700 + y * 20; });
    node *co = r.call("*", {r.xy_plus(0, 0), r.constant(1, 4096 * F)});
    node *n = r.call("warp", {img, co, r.constant(2, 0, 0), r.constant(1, 4096)});
    r.run(n);
    const int w2 = W / F, h2 = H / F;
    std::vector<double> box((size_t)w2 * h2);
    for (int y = 0; y < h2; y++)
        for (int x = 0; x < w2; x++) {
            double sum = 0;
            for (int j = 0; j < F; j++)
                for (int i = 0; i < F; i++)
                    sum += r.at(img, 0, F * x + i, F * y + j);
            box[(size_t)y * w2 + x] = sum / (F * F);
        }
    int compared = 0;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            // Output pixel centre (x + 0.5) reads source F (x + 0.5) - (F - 1) W / 2, which is
            // level-2 position x - (F - 1) W / (2 F) in level-2 pixels.
            const double fx = x - (F - 1) * W / (2.0 * F), fy = y - (F - 1) * H / (2.0 * F);
            const int ix = (int)std::floor(fx), iy = (int)std::floor(fy);
            if (ix < 0 || iy < 0 || ix + 1 >= w2 || iy + 1 >= h2)
                continue;
            const double ax = fx - ix, ay = fy - iy;
            auto b = [&](int xx, int yy) { return box[(size_t)yy * w2 + xx]; };
            const double want = (1 - ax) * (1 - ay) * b(ix, iy) + ax * (1 - ay) * b(ix + 1, iy) +
                                (1 - ax) * ay * b(ix, iy + 1) + ax * ay * b(ix + 1, iy + 1);
            ASSERT_NEAR(r.at(n, 0, x, y), want, 3.0) << x << "," << y;
            compared++;
        }
    EXPECT_GT(compared, 40);
}

// The x levels: odd widths average the last pixel with the border; borders follow the x wrap.
TEST(Warp, LevelGridBordersFollowTheWrapMode)
{
    warp_rig r(5, 2);
    node *img = r.pattern(2, [](int c, int x, int) { return 1000 * (x + 1) + c * 10; });
    for (int mode = 0; mode < 3; mode++) {
        warp_core::set_wrap_flags(mode == 0 ? 0 : (mode == 1 ? 4096 : 8192), 0);
        build_subtree_mipmap(5, 2, 2, 1);
        eval_node_tree_into_mipmap_toplevel(img);
        fill_mipmap_levels();
        const mipmap_state &m = eval_state.mip;
        ASSERT_EQ(m.x_levels, 4);
        EXPECT_EQ(m.level_width[1], 3);
        EXPECT_EQ(m.level_width[2], 2);
        EXPECT_EQ(m.level_width[3], 1);
        const int16_t *row = m.row_base[0] + m.stride;   // first real row of band 0
        auto pix = [&](int level, int x, int c) { return row[m.x_offset[level] + 2 * (x + 1) + c]; };
        for (int c = 0; c < 2; c++) {
            const int first = 1000 + c * 10, last = 5000 + c * 10;
            const int left = mode == 0 ? 0 : (mode == 1 ? last : first);
            const int right = mode == 0 ? 0 : (mode == 1 ? first : last);
            EXPECT_EQ(pix(0, -1, c), left) << mode;
            EXPECT_EQ(pix(0, 5, c), right) << mode;
            EXPECT_EQ(pix(1, 2, c), (last + right) >> 1) << mode;
        }
    }
    warp_core::set_wrap_flags(0, 0);
}

// Between levels: the level square is cut along its diagonal and the result interpolated in
// the triangle holding the fractions; a level past the last pair is held at its fraction 4095.
TEST(Warp, LevelsInterpolateWithinTheirTriangle)
{
    warp_rig r(2, 16);
    node *img = r.pattern(1, [](int, int x, int y) { return 3000 * x + 150 * y; });
    warp_core::set_wrap_flags(4096, 4096);
    build_subtree_mipmap(2, 16, 1, 1);
    eval_node_tree_into_mipmap_toplevel(img);
    fill_mipmap_levels();
    const mipmap_state &m = eval_state.mip;
    ASSERT_EQ(m.x_levels, 2);
    // Building the grid also derived the samplers' transform from the same bounds.
    const sampler_transform &st = warp_state.render.sampler;
    EXPECT_EQ(st.x0, m.u0_x);
    EXPECT_EQ(st.x1, m.u1_x);
    EXPECT_EQ(st.y1, m.u1_y);
    EXPECT_EQ(st.scale_x, 4096);
    auto cell = [&](int i, int j, int32_t sx, int32_t sy) {
        int32_t v;
        warp_core::sample_cell<1>(m, i, j, sx, sy, &v);
        return v;
    };
    auto levels = [&](int32_t sx, int32_t sy, int32_t lx, int32_t ly) {
        int32_t v;
        warp_core::sample_uv_levels<1>(m, sx, sy, lx, ly, &v);
        return v;
    };
    const int32_t sx = 2048, sy = 5 * 4096;
    // Level-1 positions of the same point: x (2048 + 2048) / 2 - 2048 = 0; y likewise.
    const int32_t bx = ((sx + 2048) >> 1) - 2048, by = ((sy + 2048) >> 1) - 2048;
    const int32_t s00 = cell(0, 0, sx, sy), s10 = cell(1, 0, bx, sy), s01 = cell(0, 1, sx, by),
                  s11 = cell(1, 1, bx, by);
    EXPECT_EQ(levels(sx, sy, 0, 0), s00);
    EXPECT_EQ(levels(sx, sy, 3072, 1024), ((4096 - 3072) * s00 + (3072 - 1024) * s10 + 1024 * s11) >> 12);
    EXPECT_EQ(levels(sx, sy, 1024, 3072), ((4096 - 3072) * s00 + (3072 - 1024) * s01 + 1024 * s11) >> 12);
    EXPECT_EQ(levels(sx, sy, 2048, 2049), s00 + ((2048 * (s11 - s00)) >> 12));
    // Two x levels: x levels from 4095 up read between levels 0 and 1 with fraction 4095.
    EXPECT_EQ(levels(sx, sy, 4095, 0), levels(sx, sy, 40000, 0));
    EXPECT_EQ(levels(sx, sy, 4095, 0), ((4096 - 4095) * s00 + 4095 * s10) >> 12);
    warp_core::set_wrap_flags(0, 0);
}

TEST(Warp, FootprintCode)
{
    struct row {
        int64_t G;
        int32_t code;
    };
    for (const row &t : {row{0, -32767}, row{1, -24576}, row{4096, 0}, row{8192, 2048}, row{6144, 1024},
                         row{16384, 4096}, row{(int64_t)1 << 40, 32767}})
        EXPECT_EQ(warp_core::footprint_code(t.G), t.code) << t.G;
    // Identity steps (2048 a pixel) give 0; a constant plane -32767; steps of 4096 in x only give
    // FX 2048, and in minimum mode the repeated first and last rows see no vertical change.
    const int w = 6, h = 4;
    std::vector<int32_t> P((size_t)w * h);
    std::vector<int16_t> F((size_t)w * h);
    for (int step : {2048, 0, 4096}) {
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                P[(size_t)y * w + x] = x * step;
        warp_core::coords_footprint(P.data(), F.data(), w, w, h, 0, 0, true, 0, h);
        const int want = step == 2048 ? 0 : (step == 0 ? -32767 : 2048);
        for (int16_t f : F)
            ASSERT_EQ(f, want) << step;
    }
}

// Per-pixel levels (2048, 0): every pixel reads x level 1 at y level 0 (a horizontal pair
// average); constant levels (0, 0) read the top level alone.
TEST(Warp, WarpFilterReadsTheGivenLevels)
{
    const int W = 32, H = 8;
    warp_rig r(W, H);
    node *img = r.pattern(1, [](int, int x, int y) { return x * 200 + y; });
    node *levels = r.call("+", {r.xy_plus(0, 0), r.constant(2, 0, 0)});
    // Levels per pixel: (xy * 0) + (2048, 0).
    node *lv = r.call("+", {r.call("*", {levels, r.constant(1, 0)}), r.constant(2, 2048, 0)});
    node *n = r.call("warp_filter", {img, r.xy_plus(0, 0), lv, r.constant(2, 0, 0)});
    r.run(n);
    // Pixel x reads level-1 position (x + 0.5) / 2 - 0.5 in x: the pair average at even x is
    // blended with the next pair by a quarter.
    for (int x = 2; x < W - 2; x++) {
        const double pos = (x + 0.5) / 2 - 0.5;
        const int i = (int)std::floor(pos);
        auto pair = [&](int k) { return (r.at(img, 0, 2 * k, 3) + r.at(img, 0, 2 * k + 1, 3)) >> 1; };
        const double want = pair(i) + (pos - i) * (pair(i + 1) - pair(i));
        EXPECT_NEAR(r.at(n, 0, x, 3), want, 1.0) << x;
    }
    node *flat = r.call("warp_filter", {img, r.xy_plus(0, 0), r.constant(2, 0, 0), r.constant(2, 0, 0)});
    r.run(flat);
    EXPECT_EQ(r.plane(flat, 0), r.plane(img, 0));
    EXPECT_EQ(eval_state.mip.x_levels, 1);
}

// Levels from the definition far past the last level read the coarsest one, however large:
// doubling them or stepping between far-apart ends must not wrap round to level 0.
TEST(Warp, HugeLevelsReadTheCoarsestLevel)
{
    const int32_t big = 1 << 20;
    struct row {
        const char *what;
        int32_t from, to;   // x levels at the ends (warp_filter: `from` only)
    };
    const row rows[] = {{"warp_filter", INT32_MAX, 0}, {"repeat_warp_filter", INT32_MIN, INT32_MAX}};
    for (const row &t : rows) {
        warp_rig r(32, 8);
        node *img = r.pattern(1, [](int, int x, int y) { return x * 200 + y * 9; });
        auto make = [&](int32_t from, int32_t to) {
            if (std::string(t.what) == "warp_filter")
                return r.call("warp_filter", {img, r.xy_plus(0, 0), r.constant(2, from, 0), r.constant(2, 0, 0)});
            return r.call("repeat_warp_filter", {img, r.xy_plus(0, 0), r.xy_plus(0, 0), r.constant(2, from, 0),
                                                 r.constant(2, to, 0), r.constant(2, 4096, 4096), r.constant(2, 0, 0),
                                                 r.constant(1, 2 << 12)});
        };
        node *n = make(t.from, t.to);
        r.run(n);
        node *ref = std::string(t.what) == "warp_filter" ? make(big, 0) : make(0, big);
        r.run(ref);
        EXPECT_EQ(r.plane(n, 0), r.plane(ref, 0)) << t.what;
        EXPECT_NE(r.plane(n, 0), r.plane(img, 0)) << t.what;
    }
}

// warp_rel: a zero offset is the identity; an offset of one pixel shifts like warp.
TEST(Warp, WarpRelAddsEachPixelsPosition)
{
    for (int filter : {0, 4096}) {
        warp_rig r(32, 16);
        node *img = r.pattern(3, texture);
        node *n = r.call("warp_rel", {img, r.constant(2, 0, 1), r.constant(2, 0, 0), r.constant(1, filter)});
        r.run(n);
        for (int c = 0; c < 3; c++)
            EXPECT_EQ(r.plane(n, c), r.plane(img, c)) << filter;
        node *s = r.call("warp_rel", {img, r.constant(2, 256, 1), r.constant(2, 4096, 0), r.constant(1, 0)});
        r.run(s);
        for (int x = 0; x < 32; x++)
            ASSERT_EQ(r.at(s, 1, x, 4), r.at(img, 1, (x + 1) % 32, 4)) << x;
        EXPECT_EQ(eval_state.force_x_line, 0);
    }
}

// ---- repeat and chroma warps ----------------------------------------------------------------

TEST(RepeatWarp, EndWeightsAndStepCounts)
{
    const int W = 32, H = 8;
    struct row {
        int32_t e0, e1, steps;
        std::function<int(int, int, int)> want;   // samples at x, x+1, x+2 (or x, x+2 with 2 steps)
    };
    const row rows[] = {
        {4096, 0, 3 << 12, [](int a, int b, int) { return (int)((double)(2 * a + b) * (1.0f / 3.0f)); }},
        {4096, 4096, 3 << 12, [](int a, int b, int c) { return (int)((double)(a + b + c) * (1.0f / 3.0f)); }},
        {0, 0, 3 << 12, [](int, int, int) { return 0; }},
        {4096, 4096, 6144, [](int a, int, int c) { return (int)((double)(a + c) * 0.5f); }},
    };
    for (const row &t : rows) {
        warp_rig r(W, H);
        node *img = r.pattern(1, [](int, int x, int y) { return x * x * 7 + y; });
        node *n = r.call("repeat_warp", {img, r.xy_plus(0, 0), r.xy_plus(2 * 256, 0), r.constant(2, t.e0, t.e1),
                                         r.constant(2, 0, 0), r.constant(1, t.steps)});
        r.run(n);
        for (int x = 0; x < W - 2; x++)
            ASSERT_EQ(r.at(n, 0, x, 2), t.want(r.at(img, 0, x, 2), r.at(img, 0, x + 1, 2), r.at(img, 0, x + 2, 2)))
                << t.e0 << "," << t.e1 << " steps " << t.steps << " x " << x;
    }
}

// n samples of one point of a full-scale constant average back to it: the 1/n products are
// float, so a reciprocal that rounds low (1/25, 1/50) still gives the whole value.
TEST(RepeatWarp, AveragesOfOnePointKeepTheValue)
{
    const int32_t full = 8191;
    struct row {
        const char *name;
        int steps, channel;
    };
    const row rows[] = {{"repeat_warp", 25, 0}, {"repeat_warp", 50, 0}, {"chroma_warp", 25, 3}, {"chroma_warp", 50, 3}};
    for (const row &t : rows) {
        warp_rig r(16, 8);
        node *img = r.pattern(t.channel == 3 ? 4 : 1, [&](int, int, int) { return full; });
        node *n;
        if (std::string(t.name) == "repeat_warp")
            n = r.call("repeat_warp", {img, r.xy_plus(0, 0), r.xy_plus(0, 0), r.constant(2, 4096, 4096),
                                       r.constant(2, 0, 0), r.constant(1, t.steps << 12)});
        else
            n = r.call("chroma_warp", {img, r.xy_plus(0, 0), r.xy_plus(0, 0), r.constant(2, 0, 0),
                                       r.constant(1, t.steps << 12), r.constant(3, 4096, 4096, 4096),
                                       r.constant(3, 4096, 4096, 4096), r.constant(3, 4096, 4096, 4096),
                                       r.constant(1, 4096), r.constant(1, 4096)});
        r.run(n);
        for (int x = 0; x < 16; x++)
            ASSERT_EQ(r.at(n, t.channel, x, 3), full) << t.name << " steps " << t.steps << " x " << x;
    }
}

// Above the floor, steps are bounded by what the segment can show: one per pixel of its longer
// side, at most one per pixel of the frame's longer side, and within a budget over the frame.
TEST(SteppedWarps, StepsAreBoundedByTheSegmentsLengthInPixels)
{
    struct row {
        int steps;
        double dx, dy;
        int w, h, want;
    } rows[] = {
        {5, 0, 0, 320, 240, 5},                                  // below the floor: as asked
        {warp_nodes::WARP_STEP_FLOOR, 1e9, 0, 320, 240, warp_nodes::WARP_STEP_FLOOR},
        {100, 0, 0, 320, 240, warp_nodes::WARP_STEP_FLOOR},      // a point needs no more than the floor
        {100, 150.5, 3, 320, 240, 100},                          // a long segment keeps its steps
        {524287, 30, 200.2, 320, 240, 202},
        {524287, 1e12, 0, 320, 240, 321},                        // longer than the frame: its pixels
        {524287, std::nan(""), 0, 320, 240, 321},
        {524287, 1000, 0, 1920, 1080, 129},                      // the budget over a large frame
        {524287, 1000, 0, 8000, 8000, warp_nodes::WARP_STEP_FLOOR},
    };
    for (const row &t : rows)
        EXPECT_EQ(warp_nodes::visible_warp_steps(t.steps, t.dx, t.dy, t.w, t.h), t.want)
            << t.steps << " " << t.dx << "," << t.dy << " " << t.w << "x" << t.h;

    // Through the nodes: far more steps than the 32 x 8 frame shows take the floor's per pixel,
    // and for repeat_warp give exactly the floor's frame.
    const int32_t white[3] = {4096, 4096, 4096};
    for (const char *name : {"repeat_warp", "repeat_warp_filter", "chroma_warp"}) {
        plane_data frames[2];
        for (int k = 0; k < 2; k++) {
            const int32_t steps = k == 0 ? warp_nodes::WARP_STEP_FLOOR << 12 : 524287 << 12;
            warp_rig r(32, 8);
            node *img = r.pattern(1, [](int, int x, int y) { return 100 * x + y; });
            node *from = r.xy_plus(0, 0), *to = r.xy_plus(40 * 256, 3 * 256);
            node *n;
            if (std::string(name) == "repeat_warp")
                n = r.call(name, {img, from, to, r.constant(2, 4096, 2048), r.constant(2, 4096, 0),
                                  r.constant(1, steps)});
            else if (std::string(name) == "repeat_warp_filter")
                n = r.call(name, {img, from, to, r.constant(2, 0, 0), r.constant(2, 4096, 4096),
                                  r.constant(2, 4096, 2048), r.constant(2, 4096, 0), r.constant(1, steps)});
            else
                n = r.call(name, {img, from, to, r.constant(2, 4096, 0), r.constant(1, steps),
                                  r.constant(3, white[0], 0, 0), r.constant(3, 0, white[1], 0),
                                  r.constant(3, 0, 0, white[2]), r.constant(1, 4096), r.constant(1, 4096)});
            const uint64_t before = warp_nodes::warp_steps_total();
            r.run(n);
            EXPECT_EQ(warp_nodes::warp_steps_total() - before, (uint64_t)warp_nodes::WARP_STEP_FLOOR * 32 * 8) << name;
            frames[k] = r.plane(n, 0);
        }
        if (std::string(name) != "chroma_warp") {
            EXPECT_EQ(frames[0], frames[1]) << name;
        }
    }
}

TEST(ChromaWarp, ColourScales)
{
    const int32_t white[3] = {4096, 4096, 4096}, red[3] = {4096, 0, 0}, green[3] = {0, 4096, 0},
                  blue[3] = {0, 0, 4096}, black[3] = {0, 0, 0};
    const int n = 9;
    // White balance: every channel's scales sum to 16; equal colours give equal channels.
    warp_nodes::set_chroma_warp_color_scales(n, white, white, white, 4096, 4096);
    const float *t = warp_state.nodes.chroma_scales;
    ASSERT_NE(t, nullptr);
    for (int c = 0; c < 3; c++) {
        double sum = 0;
        for (int s = 0; s < n; s++) {
            sum += t[3 * s + c];
            EXPECT_FLOAT_EQ(t[3 * s + c], t[3 * s]);
        }
        EXPECT_NEAR(sum, 16.0, 1e-4);
    }
    // Red only in the first half, blue only in the second, green peaking at the middle.
    warp_nodes::set_chroma_warp_color_scales(n, red, green, blue, 4096, 4096);
    t = warp_state.nodes.chroma_scales;
    for (int s = 0; s < n; s++) {
        EXPECT_EQ(t[3 * s] > 0, s < n / 2) << s;
        EXPECT_EQ(t[3 * s + 2] > 0, s > n / 2) << s;
        EXPECT_LE(t[3 * s + 1], t[3 * (n / 2) + 1]);
    }
    // All colours 0 with white balance: each colour counts 0.33333, three of them.
    warp_nodes::set_chroma_warp_color_scales(n, black, black, black, 4096, 4096);
    t = warp_state.nodes.chroma_scales;
    double sum = 0;
    for (int s = 0; s < n; s++)
        sum += t[3 * s];
    EXPECT_NEAR(sum, 16.0 * 3 * 0.33333, 1e-3);
    warp_nodes::free_chroma_warp_color_scales();
}

// A grey image stays grey; the table is gone after the node, and a table left behind (as by an
// interrupted render) does not stop the next one.
TEST(ChromaWarp, GreyStaysGreyAndAStaleTableIsReplaced)
{
    const int32_t white[3] = {4096, 4096, 4096};
    warp_nodes::set_chroma_warp_color_scales(5, white, white, white, 0, 4096);   // stale
    warp_rig r(32, 16);
    node *img = r.pattern(1, [](int, int x, int) { return 100 * x; });
    node *n = r.call("chroma_warp", {img, r.xy_plus(0, 0), r.xy_plus(512, 0), r.constant(2, 0, 0),
                                     r.constant(1, 5 << 12), r.constant(3, 4096, 4096, 4096),
                                     r.constant(3, 4096, 4096, 4096), r.constant(3, 4096, 4096, 4096),
                                     r.constant(1, 4096), r.constant(1, 4096)});
    r.run(n);
    EXPECT_EQ(warp_state.nodes.chroma_scales, nullptr);
    for (int x = 0; x < 26; x++) {
        EXPECT_EQ(r.at(n, 0, x, 5), r.at(n, 1, x, 5));
        EXPECT_EQ(r.at(n, 1, x, 5), r.at(n, 2, x, 5));
        // Weights symmetric about the middle step: a ramp gives its value at the segment's
        // middle, x + 1 (the segment is two pixels long), within the truncations.
        EXPECT_NEAR(r.at(n, 0, x, 5), 100 * (x + 1), 3) << x;
    }
}

// ---- footprints, folds, fly's eye, blur warp ---------------------------------------------------

TEST(GradForMipmap, IdentityConstantRelativeAndScale)
{
    const int W = 64, H = 32;
    auto engine_x = [](int x) { return -4096 + 128 * x + 64; };
    auto engine_y = [](int y) { return 2048 - 64 - 128 * y; };
    struct row {
        bool identity;
        int32_t scale, rel;
        int16_t want;
    };
    for (const row &t : {row{true, 4096, 0, 0}, row{false, 4096, 0, -32767}, row{false, 4096, 4096, 0},
                         row{true, 8192, 0, 2048}}) {
        warp_rig r(W, H);
        node *img = t.identity ? r.image({make_plane(W, H, [&](int x, int) { return engine_x(x); }),
                                          make_plane(W, H, [&](int, int y) { return engine_y(y); })})
                               : r.flat(2, 1234);
        node *n = r.call("grad_for_mipmap", {img, r.constant(1, t.scale), r.constant(1, t.rel)});
        r.run(n);
        for (int c = 0; c < 2; c++)
            for (int y = 0; y < H; y++)
                for (int x = 0; x < W; x++)
                    ASSERT_EQ(r.at(n, c, x, y), t.want) << c << " at " << x << "," << y;
    }
}

// The coordinates are scaled in single precision: with a pixel aspect whose inverse is 0.02f, a
// y step of 25 becomes 8 on every row (a double product gives 7, 8, 8, ...), so the vertical
// footprint is the same everywhere.
TEST(GradForMipmap, ScalesInSinglePrecision)
{
    const int W = 64, H = 32;
    warp_rig r(W, H);
    const float saved = render_env.pixel_y_scale_inv;
    render_env.pixel_y_scale_inv = 0.02f;
    node *img = r.image({make_plane(W, H, [](int, int) { return 0; }), make_plane(W, H, [](int, int y) { return 25 * y; })});
    node *n = r.call("grad_for_mipmap", {img, r.constant(1, 4096), r.constant(1, 0)});
    r.run(n);
    render_env.pixel_y_scale_inv = saved;
    const int16_t want = (int16_t)warp_core::footprint_code(16);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
            ASSERT_EQ(r.at(n, 1, x, y), want) << x << "," << y;
}

TEST(Kaleidoscope, FoldValues)
{
    warp_rig r(8, 1);
    auto fold = [&](const char *name, int32_t x, int32_t y, int32_t scale = 4096) {
        node *n = r.call(name, {r.constant(2, x, y), r.constant(1, scale)});
        const auto out = r.run_line(n, 1);
        return std::pair<int32_t, int32_t>(out[0][0], out[1][0]);
    };
    using p = std::pair<int32_t, int32_t>;
    EXPECT_EQ(fold("vadazaz_oct", 0, 0), p(-4096, -4096));
    EXPECT_EQ(fold("vadazaz_oct", 4096, 0), p(4096, -4096));
    EXPECT_EQ(fold("vadazaz_oct", 8192, 0), p(-4096, -4096));
    for (int32_t a : {0, 1000, 5000, -3000})
        for (int32_t b : {0, 777, -9000})
            EXPECT_EQ(fold("vadazaz_oct", a, b), fold("vadazaz_oct", b, a));
    // A scale of 2.0 halves the cell.
    EXPECT_EQ(fold("vadazaz_oct", 2048, 0, 8192), fold("vadazaz_oct", 4096, 0));
    for (int32_t a : {0, 1234, -5000})
        for (int32_t b : {0, 3000}) {
            EXPECT_EQ(fold("vadazaz_diamonds", a, b), fold("vadazaz_diamonds", a + 8192, b + 8192));
            EXPECT_EQ(fold("vadazaz_diamonds", a, b), fold("vadazaz_diamonds", a - 8192, b + 8192));
        }
    // The triangle fold stays within its cell.
    for (int32_t a = -20000; a < 20000; a += 977)
        for (int32_t b = -20000; b < 20000; b += 1231) {
            const p v = fold("vadazaz", a, b);
            ASSERT_LE(std::abs(v.first), 8192) << a << "," << b;
            ASSERT_LE(std::abs(v.second), 8192) << a << "," << b;
        }
}

// Inside zoom 1, overall zoom 1, no rotation: each sample point is the pixel itself, so away
// from the cell borders the image comes back unchanged.
TEST(FlysEye, UnitZoomIsTheIdentityInsideCells)
{
    const int W = 64, H = 32;
    warp_rig r(W, H);
    node *img = r.pattern(3, texture);
    node *n = r.call("flys_eye", {img, r.xy_plus(0, 0), r.constant(2, 4 * 4096, 4 * 4096), r.constant(2, 0, 0),
                                  r.constant(1, 0), r.constant(1, 4096), r.constant(1, 0), r.constant(1, 4096),
                                  r.constant(1, 0), r.constant(2, 0, 0)});
    r.run(n);
    int same = 0;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
            same += r.at(n, 0, x, y) == r.at(img, 0, x, y);
    EXPECT_GT(same, W * H * 6 / 10);
    // Zoom 0 inside: each cell shows one colour, so most neighbours agree.
    node *z = r.call("flys_eye", {img, r.xy_plus(0, 0), r.constant(2, 4 * 4096, 4 * 4096), r.constant(2, 0, 0),
                                  r.constant(1, 0), r.constant(1, 0), r.constant(1, 0), r.constant(1, 4096),
                                  r.constant(1, 0), r.constant(2, 0, 0)});
    r.run(z);
    int flat = 0;
    for (int y = 0; y < H; y++)
        for (int x = 0; x + 1 < W; x++)
            flat += r.at(z, 0, x, y) == r.at(z, 0, x + 1, y);
    EXPECT_GT(flat, (W - 1) * H * 6 / 10);
}

node *blur_warp_call(warp_rig &r, node *img, node *from, node *to, int32_t e0, int32_t e1, int32_t gain,
                     int32_t wrap, int32_t subpixel, int32_t log_res)
{
    return r.call("blur_warp", {img, from, to, r.constant(2, e0, e1), r.constant(1, gain), r.constant(2, wrap, wrap),
                                r.constant(1, subpixel), r.constant(1, log_res)});
}

TEST(BlurWarp, PointSegmentsAndGain)
{
    const int W = 64, H = 32;
    warp_rig r(W, H);
    node *img = r.pattern(2, texture);
    node *n = blur_warp_call(r, img, r.xy_plus(0, 0), r.xy_plus(0, 0), 4096, 4096, 4096, 0, 0, 0);
    r.run(n);
    for (int c = 0; c < 2; c++)
        EXPECT_EQ(r.plane(n, c), r.plane(img, c));
    node *bright = r.flat(1, 20000);
    node *g = blur_warp_call(r, bright, r.xy_plus(0, 0), r.xy_plus(0, 0), 4096, 4096, 8192, 0, 0, 0);
    r.run(g);
    EXPECT_EQ(r.at(g, 0, 10, 10), 32767);
}

// A horizontal segment of two pixels from a pixel centre: the nearest sampler averages three
// pixels; the interpolating one takes the same columns (the end on a centre adds nothing more).
// ends (0, 0) and (1, 1) are both flat; a segment leaving the frame darkens without wrapping and
// reads the other side when tiling.
TEST(BlurWarp, SegmentsWeightsAndWrap)
{
    const int W = 64, H = 32;
    warp_rig r(W, H);
    node *img = r.pattern(1, [](int, int x, int) { return 100 * x; });
    for (int sub : {0, 1})
        for (int32_t e : {0, 4096}) {
            node *n = blur_warp_call(r, img, r.xy_plus(0, 0), r.xy_plus(256, 0), e, e, 4096, 0, sub, 0);
            r.run(n);
            for (int x = 0; x < W - 2; x++)
                ASSERT_NEAR(r.at(n, 0, x, 7), 100 * (x + 1), 1) << "subpixel " << sub << " ends " << e << " x " << x;
        }
    node *clip = blur_warp_call(r, img, r.xy_plus(0, 0), r.xy_plus(256, 0), 4096, 4096, 4096, 0, 0, 0);
    node *tile = blur_warp_call(r, img, r.xy_plus(0, 0), r.xy_plus(256, 0), 4096, 4096, 4096, 4096, 0, 0);
    r.run(clip);
    r.run(tile);
    EXPECT_NEAR(r.at(clip, 0, W - 1, 7), 100 * (W - 1) / 3, 1);
    EXPECT_NEAR(r.at(tile, 0, W - 1, 7), (100 * (W - 1) + 0 + 100) / 3, 1);
    // Ends (1, -3) over two samples weigh -4096 and 4096: a weight sum of 0 gives black, not a
    // division by zero.
    node *zero = blur_warp_call(r, img, r.xy_plus(0, 0), r.xy_plus(128, 0), 4096, -3 * 4096, 4096, 0, 0, 0);
    r.run(zero);
    EXPECT_EQ(r.at(zero, 0, 5, 5), 0);
}

// A segment far longer than the frame is cut to half its longer side, with a note: a flat image
// tiled stays flat, and a segment of half the frame's width gives no note.
TEST(BlurWarp, SegmentsAreCutToHalfTheFramesLongerSide)
{
    const int W = 48, H = 32;
    warp_rig r(W, H);
    node *img = r.flat(1, 1000);
    for (int sub : {0, 1}) {
        message_recorder log;
        node *n = blur_warp_call(r, img, r.xy_plus(0, 0), r.constant(2, 1 << 30, 1 << 29), 4096, 4096, 4096, 4096, sub, 0);
        r.run(n);
        EXPECT_TRUE(log.saw(MSG_WARNING, "blur_warp: segments longer than half the frame's longer side")) << log.all();
        for (int16_t v : r.plane(n, 0))
            ASSERT_NEAR(v, 1000, 1) << "subpixel " << sub;
    }
    message_recorder log;
    r.run(blur_warp_call(r, img, r.xy_plus(0, 0), r.xy_plus(4096, 0), 4096, 4096, 4096, 4096, 0, 0));
    EXPECT_FALSE(log.contains("blur_warp")) << log.all();
}

// A steep segment running off the left edge with mirroring folds about position 0 itself: x
// starts on column 0's centre and steps half a pixel left per row over 8 rows, so the columns read are 0, 0, 0, 1, 1, 2, 2, 3 (a fold about -1/4096 would read 0, 0, 0,
// 0, 1, 1, 2, 2).
TEST(BlurWarp, MirrorFoldsTheMinorAxisAboutZero)
{
    const int W = 32, H = 32;
    warp_rig r(W, H);
    node *img = r.pattern(1, [](int, int x, int) { return 1000 * x; });
    // Start at Xs = 0 (column 0's centre) on row 4's centre; the end 4 pixels left, 7 rows down.
    node *n = blur_warp_call(r, img, r.constant(2, -3968, 2944), r.constant(2, -3968 - 1024, 2944 - 1792), 4096,
                             4096, 4096, 8192, 0, 0);
    r.run(n);
    EXPECT_EQ(r.at(n, 0, 3, 3), (0 + 0 + 0 + 1 + 1 + 2 + 2 + 3) * 1000 / 8);
}

// At reduced resolution a smooth image survives the trip down and up closely.
TEST(BlurWarp, ReducedResolutionKeepsSmoothImages)
{
    const int W = 64, H = 31;
    warp_rig r(W, H);
    node *img = r.pattern(1, [](int, int x, int y) { return 2000 + 20 * x + 10 * y; });
    for (int32_t lr : {2048, 4096, 5 << 12}) {
        node *n = blur_warp_call(r, img, r.xy_plus(0, 0), r.xy_plus(0, 0), 4096, 4096, 4096, 0, 0, lr);
        r.run(n);
        EXPECT_EQ(render_env.temp_width, W);
        EXPECT_EQ(render_env.temp_height, H);
        // An odd height puts the rows a fraction off their centres: a few units at full resolution.
        // Halving and doubling blur a ramp's ends only; 1/16 of 64 x 31 is 4 x 2 pixels.
        const int tol = lr == 2048 ? 3 : (lr == 4096 ? 40 : 400);
        for (int y = 2; y < H - 2; y++)
            for (int x = 2; x < W - 16; x++)
                ASSERT_NEAR(r.at(n, 0, x, y), r.at(img, 0, x, y), tol) << lr << " at " << x << "," << y;
    }
}

// ---- aborts and needed rectangles -------------------------------------------------------------

// A per-pixel argument whose evaluation stops the render part-way through a node's pixel loop.
node *aborting_coords(warp_rig &r)
{
    r.nodes.emplace_back();
    node *n = &r.nodes.back();
    n->kind = NODE_FUNCTION;
    n->elnum = 2;
    n->pass_arg = -1;
    n->eval_fun = [](node *) { raise_abort(ABORT_USAGE); };
    n->combo_fun = n->eval_fun;
    for (int c = 0; c < 4; c++)
        n->line[c] = &n->constant_val[c];
    return n;
}

// An abort inside the pixel loop leaves no colour table, no relative mode and no reduced
// geometry behind: the next render of the same nodes draws normally.
TEST(WarpAborts, NothingOutlivesAnInterruptedNode)
{
    use_workers(3);
    warp_rig r(32, 16);
    node *img = r.pattern(3, texture);
    node *chroma = r.call("chroma_warp", {img, aborting_coords(r), r.xy_plus(0, 0), r.constant(2, 0, 0),
                                          r.constant(1, 5 << 12), r.constant(3, 4096, 0, 0), r.constant(3, 0, 4096, 0),
                                          r.constant(3, 0, 0, 4096), r.constant(1, 4096), r.constant(1, 4096)});
    EXPECT_THROW(r.run(chroma), QuorvaneAbortException);
    EXPECT_EQ(warp_state.nodes.chroma_scales, nullptr);
    node *rel = r.call("warp_rel", {img, aborting_coords(r), r.constant(2, 0, 0), r.constant(1, 0)});
    EXPECT_THROW(r.run(rel), QuorvaneAbortException);
    EXPECT_EQ(eval_state.force_x_line, 0);
    node *bw = blur_warp_call(r, img, aborting_coords(r), r.xy_plus(0, 0), 4096, 4096, 4096, 0, 0, 2 << 12);
    EXPECT_THROW(r.run(bw), QuorvaneAbortException);
    EXPECT_EQ(render_env.temp_width, 32);
    EXPECT_EQ(render_env.engine_step, 1);
    reset_abort_poll();
    node *again = r.call("chroma_warp", {img, r.xy_plus(0, 0), r.xy_plus(0, 0), r.constant(2, 0, 0),
                                         r.constant(1, 5 << 12), r.constant(3, 4096, 4096, 4096),
                                         r.constant(3, 4096, 4096, 4096), r.constant(3, 4096, 4096, 4096),
                                         r.constant(1, 4096), r.constant(1, 4096)});
    r.run(again);
    EXPECT_NEAR(r.at(again, 0, 7, 7), r.at(img, 0, 7, 7), 2);
    use_workers(1);
}

TEST(WarpRects, NeededRectangles)
{
    warp_rig r(40, 20);
    node *img = r.pattern(1, texture);
    const roi_rect own{5, 14, 3, 9, 0};
    // The warp rule: the image whole, narrowed to the frame along a wrapping axis; per-pixel
    // arguments get the node's own rectangle.
    node *co = r.xy_plus(0, 0);
    node *w = r.call("warp", {img, co, r.constant(2, 4096, 0), r.constant(1, 0)});
    r.give_rects(w, own);
    warp_nodes::warp_needed_rect(w);
    const roi_rect &ir = *img->roi_rect;
    EXPECT_EQ(ir.left, 0);
    EXPECT_EQ(ir.right, 39);
    EXPECT_EQ(ir.top, -ROI_LIMIT);
    EXPECT_EQ(ir.bottom, ROI_LIMIT);
    EXPECT_EQ(co->roi_rect->left, 5);
    EXPECT_EQ(co->roi_rect->bottom, 9);
    // warp_rel with a constant offset of one pixel: the node's rectangle and its copy moved by
    // the offset, one pixel larger at the right and bottom.
    node *rel = r.call("warp_rel", {img, r.constant(2, 8192 / 40, 0), r.constant(2, 0, 0), r.constant(1, 0)});
    r.give_rects(rel, own);
    warp_nodes::warp_rel_needed_rect(rel);
    EXPECT_LE(img->roi_rect->left, 5);
    EXPECT_GE(img->roi_rect->right, 15);
    EXPECT_EQ(img->roi_rect->top, 3);
    EXPECT_EQ(img->roi_rect->bottom, 10);
    // grad_for_mipmap: the node's rectangle grown by one pixel.
    node *g = r.call("grad_for_mipmap", {r.flat(2, 0), r.constant(1, 4096), r.constant(1, 0)});
    r.give_rects(g, own);
    warp_nodes::grad_for_mipmap_needed_rect(g);
    const roi_rect &gr = *g->arg_nodes[0]->roi_rect;
    EXPECT_EQ(gr.left, 4);
    EXPECT_EQ(gr.right, 15);
    EXPECT_EQ(gr.top, 2);
    EXPECT_EQ(gr.bottom, 10);
}

// ---- 1, 3 and 8 workers --------------------------------------------------------------------

TEST(WarpWorkers, OneThreeAndEightWorkersGiveTheSamePlanes)
{
    const int W = 61, H = 37;
    using build = std::function<node *(warp_rig &, node *)>;
    const std::pair<const char *, build> cases[] = {
        {"warp filtered", [](warp_rig &r, node *img) {
             node *co = r.call("*", {r.xy(), r.constant(1, 7000)});
             return r.call("warp", {img, co, r.constant(2, 4096, 8192), r.constant(1, 8192)});
         }},
        {"warp", [](warp_rig &r, node *img) {
             return r.call("warp", {img, r.call("vadazaz", {r.xy(), r.constant(1, 6000)}), r.constant(2, 0, 0),
                                    r.constant(1, 0)});
         }},
        {"repeat_warp_filter", [](warp_rig &r, node *img) {
             return r.call("repeat_warp_filter", {img, r.xy_plus(0, 0), r.call("*", {r.xy(), r.constant(1, 5000)}),
                                                  r.constant(2, 0, 0), r.constant(2, 3000, 3000),
                                                  r.constant(2, 4096, 0), r.constant(2, 0, 0), r.constant(1, 5 << 12)});
         }},
        {"chroma_warp_filter", [](warp_rig &r, node *img) {
             return r.call("chroma_warp_filter",
                           {img, r.xy_plus(0, 0), r.xy_plus(900, 300), r.constant(2, 1000, 0), r.constant(2, 2000, 0),
                            r.constant(2, 4096, 0), r.constant(1, 6 << 12), r.constant(3, 4096, 0, 0),
                            r.constant(3, 0, 4096, 0), r.constant(3, 0, 0, 4096), r.constant(1, 4096),
                            r.constant(1, 4096)});
         }},
        {"blur_warp", [](warp_rig &r, node *img) {
             return blur_warp_call(r, img, r.xy_plus(0, 0), r.call("*", {r.xy(), r.constant(1, 4600)}), 4096, 1000,
                                   4096, 8192, 1, 4096);
         }},
        {"flys_eye", [](warp_rig &r, node *img) {
             return r.call("flys_eye", {img, r.xy_plus(0, 0), r.constant(2, 5 * 4096, 5 * 4096),
                                        r.constant(2, 100, 200), r.constant(1, 30 << 12), r.constant(1, 2000),
                                        r.constant(1, 10 << 12), r.constant(1, 4096), r.constant(1, 2048),
                                        r.constant(2, 4096, 4096)});
         }},
    };
    for (const auto &[name, make] : cases) {
        std::vector<plane_data> first;
        for (int workers : {1, 3, 8}) {
            use_workers(workers);
            warp_rig r(W, H);
            node *img = r.pattern(3, texture);
            node *n = make(r, img);
            r.run(n);
            std::vector<plane_data> got;
            for (int c = 0; c < n->elnum; c++)
                got.push_back(r.plane(n, c));
            if (workers == 1)
                first = got;
            else
                EXPECT_EQ(got, first) << name << " with " << workers << " workers";
        }
    }
    use_workers(1);
}

}  // namespace
