/*
 * Tests the alpha-only copy between host pixel types. alpha_copy_func moves each pixel's alpha
 * slot from one type to another, rescaling between 8-bit, the two 16-bit scales and float.
 * copy_alpha_to_dest_row fills one destination row from a source layer and writes the layer's
 * alpha level in columns the layer does not cover. The tests check scale ends, exact rounding,
 * clamping of out-of-range floats, and the single message logged for a type or pair that has no
 * converter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "convert/alpha_copy.h"
#include "convert/convert_state.h"
#include "convert_test_support.h"
#include "support/host_buffer.h"

namespace {

// The five alpha-carrying types, used as both source and destination, so the pair loop covers 5 x
// 5 = 25 combinations.
const int alpha_types[] = {PTYPE_RGBAF, PTYPE_BGRA16, PTYPE_RGBA16, PTYPE_BGRA8, PTYPE_RGBA8};

class AlphaCopy : public ::testing::Test {
protected:
    // Every test starts from a fresh conversion state with the block path on (conv.sse = 1).
    void SetUp() override { reset_for_test(true); }
};

// Full, zero and half alpha between all 25 pairs; only the alpha slot changes.
TEST_F(AlphaCopy, EveryPairKeepsScaleEnds) {
    for (int sp : alpha_types) {
        for (int dp : alpha_types) {
            const test_type &st = type_info(sp), &dt = type_info(dp);
            host_buffer src(sp, 3, 1), dst(dp, 3, 1);
            src.set_channel(0, 0, 3, st.full);
            src.set_channel(1, 0, 3, 0);
            // Half scale per type: 0.5 for float, 128 for 8-bit (255 has no whole half), otherwise
            // half of full, e.g. 16384 for the 32768 scale.
            src.set_channel(2, 0, 3, st.sample == SF ? 0.5 : st.full == 255 ? 128 : st.full / 2);
            for (int x = 0; x < 3; ++x)
                for (int c = 0; c < 3; ++c) dst.set_channel(x, 0, c, dt.sample == SF ? 0.25 : 7);
            alpha_copy_func(dst.bytes.data(), dp, src.bytes.data(), sp, 3);
            EXPECT_EQ(dst.channel(0, 0, 3), dt.full) << st.name << "->" << dt.name;
            EXPECT_EQ(dst.channel(1, 0, 3), 0) << st.name << "->" << dt.name;
            // The 0.004 tolerance absorbs the odd 8-bit full scale, e.g. 128 / 255 = 0.502.
            double half = dst.channel(2, 0, 3) / dt.full;
            EXPECT_NEAR(half, 0.5, 0.004) << st.name << "->" << dt.name;
            for (int x = 0; x < 3; ++x)
                for (int c = 0; c < 3; ++c)
                    EXPECT_EQ(dst.channel(x, 0, c), dt.sample == SF ? 0.25 : 7) << st.name << "->" << dt.name;
        }
    }
}

TEST_F(AlphaCopy, ExactValuesAndClamps) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct row { int sp; double a; int dp; double want; };
    // Each row gives source type, stored alpha, destination type and expected stored alpha; rgba16
    // has a full scale of 32768 and bgra16 one of 65535, so float 0.5 lands on 16384 and 32767
    // respectively.
    const row rows[] = {
        {PTYPE_RGBA8, 77, PTYPE_BGRA8, 77},         // same depth: the stored byte
        {PTYPE_RGBA16, 1234, PTYPE_RGBA16, 1234},
        {PTYPE_RGBAF, 0.5, PTYPE_RGBA16, 16384},
        {PTYPE_RGBAF, 0.5, PTYPE_BGRA16, 32767},     // bgra16 keeps its full 16-bit scale
        {PTYPE_RGBA16, 32768, PTYPE_BGRA16, 65535},
        {PTYPE_BGRA16, 65535, PTYPE_RGBA16, 32768},
        {PTYPE_BGRA16, 65535, PTYPE_RGBAF, 1.0},
        {PTYPE_RGBA16, 16384, PTYPE_RGBAF, 0.5},
        {PTYPE_RGBA8, 51, PTYPE_RGBAF, 51.0f / 255.0f},
        {PTYPE_RGBAF, 2.0, PTYPE_RGBA8, 255},        // out-of-range floats clamp, never wrap
        {PTYPE_RGBAF, 2.0, PTYPE_RGBA16, 32768},
        {PTYPE_RGBAF, -0.5, PTYPE_BGRA16, 0},
        {PTYPE_RGBAF, nan, PTYPE_RGBA8, 0},
        {PTYPE_RGBAF, 3.0, PTYPE_RGBAF, 3.0},        // float to float is not clamped
    };
    for (const row &r : rows) {
        // One-pixel buffers; only the alpha slot (channel 3) is set and read.
        host_buffer src(r.sp, 1, 1), dst(r.dp, 1, 1);
        src.set_channel(0, 0, 3, r.a);
        alpha_copy_func(dst.bytes.data(), r.dp, src.bytes.data(), r.sp, 1);
        EXPECT_FLOAT_EQ(dst.channel(0, 0, 3), r.want) << type_info(r.sp).name << " " << r.a << " -> "
                                                     << type_info(r.dp).name;
    }
}

TEST_F(AlphaCopy, RowSegmentsOverAndBesideTheLayer) {
    // A 3 x 2 source layer placed at column 12, row 5, so on row 5 it covers columns 12 to 14 of
    // the destination span 10 to 19.
    host_buffer src(PTYPE_RGBA8, 3, 2, 12, 5);
    src.raster.alpha_level = 0.5f;
    for (int x = 12; x < 15; ++x) src.set_channel(x, 5, 3, 10 * x);
    for (int dp : alpha_types) {
        const test_type &dt = type_info(dp);
        host_buffer dst(dp, 10, 1, 10, 5);
        dst.raster.alpha_level = 1.0f;
        copy_alpha_to_dest_row(dst.pixel(10, 5), 10, 19, 5, &dst.raster, src.bytes.data(), &src.raster);
        // Level 0.5 in each destination scale, truncated: 0.5 float, 127 for 8-bit, 16384 for the
        // 32768 scale, 32767 for the 65535 scale.
        double level = dt.sample == SF ? 0.5 : dt.full == 255 ? 127 : dt.full == 32768 ? 16384 : 32767;
        for (int x = 10; x < 20; ++x) {
            double v = dst.channel(x, 5, 3);
            // Inside the layer the source byte 10 * x is rescaled, e.g. column 12 holds 120, which
            // reads as 120 / 255 of full.
            if (x >= 12 && x < 15) EXPECT_NEAR(v / dt.full, 10.0 * x / 255, 0.003) << dt.name << x;
            else EXPECT_EQ(v, level) << dt.name << " " << x;
        }
    }
    // A row outside the layer gets the level everywhere; full level is each type's full scale.
    src.raster.alpha_level = 1.0f;
    for (int dp : alpha_types) {
        // Row 9 lies below the layer's rows 5 and 6, so all four columns take the level, now 1.0,
        // which must be exactly full scale.
        host_buffer dst(dp, 4, 1, 0, 9);
        copy_alpha_to_dest_row(dst.pixel(0, 9), 0, 3, 9, &dst.raster, src.bytes.data(), &src.raster);
        for (int x = 0; x < 4; ++x) EXPECT_EQ(dst.channel(x, 9, 3), type_info(dp).full) << type_info(dp).name;
    }
    message_recorder log;
    // rgb8 has no alpha slot: the destination bytes stay zero and one message names the type.
    host_buffer rgb(PTYPE_RGB8, 10, 1, 10, 5);
    copy_alpha_to_dest_row(rgb.pixel(10, 5), 10, 19, 5, &rgb.raster, src.bytes.data(), &src.raster);
    for (uint8_t b : rgb.bytes) EXPECT_EQ(b, 0);
    EXPECT_EQ(log.count_containing("No alpha-copy func defined for dest type rgb8"), 1);
    host_buffer dst(PTYPE_RGBA8, 10, 1, 10, 5);
    // An end column before the start column writes no bytes.
    copy_alpha_to_dest_row(dst.pixel(10, 5), 12, 11, 5, &dst.raster, src.bytes.data(), &src.raster);
    for (uint8_t b : dst.bytes) EXPECT_EQ(b, 0);
    host_buffer rgbsrc(PTYPE_RGB16, 1, 1);
    // An rgb16 source has no alpha, so the pair is refused and reported by both type names.
    alpha_copy_func(dst.bytes.data(), PTYPE_RGBA8, rgbsrc.bytes.data(), PTYPE_RGB16, 1);
    EXPECT_EQ(log.count_containing("No alpha-copy func defined for ptype rgb16 to rgba8"), 1);
}

}  // namespace
