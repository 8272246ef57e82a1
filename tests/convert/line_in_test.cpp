/*
 * Tests get_fix_line_from_raster, which reads one row of a host raster into up to four int32
 * fixed-point lines where 4096 stands for 1.0, and the ptype tables of names, channel counts and
 * no-alpha twins. The cases cover exact decoding per sample type, channel order of each layout,
 * premultiplied and table-mapped input, clipping of the row to the layer, one-time messages for
 * missing conversions, and agreement between the block path and the plain walk. Each LineIn test
 * resets the conversion state with the block path on and gets its own current instance, whose
 * premultiply_input switch some tests set.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "convert/convert_state.h"
#include "convert/line_in.h"
#include "convert/ptype.h"
#include "convert_test_support.h"
#include "runtime/wide_vectors.h"
#include "host/globals.h"
#include "support/host_buffer.h"

namespace {

struct lines4 {
    // Four lines of n samples, prefilled with -777 by default so samples the reader skipped stay
    // recognisable.
    std::vector<int32_t> v[4];
    // The line pointers handed to the reader; they stay valid because the vectors are never
    // resized afterwards.
    int32_t *p[4];
    explicit lines4(int n, int32_t fill = -777) {
        for (int c = 0; c < 4; ++c) {
            v[c].assign(n, fill);
            p[c] = v[c].data();
        }
    }
};

class LineIn : public ::testing::Test {
protected:
    void SetUp() override { reset_for_test(true); }
    // A zeroed Globals installed for each test; instance-> reaches premultiply_input.
    current_instance instance;
};

TEST(PtypeTables, NamesChannelCountsAndTwins) {
    char buf[PTYPE_NAME_BUFFER];
    EXPECT_STREQ(ptype_name(0, buf), "   ?");
    EXPECT_STREQ(ptype_name(4, buf), "rgba8");
    EXPECT_STREQ(ptype_name(13, buf), "rgbaf");
    EXPECT_STREQ(ptype_name(20, buf), "laf");
    EXPECT_STREQ(ptype_name(21, buf), "rgb10");
    EXPECT_STREQ(ptype_name(22, buf), "16??");
    EXPECT_STREQ(ptype_name(-1, buf), "ffffffff??");
    EXPECT_EQ(ptype_channel_count(PTYPE_LA8), 4);
    EXPECT_EQ(ptype_channel_count(PTYPE_RGB10), 3);
    // An unknown type such as 99 has no channels.
    EXPECT_EQ(ptype_channel_count(99), 0);
    EXPECT_EQ(ptype_no_alpha_twin(PTYPE_RGBA8), PTYPE_RGB8);
    EXPECT_EQ(ptype_no_alpha_twin(PTYPE_RGBA16), PTYPE_RGB16);
    EXPECT_EQ(ptype_no_alpha_twin(PTYPE_RGBAF), PTYPE_RGBF);
    EXPECT_EQ(ptype_no_alpha_twin(PTYPE_BGRA8), PTYPE_BGR8);
    // A bgra16 layer read without alpha keeps a type that has converters.
    EXPECT_EQ(ptype_no_alpha_twin(PTYPE_BGRA16), PTYPE_BGRA16);
}

// Host sample -> fix value, for the colour and alpha slots of every type.
TEST_F(LineIn, ExactDecodingPerType) {
    struct row { int ptype; double sample; int32_t fix; };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // 8-bit v decodes to (v << 4) | (v >> 4), e.g. 128 to 2056 and 100 to 1606; rgba16 shifts
    // right by 3 (32768 to 4096), bgra16 by 4 (65535 to 4095); floats scale by 4096, saturate at
    // the int32 ends and read NaN as 0.
    const row rows[] = {
        {PTYPE_RGBA8, 0, 0}, {PTYPE_RGBA8, 1, 16}, {PTYPE_RGBA8, 15, 240}, {PTYPE_RGBA8, 16, 257},
        {PTYPE_RGBA8, 128, 2056}, {PTYPE_RGBA8, 255, 4095}, {PTYPE_BGRA8, 255, 4095},
        {PTYPE_BGRA8, 100, 1606}, {PTYPE_RGB8, 255, 4095}, {PTYPE_BGR8, 128, 2056},
        {PTYPE_RGBA16, 32768, 4096}, {PTYPE_RGBA16, 16384, 2048}, {PTYPE_RGBA16, 7, 0},
        {PTYPE_RGBA16, 65535, 8191}, {PTYPE_RGB16, 32768, 4096},
        {PTYPE_BGRA16, 65535, 4095}, {PTYPE_BGRA16, 32768, 2048}, {PTYPE_BGRA16, 15, 0},
        {PTYPE_RGBAF, 1.5, 6144}, {PTYPE_RGBAF, -0.25, -1024}, {PTYPE_RGBAF, 1.0 / 4096, 1},
        {PTYPE_RGBF, 0.5, 2048}, {PTYPE_RGBAF, 1e20, INT32_MAX}, {PTYPE_RGBAF, -1e20, INT32_MIN},
        {PTYPE_RGBAF, nan, 0},
    };
    for (const row &r : rows) {
        host_buffer buf(r.ptype, 1, 1);
        bool alpha = type_info(r.ptype).a >= 0;
        // Every slot is set, alpha included when the type has one, so the colour lines and the
        // alpha line share one expected value.
        for (int c = 0; c < (alpha ? 4 : 3); ++c) buf.set_channel(0, 0, c, r.sample);
        lines4 l(1);
        get_fix_line_from_raster(buf.bytes.data(), &buf.raster, 0, 0, 0, l.p, 4);
        for (int c = 0; c < 3; ++c) EXPECT_EQ(l.v[c][0], r.fix) << type_info(r.ptype).name << " " << r.sample;
        // A type without alpha reads as opaque, 4096.
        EXPECT_EQ(l.v[3][0], alpha ? r.fix : 4096) << type_info(r.ptype).name;
        if (alpha) {
            lines4 a(1);
            get_fix_line_from_raster(buf.bytes.data(), &buf.raster, 0, 0, 0, a.p, 1);
            EXPECT_EQ(a.v[0][0], r.fix);
        }
    }
}

TEST_F(LineIn, ChannelOrderOfEveryLayout) {
    for (const test_type &t : converted_types()) {
        host_buffer buf(t.ptype, 1, 1);
        double v[4] = {1, 2, 3, 4};
        // The values 1 to 4 are scaled per sample size (divided by 8 for float, times 256 for
        // 16-bit) so they decode to distinct, increasing values.
        if (t.sample == SF)
            for (double &x : v) x /= 8;
        if (t.sample == S16)
            for (double &x : v) x *= 256;
        for (int c = 0; c < 4; ++c)
            if (c < 3 || t.a >= 0) buf.set_channel(0, 0, c, v[c]);
        // A type without alpha gets a non-zero value in its unused slot, index 3 for bgr8 and 0
        // otherwise.
        if (t.a < 0) buf.set(0, 0, t.ptype == PTYPE_BGR8 ? 3 : 0, t.sample == SF ? 0.75 : 99);
        lines4 l(1);
        get_fix_line_from_raster(buf.bytes.data(), &buf.raster, 0, 0, 0, l.p, 4);
        EXPECT_LT(l.v[0][0], l.v[1][0]) << t.name;
        EXPECT_LT(l.v[1][0], l.v[2][0]) << t.name;
        if (t.a >= 0) EXPECT_LT(l.v[2][0], l.v[3][0]) << t.name;
        else EXPECT_EQ(l.v[3][0], 4096) << t.name;  // the ignored slot is never read
    }
}

TEST_F(LineIn, PremultiplyAndLookupVariants) {
    host_buffer buf(PTYPE_RGBA8, 1, 1);
    // Raw slots in memory order: slot 0 holds alpha, then red, green, blue, as the expected lines
    // show.
    buf.set(0, 0, 0, 128);  // alpha
    buf.set(0, 0, 1, 255);
    buf.set(0, 0, 2, 100);
    buf.set(0, 0, 3, 0);
    lines4 l(1);
    get_fix_line_from_raster(buf.bytes.data(), &buf.raster, 0, 0, 0, l.p, 4);
    EXPECT_EQ((std::vector<int32_t>{l.v[0][0], l.v[1][0], l.v[2][0], l.v[3][0]}),
              (std::vector<int32_t>{4095, 1606, 0, 2056}));
    instance->premultiply_input = 1;
    // Premultiplying multiplies colour by alpha and shifts right by 12: 4095 * 2056 >> 12 = 2055
    // and 1606 * 2056 >> 12 = 806.
    get_fix_line_from_raster(buf.bytes.data(), &buf.raster, 0, 0, 0, l.p, 4);
    EXPECT_EQ((std::vector<int32_t>{l.v[0][0], l.v[1][0], l.v[2][0], l.v[3][0]}),
              (std::vector<int32_t>{2055, 806, 0, 2056}));
    // Three elements are premultiplied the same way.
    get_fix_line_from_raster(buf.bytes.data(), &buf.raster, 0, 0, 0, l.p, 3);
    EXPECT_EQ(l.v[0][0], 2055);

    // Input tables: colour through them (then premultiplied), alpha never.
    conv.luts.input_lut_enabled = 1;
    conv.luts.input_lut_table8.assign(256, 0);
    conv.luts.input_lut_table12.assign(4096, 0);
    // The 8-bit table is indexed by the raw byte: 255 maps to 15 and 100 to 2495, each then
    // premultiplied by the untouched alpha 2056.
    for (int i = 0; i < 256; ++i) conv.luts.input_lut_table8[i] = 4095 - 16 * i;
    for (int i = 0; i < 4096; ++i) conv.luts.input_lut_table12[i] = 10000 + i;
    get_fix_line_from_raster(buf.bytes.data(), &buf.raster, 0, 0, 0, l.p, 4);
    EXPECT_EQ(l.v[0][0], ((4095 - 16 * 255) * 2056) >> 12);
    EXPECT_EQ(l.v[1][0], ((4095 - 1600) * 2056) >> 12);
    EXPECT_EQ(l.v[3][0], 2056);

    // rgba16 with both switches: alpha 16384 is 2048 whatever the table holds; a full-scale or
    // larger sample reads the table's last entry.
    host_buffer w(PTYPE_RGBA16, 1, 1);
    w.set(0, 0, 0, 16384);
    w.set(0, 0, 1, 65535);
    w.set(0, 0, 2, 32768);
    w.set(0, 0, 3, 8);
    // 16-bit indexes the 12-bit table by v >> 3: 32768 and 65535 both reach the last entry 14095,
    // 8 reads entry 1 (10001), and each is premultiplied by 2048.
    get_fix_line_from_raster(w.bytes.data(), &w.raster, 0, 0, 0, l.p, 4);
    EXPECT_EQ(l.v[3][0], 2048);
    EXPECT_EQ(l.v[0][0], (14095 * 2048) >> 12);
    EXPECT_EQ(l.v[1][0], (14095 * 2048) >> 12);
    EXPECT_EQ(l.v[2][0], (10001 * 2048) >> 12);

    // Float samples: clamped to 0..1 for the index; 1.0 and above read the last entry.
    instance->premultiply_input = 0;
    host_buffer f(PTYPE_RGBAF, 1, 1);
    f.set(0, 0, 1, -0.25);
    f.set(0, 0, 2, 1.5);
    f.set(0, 0, 3, std::numeric_limits<float>::quiet_NaN());
    f.set(0, 0, 0, 0.5);
    // With premultiplying off: -0.25 and NaN clamp to index 0 (10000), 1.5 reads the last entry
    // (14095), and alpha 0.5 bypasses the table as 2048.
    get_fix_line_from_raster(f.bytes.data(), &f.raster, 0, 0, 0, l.p, 4);
    EXPECT_EQ(l.v[0][0], 10000);
    EXPECT_EQ(l.v[1][0], 14095);
    EXPECT_EQ(l.v[2][0], 10000);
    EXPECT_EQ(l.v[3][0], 2048);
}

TEST_F(LineIn, ClippingPaddingAndMissingRows) {
    host_buffer buf(PTYPE_RGBA8, 3, 2, 15, 4);
    for (int x = 15; x < 18; ++x) buf.set_channel(x, 4, 0, 10 * (x - 14));
    int before = -1, inside = -1, after = -1;
    std::ptrdiff_t first = 0, pad = 0;
    // The 3 x 2 layer starts at column 15, so the span 10 to 19 splits into 5 columns before, 3
    // inside and 2 after; first and pad are not checked here.
    clip_raster_row(&buf.raster, 10, 19, 4, &before, &inside, &after, &first, &pad);
    EXPECT_EQ(before, 5);
    EXPECT_EQ(inside, 3);
    EXPECT_EQ(after, 2);
    lines4 l(10);
    get_fix_line_from_raster(buf.bytes.data(), &buf.raster, 10, 19, 4, l.p, 4);
    for (int i = 0; i < 10; ++i) {
        // Inside columns decode 10, 20 and 30 by the 8-bit rule; outside columns are zero in every
        // line, alpha included.
        int32_t want = i >= 5 && i < 8 ? ((10 * (i - 4)) << 4 | (10 * (i - 4)) >> 4) : 0;
        EXPECT_EQ(l.v[0][i], want) << i;
        if (i < 5 || i >= 8) {
            EXPECT_EQ(l.v[3][i], 0);
        }
    }
    message_recorder log;
    // Rows 3 and 6 lie outside the layer's rows 4 and 5 and read as all zero.
    for (int y : {3, 6}) {
        lines4 m(10);
        get_fix_line_from_raster(buf.bytes.data(), &buf.raster, 10, 19, y, m.p, 4);
        for (int c = 0; c < 4; ++c)
            for (int i = 0; i < 10; ++i) EXPECT_EQ(m.v[c][i], 0);
    }
    lines4 m(10);
    // A null data pointer also reads zeros, and none of these cases logs a message.
    get_fix_line_from_raster(nullptr, &buf.raster, 10, 19, 4, m.p, 4);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(m.v[0][i], 0);
    EXPECT_TRUE(log.texts().empty());

    // Row padding of 2 samples on a 16-bit buffer moves each row 4 bytes on.
    host_buffer w(PTYPE_RGBA16, 2, 3, 0, 0, 2);
    // Two padding samples of 2 bytes each add 4 bytes to the 2 x 8 bytes of pixels; the values 8,
    // 16, 24 decode to 1, 2, 3 by the right shift of 3.
    EXPECT_EQ(w.row_bytes(), 2 * 8 + 4u);
    for (int y = 0; y < 3; ++y) w.set_channel(1, y, 0, 8 * (y + 1));
    for (int y = 0; y < 3; ++y) {
        lines4 k(1);
        get_fix_line_from_raster(w.bytes.data(), &w.raster, 1, 1, y, k.p, 3);
        EXPECT_EQ(k.v[0][0], y + 1);
    }
}

TEST_F(LineIn, GapsAreReportedOncePerPassAndLeaveLinesAlone) {
    message_recorder log;
    host_buffer rgb(PTYPE_RGB8, 4, 1);
    lines4 l(4);
    // Five reads of rgb8 with one element (no alpha to read) give one message and leave the line
    // at -777.
    for (int row = 0; row < 5; ++row) get_fix_line_from_raster(rgb.bytes.data(), &rgb.raster, 0, 3, 0, l.p, 1);
    EXPECT_EQ(log.count_containing("No native->fix line conv for rgb8 to 1"), 1);
    EXPECT_EQ(l.v[0][0], -777);

    // A 2-wide layer at column 1 leaves columns 0 and 3 outside; two elements have no converter.
    host_buffer rgba(PTYPE_RGBA8, 2, 1, 1, 0);
    lines4 k(4);
    get_fix_line_from_raster(rgba.bytes.data(), &rgba.raster, 0, 3, 0, k.p, 2);
    EXPECT_EQ(log.count_containing("No native->fix line conv for rgba8 to 2"), 1);
    EXPECT_EQ(k.v[0][0], 0);      // outside columns are still cleared
    EXPECT_EQ(k.v[1][3], 0);
    EXPECT_EQ(k.v[0][1], -777);   // inside ones are not converted

    host_buffer a16(PTYPE_RGBA16, 1, 1);
    // The type is relabelled a16, which has no converter; two calls give one message, and after
    // reset_conversion_gap_reports a third call reports again.
    a16.raster.ptype = PTYPE_A16;
    get_fix_line_from_raster(a16.bytes.data(), &a16.raster, 0, 0, 0, k.p, 4);
    get_fix_line_from_raster(a16.bytes.data(), &a16.raster, 0, 0, 0, k.p, 4);
    EXPECT_EQ(log.count_containing("No native->fix line conv for ptype 6 = a16"), 1);

    reset_conversion_gap_reports();
    get_fix_line_from_raster(a16.bytes.data(), &a16.raster, 0, 0, 0, k.p, 4);
    EXPECT_EQ(log.count_containing("No native->fix line conv for ptype 6 = a16"), 2);
}

// Random pixels of every type, element count and variant over odd widths: the 16-pixel block
// path (its 256-bit and baseline variants) and the plain walk give the same lines.
TEST_F(LineIn, BlockPathEqualsScalarPath) {
    // A fixed seed keeps the run repeatable; table entries range from -400 to 4599, beyond the
    // usual 0 to 4095.
    std::mt19937 rng(7);
    conv.luts.input_lut_table8.resize(256);
    conv.luts.input_lut_table12.resize(4096);
    for (auto &v : conv.luts.input_lut_table8) v = (int32_t)(rng() % 5000) - 400;
    for (auto &v : conv.luts.input_lut_table12) v = (int32_t)(rng() % 5000) - 400;
    for (const test_type &t : converted_types()) {
        // Widths below, at and just past multiples of the 16-pixel block, plus odd larger ones,
        // exercise the tail handling.
        for (int width : {1, 7, 15, 16, 17, 33, 101}) {
            host_buffer buf(t.ptype, width, 1);
            for (int x = 0; x < width; ++x)
                for (int s = 0; s < 4; ++s)
                    buf.set(x, 0, s, t.sample == SF ? ((int)(rng() % 4000) - 1000) / 1000.0
                                                    : (double)(rng() % (t.sample == S8 ? 256 : 65536)));
            if (t.sample == SF) {
                // Pixel 0, and pixel 5 in reverse order, get NaN, both saturating extremes and
                // 524288, whose product with 4096 is 2^31, one past the int32 maximum.
                const double special[4] = {std::nan(""), 1e20, -1e20, 524288.0};  // 524288 * 4096 = 2^31
                for (int s = 0; s < 4; ++s) buf.set(0, 0, s, special[s]);
                if (width > 5)
                    for (int s = 0; s < 4; ++s) buf.set(5, 0, s, special[3 - s]);
            }
            // Bit 0 of variant turns the input tables on, bit 1 turns premultiplying on.
            for (int variant = 0; variant < 4; ++variant) {
                conv.luts.input_lut_enabled = variant & 1;
                instance->premultiply_input = variant >> 1;
                for (int elnum : {1, 3, 4}) {
                    // One element means alpha alone, so types without alpha are skipped.
                    if (elnum == 1 && t.a < 0) continue;
                    lines4 a(width), b(width), w(width);
                    // Line a comes from the block path with wide vectors, w from the block path
                    // with the baseline variant, and b from the plain walk; wide vectors are
                    // switched back on before b is read.
                    conv.sse = 1;
                    get_fix_line_from_raster(buf.bytes.data(), &buf.raster, 0, width - 1, 0, a.p, elnum);
                    set_wide_vectors(false);
                    get_fix_line_from_raster(buf.bytes.data(), &buf.raster, 0, width - 1, 0, w.p, elnum);
                    set_wide_vectors(true);
                    conv.sse = 0;
                    get_fix_line_from_raster(buf.bytes.data(), &buf.raster, 0, width - 1, 0, b.p, elnum);
                    for (int c = 0; c < 4; ++c) {
                        ASSERT_EQ(a.v[c], b.v[c]) << t.name << " w" << width << " v" << variant << " e" << elnum;
                        ASSERT_EQ(w.v[c], b.v[c]) << t.name << " w" << width << " v" << variant << " e" << elnum;
                    }
                }
            }
        }
    }
}

}  // namespace

namespace {

// A bgra16 layer read without its alpha (alpha kind 1) keeps its type and reads as opaque.
TEST_F(LineIn, BgraLayerWithoutAlphaReadsOpaque) {
    host_buffer buf(PTYPE_BGRA16, 1, 1);
    // Alpha kind 1 ignores the stored alpha: slots 16, 32, 48 decode by the shift of 4 to blue 1,
    // green 2, red 3, and alpha reads 4096.
    buf.raster.alpha_kind = 1;
    for (int s = 0; s < 4; ++s) buf.set(0, 0, s, 16 * (s + 1));
    // Both the plain walk and the block path must agree on this layout.
    for (int block : {0, 1}) {
        conv.sse = block;
        lines4 l(1);
        get_fix_line_from_raster(buf.bytes.data(), &buf.raster, 0, 0, 0, l.p, 4);
        EXPECT_EQ((std::vector<int32_t>{l.v[0][0], l.v[1][0], l.v[2][0], l.v[3][0]}),
                  (std::vector<int32_t>{3, 2, 1, 4096}));
    }
    message_recorder log;
    lines4 a(1);
    // Reading alpha alone from a layer whose alpha is ignored has no converter and is reported
    // once.
    get_fix_line_from_raster(buf.bytes.data(), &buf.raster, 0, 0, 0, a.p, 1);
    EXPECT_EQ(log.count_containing("No native->fix line conv for bgra16 to 1"), 1);
}

}  // namespace
