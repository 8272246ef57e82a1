/*
 * Checks source_converter_band, which reads a host layer into int16 planes laid out by the
 * temporary raster: per-type sample scaling, premultiplied and table-driven variants, messages for
 * unsupported types and plane counts, margins around smaller and larger layers, agreement of code
 * paths and worker counts, and fill_shorts. The fixture's job copies the plane raster into
 * conv.temp_raster_info and builds src_job from the layer's origin pixel and the plane pointers,
 * so it has to run before each conversion. Tests then convert band 0 of 1 inline or go through the
 * pool with run_source_converter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "convert/convert_state.h"
#include "convert/plane_in.h"
#include "convert_test_support.h"
#include "host/globals.h"
#include "support/host_buffer.h"
#include "runtime/fork.h"

namespace {

class PlaneIn : public ::testing::Test {
protected:
    void SetUp() override { reset_for_test(true); }

    void job(host_buffer &src, plane_set &p, int vlen, int use_lut = 0) {
        conv.temp_raster_info = p.raster;
        // src_job keeps pointers to src.raster, its pixels and the planes, so both buffers must
        // outlive the conversions that use it.
        src_job = {&src.raster, src.pixel(src.raster.x_origin, src.raster.y_origin), p.ptr, vlen, use_lut};
    }
    std::vector<int16_t> pixel(plane_set &p, int x, int y, int vlen) {
        std::vector<int16_t> v;
        for (int c = 0; c < vlen; ++c) v.push_back(p.at(c, x, y));
        return v;
    }
    source_conv_job src_job{};
    current_instance instance;
};

TEST_F(PlaneIn, SamplesOfEveryTypeAndVariant) {
    // rgba8 keeps alpha in slot 0, so slots 1..3 are red, green and blue. 8-bit samples widen to
    // 12 bits as (v << 4) | (v >> 4): 255 gives 4095 and 128 gives 2056.
    host_buffer b(PTYPE_RGBA8, 1, 1);
    b.set(0, 0, 0, 255);
    b.set(0, 0, 1, 255);
    b.set(0, 0, 2, 128);
    b.set(0, 0, 3, 0);
    plane_set p(1, 1);
    job(b, p, 4);
    source_converter_band(src_job, 0, 1);
    EXPECT_EQ(pixel(p, 0, 0, 4), (std::vector<int16_t>{4095, 2056, 0, 4095}));
    instance->premultiply_input = 1;
    source_converter_band(src_job, 0, 1);
    // Premultiplying by alpha 4095 of 4096 lowers 4095 to 4094 and 2056 to 2055.
    EXPECT_EQ(pixel(p, 0, 0, 4), (std::vector<int16_t>{4094, 2055, 0, 4095}));
    job(b, p, 1);
    source_converter_band(src_job, 0, 1);
    EXPECT_EQ(p.at(0, 0, 0), 4095);

    // rgba16 has full scale 32768, so samples come down by a factor of 8: 32768 gives 4096 and
    // 16384 gives 2048.
    host_buffer w(PTYPE_RGBA16, 1, 1);
    w.set(0, 0, 0, 32768);
    w.set(0, 0, 1, 16384);
    w.set(0, 0, 2, 0);
    w.set(0, 0, 3, 32768);
    job(w, p, 4);
    source_converter_band(src_job, 0, 1);  // premultiplied by 4096: unchanged
    EXPECT_EQ(pixel(p, 0, 0, 4), (std::vector<int16_t>{2048, 0, 4096, 4096}));
    instance->premultiply_input = 0;

    // bgra16 has full scale 65535, which maps to 4095 rather than 4096.
    host_buffer bw(PTYPE_BGRA16, 1, 1);
    for (int s = 0; s < 4; ++s) bw.set(0, 0, s, 65535);
    job(bw, p, 4);
    source_converter_band(src_job, 0, 1);
    EXPECT_EQ(pixel(p, 0, 0, 4), (std::vector<int16_t>{4095, 4095, 4095, 4095}));

    // Floats: bright values saturate instead of wrapping to -8.0.
    host_buffer f(PTYPE_RGBF, 4, 1);
    const double fv[4] = {0.5, -0.25, 8.0, -9.0};
    for (int x = 0; x < 4; ++x) f.set_channel(x, 0, 0, fv[x]);
    // Slot 0 is unused in rgbf, so this value never reaches a plane.
    f.set(0, 0, 0, 123.0);  // ignored slot
    plane_set q(4, 1);
    job(f, q, 4);
    source_converter_band(src_job, 0, 1);
    EXPECT_EQ(std::vector<int16_t>(q.data[0].begin(), q.data[0].end()), (std::vector<int16_t>{2048, -1024, 32767, -32768}));
    // rgbf has no alpha, so the alpha plane is the opaque 4096.
    EXPECT_EQ(q.data[3], std::vector<int16_t>(4, 4096));

    // Input tables for colour, clamped indexes for out-of-range samples.
    conv.luts.input_lut_table8.assign(256, 0);
    conv.luts.input_lut_table12.assign(4096, 0);
    // table8 is the identity and table12 adds 5000, so each result shows which table and which
    // index were used.
    for (int i = 0; i < 256; ++i) conv.luts.input_lut_table8[i] = i;
    for (int i = 0; i < 4096; ++i) conv.luts.input_lut_table12[i] = 5000 + i;
    // Red across the row is now 0.5, 1.5, 8.0 and -9.0; 1.5 and -9.0 index table12 clamped to 4095
    // and 0.
    f.set_channel(1, 0, 0, 1.5);
    job(f, q, 3, 1);
    source_converter_band(src_job, 0, 1);
    EXPECT_EQ(q.at(0, 0, 0), 5000 + 2048);
    EXPECT_EQ(q.at(0, 1, 0), 5000 + 4095);
    EXPECT_EQ(q.at(0, 3, 0), 5000);
    // rgba16 colour goes through table12 after scaling, with blue 4096 clamped to index 4095;
    // alpha 4096 bypasses the table.
    job(w, p, 4, 1);
    source_converter_band(src_job, 0, 1);
    EXPECT_EQ(pixel(p, 0, 0, 4), (std::vector<int16_t>{5000 + 2048, 5000, 5000 + 4095, 4096}));
    // 8-bit colour indexes table8 by its raw byte, giving 255, 128 and 0, while alpha still widens
    // to 4095.
    job(b, p, 4, 1);
    source_converter_band(src_job, 0, 1);
    EXPECT_EQ(pixel(p, 0, 0, 4), (std::vector<int16_t>{255, 128, 0, 4095}));

    // A bgra16 layer read without its alpha reads opaque.
    host_buffer nb(PTYPE_BGRA16, 1, 1);
    // With alpha_kind 1 the alpha slot is not read; 160 out of 65535 becomes 10.
    nb.raster.alpha_kind = 1;
    for (int s = 0; s < 4; ++s) nb.set(0, 0, s, 160);
    job(nb, p, 4);
    source_converter_band(src_job, 0, 1);
    EXPECT_EQ(pixel(p, 0, 0, 4), (std::vector<int16_t>{10, 10, 10, 4096}));

    // rgb8 and bgr8 read opaque whatever their ignored byte holds.
    for (int pt : {PTYPE_RGB8, PTYPE_BGR8}) {
        host_buffer r(pt, 1, 1);
        // Every slot, the ignored one included, holds 17, which widens to 273, before red is set
        // to 255.
        for (int s = 0; s < 4; ++s) r.set(0, 0, s, 17);
        r.set_channel(0, 0, 0, 255);
        job(r, p, 4);
        source_converter_band(src_job, 0, 1);
        EXPECT_EQ(pixel(p, 0, 0, 4), (std::vector<int16_t>{4095, 273, 273, 4096})) << pt;
    }
}

TEST_F(PlaneIn, GapsLeaveThePlanesAlone) {
    message_recorder log;
    plane_set p(2, 2, 0, 0, 99);
    host_buffer b(PTYPE_RGBA8, 2, 2);
    // vlen 2 is converted twice but is reported only once below.
    for (int v : {2, 2, 5}) {
        job(b, p, v);
        source_converter_band(src_job, 0, 1);
    }
    host_buffer r(PTYPE_RGB16, 2, 2);
    job(r, p, 1);
    source_converter_band(src_job, 0, 1);
    host_buffer a(PTYPE_RGBA16, 2, 2);
    // The converter reads ptype through the raster pointer, so relabelling the buffer changes the
    // type it sees.
    a.raster.ptype = PTYPE_A16;
    job(a, p, 4);
    source_converter_band(src_job, 0, 1);
    a.raster.ptype = 30;
    source_converter_band(src_job, 0, 1);
    EXPECT_EQ(log.count_containing("No source converter defined for rgba8 to vlen=2"), 1);
    EXPECT_EQ(log.count_containing("No source converter defined for rgba8 to vlen=5"), 1);
    EXPECT_EQ(log.count_containing("No source converter defined for rgb16 to vlen=1"), 1);
    EXPECT_EQ(log.count_containing("No source converter defined for a16"), 1);
    EXPECT_EQ(log.count_containing("No source converter defined for 1e??"), 1);
    // Every refused call leaves all four planes at their fill of 99.
    for (int c = 0; c < 4; ++c) EXPECT_EQ(p.data[c], std::vector<int16_t>(4, 99));
}

TEST_F(PlaneIn, MarginsAndClampedOffsets) {
    // A 3x2 layer at (2, 1) inside a 7x4 temporary raster at (0, 0); rows outside the layer
    // are not touched (the caller fills them), columns beside it become 0.
    host_buffer b(PTYPE_BGRA8, 3, 2, 2, 1, 1);
    for (int y = 1; y < 3; ++y)
        for (int x = 2; x < 5; ++x) b.set_channel(x, y, 0, 16 * (x + y));
    plane_set p(7, 4, 0, 0, 55);
    job(b, p, 3);
    source_converter_band(src_job, 0, 1);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 7; ++x) {
            // Inside the layer the value is the 8-to-12-bit widening: at (2, 1), 48 becomes 768 |
            // 3 = 771.
            int want = y == 0 || y == 3 ? 55 : x < 2 || x > 4 ? 0 : ((16 * (x + y)) << 4 | (16 * (x + y)) >> 4);
            EXPECT_EQ(p.at(0, x, y), want) << x << "," << y;
        }
    // A layer wider than the raster on both sides.
    host_buffer wide(PTYPE_RGBA8, 12, 4, -2, 0);
    for (int x = -2; x < 10; ++x) wide.set_channel(x, 2, 1, x + 2);
    plane_set q(7, 4, 0, 0, 55);
    job(wide, q, 4);
    source_converter_band(src_job, 0, 1);
    for (int x = 0; x < 7; ++x) EXPECT_EQ(q.at(1, x, 2), (x + 2) << 4);

    // The result is a byte offset from the layer origin, with coordinates clamped into the layer:
    // (-50, 99) clamps to (2, 2), 13 bytes in, and (50, -9) clamps to (4, 1), 2*4 = 8 bytes in.
    EXPECT_EQ(raster_pixel_offset_clamped(&b.raster, 2, 1), 0);
    EXPECT_EQ(raster_pixel_offset_clamped(&b.raster, 4, 2), 2 * 4 + 13);
    EXPECT_EQ(raster_pixel_offset_clamped(&b.raster, -50, 99), 13);
    EXPECT_EQ(raster_pixel_offset_clamped(&b.raster, 50, -9), 8);
}

// The whole-band call of an exactly covering layer, the row walk of a padded one, the block
// path and the plain walk, and 1, 3 and 8 workers all give the same planes.
TEST_F(PlaneIn, FastPathBlockPathAndWorkersAgree) {
    std::mt19937 rng(5);
    for (const test_type &t : converted_types()) {
        for (int vlen : {4, 3, 1}) {
            // One plane is checked only on types that have an alpha slot.
            if (vlen == 1 && t.a < 0) continue;
            for (int variant = 0; variant < 2; ++variant) {
                instance->premultiply_input = variant;
                const int w = 37, h = 11;
                // Both buffers hold identical samples; exact has no pad, while padded adds 4 pad
                // samples to each row.
                host_buffer exact(t.ptype, w, h, 3, 4), padded(t.ptype, w, h, 3, 4, 4);
                for (int y = 4; y < 4 + h; ++y)
                    for (int x = 3; x < 3 + w; ++x)
                        for (int s = 0; s < 4; ++s) {
                            // Floats span -0.5 to 2.499, and integers cover the full raw range of
                            // their width.
                            double v = t.sample == SF ? ((int)(rng() % 3000) - 500) / 1000.0
                                                      : (double)(rng() % (t.sample == S8 ? 256 : 65536));
                            exact.set(x, y, s, v);
                            padded.set(x, y, s, v);
                        }
                if (t.sample == SF) {
                    // NaN, two out-of-range magnitudes and 524288 go on a diagonal in row 5, one
                    // per slot.
                    const double special[4] = {std::nan(""), 1e20, -1e20, 524288.0};
                    for (int s = 0; s < 4; ++s) {
                        exact.set(3 + s, 5, s, special[s]);
                        padded.set(3 + s, 5, s, special[s]);
                    }
                }
                plane_set ref(w, h, 3, 4);
                job(padded, ref, vlen);
                // The reference is converted once from the padded layer with conv.sse cleared;
                // every pooled run below has it set.
                conv.sse = 0;
                source_converter_band(src_job, 0, 1);
                conv.sse = 1;
                for (host_buffer *src : {&exact, &padded}) {
                    for (int workers : {1, 3, 8}) {
                        restart_pool(workers);
                        // Filled with -1, so any sample a run misses shows up in the comparison.
                        plane_set out(w, h, 3, 4, -1);
                        job(*src, out, vlen);
                        run_source_converter(src_job);
                        for (int c = 0; c < vlen; ++c)
                            ASSERT_EQ(out.data[c], ref.data[c]) << t.name << " v" << vlen << " workers " << workers;
                    }
                }
            }
        }
    }
}

TEST_F(PlaneIn, FillShorts) {
    for (int workers : {1, 3, 8}) {
        std::vector<int16_t> v(101, 1);
        restart_pool(workers);
        reset_conversion_gap_reports();
        // The job starts at index 3 and fills 95 samples with -7, so indexes 3..97 change and the
        // rest stay 1.
        fill_shorts({v.data(), 3, 95, -7});
        for (int i = 0; i < 101; ++i) ASSERT_EQ(v[i], i >= 3 && i < 98 ? -7 : 1) << i << " workers " << workers;
    }
}

}  // namespace
