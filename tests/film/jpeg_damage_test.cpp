// jpeg_damage: the plain round trip against libjpeg itself, block reduction, and seeded damage
// that is the same with any worker count.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "support/eval_rig.h"
#include "support/jpeg_reference.h"
#include "nodes/film/jpeg_damage.h"
#include "support/image_rig.h"

namespace {

// A smooth colour field with some detail, on the 8-bit grid the node packs to.
std::vector<plane_data> test_image(int W, int H)
{
    std::vector<plane_data> p;
    for (int c = 0; c < 3; c++)
        p.push_back(make_plane(W, H, [&](int x, int y) {
            // Multiplying by 16 keeps every sample a multiple of 16, so the tests' `>> 4` gets v
            // back exactly. For example, x = 1, y = 0, c = 0 gives v = 7 and a sample of 112. The
            // chequer term adds 40 * c on alternate 4 x 3 cells, so channel 0 never gets it.
            const int v = (x * 7 + y * 3 * (c + 1) + ((x / 4 + y / 3) % 2) * 40 * c) % 256;
            return v * 16;
        }));
    return p;
}

struct damage_args {
    int32_t quality = 2867;              // 0.7
    int32_t rate = 0, density = 0, amp = 0, coherence = 2048, seed = 1;
    int32_t res_x = 4096, res_y = 4096;
};

node *damage_node(image_rig &rig, node *image, const damage_args &a)
{
    // Arguments go in the node's input order. The three- and two-element constants are fixed at
    // 4096 in every test here, so only the fields of damage_args vary.
    return rig.call("jpeg_damage", {image, rig.constant(1, a.quality), rig.constant(3, 4096, 4096, 4096),
                                    rig.constant(2, 4096, 4096), rig.constant(2, 4096, 4096), rig.constant(1, a.rate),
                                    rig.constant(1, a.density), rig.constant(1, a.amp), rig.constant(1, a.coherence),
                                    rig.constant(1, a.seed), rig.constant(2, a.res_x, a.res_y)});
}

// libjpeg's own compress and decompress of interleaved RGB, with the node's settings.
std::vector<uint8_t> libjpeg_round_trip(const std::vector<uint8_t> &rgb, int W, int H, int quality)
{
    std::vector<uint8_t> out((size_t)W * H * 3);
    ::libjpeg_round_trip(rgb.data(), W, H, quality < 50 ? 5000 / quality : 200 - 2 * quality, out.data());
    return out;
}

TEST(JpegDamage, WithoutDamageItIsAPlainLibjpegRoundTrip)
{
    // Fixed-point inputs of the node, where 4096 stands for 1.0: quality 2867 is about 0.7,
    // coherence 2048 is 0.5, and a resolution of 4096 is a factor of 1.
    const int W = 24, H = 16;   // fewer than 17 rows: one piece
    for (int32_t quality : {0, 2867, 4096}) {
        image_rig rig(W, H);
        const auto src = test_image(W, H);
        damage_args a;
        a.quality = quality;
        a.rate = 4096;
        a.amp = 4096;   // density 0: no damage
        node *n = damage_node(rig, rig.image(src), a);
        rig.run(n);
        std::vector<uint8_t> rgb((size_t)W * H * 3);
        for (int i = 0; i < W * H; i++)
            for (int c = 0; c < 3; c++)
                rgb[(size_t)i * 3 + c] = (uint8_t)(src[c][i] >> 4);
        // The node's qualities 0, 2867 and 4096 (0, 0.7 and 1.0 of 4096) become libjpeg qualities
        // 1, 70 and 100.
        const int q = quality == 0 ? 1 : quality == 4096 ? 100 : 70;
        const auto want = libjpeg_round_trip(rgb, W, H, q);
        for (int c = 0; c < 3; c++)
            for (int i = 0; i < W * H; i++)
                ASSERT_EQ(n->node_images[c][i], want[(size_t)i * 3 + c] * 16) << "quality " << quality << " c " << c;
    }
}

// libjpeg's failures come back as a failed result with libjpeg's own text, never an exit.
TEST(JpegDamage, ABrokenStreamFailsWithLibjpegsMessage)
{
    const int W = 16, H = 8;
    std::vector<uint8_t> rgb((size_t)W * H * 3, 90), rows(rgb.size());
    uint8_t *good = nullptr;
    size_t size = 0;
    ASSERT_TRUE(jpeg_compress_to_memory(rgb.data(), W, H, 70, &good, &size).ok);
    const std::vector<uint8_t> whole(good, good + size);
    std::free(good);
    const std::vector<uint8_t> garbage = {0xff, 0xd8, 'n', 'o', ' ', 'j', 'p', 'e', 'g'};
    // Two broken inputs: the first 20 bytes of a valid stream, cut off inside its headers, and a
    // start-of-image marker followed by text.
    for (const auto &data : {std::vector<uint8_t>(whole.begin(), whole.begin() + 20), garbage}) {
        const jpeg_result r = jpeg_decompress_from_memory(rows.data(), W, H, data.data(), data.size(), {}, 0);
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.out_of_memory);
        // A non-empty message shows that libjpeg's own text reached the result.
        EXPECT_NE(r.message[0], 0) << data.size() << " bytes";
    }
}

TEST(JpegDamage, BlocksFollowTheResolutionFactorAndTheRenderScale)
{
    image_rig rig(16, 12);
    // With a resolution factor of 4 and a render scale of 0.5, the check below expects each
    // aligned 2 x 2 cell to hold one value. Every pixel is compared with the top-left pixel of its
    // cell (x & ~1, y & ~1).
    render_env.info.downsample_x = render_env.info.downsample_y = 0.5;
    damage_args a;
    a.res_x = a.res_y = 4 * 4096;
    node *n = damage_node(rig, rig.image(test_image(16, 12)), a);
    rig.run(n);
    for (int c = 0; c < 3; c++)
        for (int y = 0; y < 12; y++)
            for (int x = 0; x < 16; x++)
                ASSERT_EQ(rig.at(n, c, x, y), rig.at(n, c, x & ~1, y & ~1)) << x << "," << y;
}

TEST(JpegDamage, SeededDamageIsTheSameWithAnyWorkerCount)
{
    const int W = 64, H = 41;   // three pieces of reduced rows
    damage_args a;
    a.rate = 3 * 4096;
    // In 4096ths: rate 3 errors per block, density about 0.3 and amplitude about 0.1.
    a.density = 1229;
    a.amp = 410;
    a.seed = 7;
    std::vector<plane_data> first, plain;
    for (int workers : {1, 3, 8}) {
        use_workers(workers);
        image_rig rig(W, H);
        node *n = damage_node(rig, rig.image(test_image(W, H)), a);
        rig.run(n);
        // Only the first pass, with one worker, also renders the references: the undamaged frame
        // (amp 0) and the frame with seed 8. Later worker counts are compared with it alone.
        if (first.empty()) {
            for (int c = 0; c < 3; c++)
                first.push_back(rig.plane(n, c));
            damage_args off = a;
            off.amp = 0;
            node *p = damage_node(rig, rig.image(test_image(W, H)), off);
            rig.run(p);
            for (int c = 0; c < 3; c++)
                plain.push_back(rig.plane(p, c));
            damage_args other = a;
            other.seed = 8;
            node *o = damage_node(rig, rig.image(test_image(W, H)), other);
            rig.run(o);
            // A different seed has to give different damage, or the equality across worker counts
            // would prove nothing.
            EXPECT_NE(rig.plane(o, 0), first[0]);
        } else {
            for (int c = 0; c < 3; c++)
                EXPECT_EQ(rig.plane(n, c), first[(size_t)c]) << workers << " workers";
        }
    }
    // Puts the worker count back to one so that later tests do not inherit eight.
    use_workers(1);
    EXPECT_NE(first, plain);   // the damage shows
}

// At most one error per coefficient of a block: a huge rate costs what 64 errors cost, its count
// converted without overflow, and the frame is that of rate 64 (the same draws).
TEST(JpegDamage, ErrorsPerBlockStopAtTheBlocksCoefficients)
{
    struct count_case {
        float rate, u;
        int errors;
    } cases[] = {{3.5f, 0.2f, 4}, {3.5f, 0.7f, 3}, {64, 0.1f, 64}, {64.5f, 0.1f, 64}, {524287, 0.9f, 64},
                 {2.7e11f, 0.5f, 64}, {3e38f, 0.5f, 64}, {-2, 0.5f, 0}};
    // The table's expectations: the whole part of the rate is always drawn, and the fractional
    // part adds one error when u is below it (3.5 gives 4 at u 0.2 and 3 at u 0.7). Any rate from
    // 64 up, including 3e38, gives 64, and a negative rate gives 0.
    for (const count_case &c : cases)
        EXPECT_EQ(jpeg_block_error_count(c.rate, c.u), c.errors) << c.rate << " " << c.u;

    const int W = 48, H = 40;
    damage_args a;
    a.density = 2048;
    a.amp = 410;
    a.seed = 5;
    std::vector<plane_data> frames[2];
    for (int k = 0; k < 2; k++) {
        // 524287 * 4096 = 2147479552, which still fits in int32. Both rates reach the 64-error
        // cap, so the frames must match.
        a.rate = k == 0 ? 64 * 4096 : 524287 * 4096;
        image_rig rig(W, H);
        node *n = damage_node(rig, rig.image(test_image(W, H)), a);
        rig.run(n);
        for (int c = 0; c < 3; c++)
            frames[k].push_back(rig.plane(n, c));
    }
    EXPECT_EQ(frames[0], frames[1]);
}

}  // namespace
