/*
 * Checks dest_img_converter_band, which writes one to four int16 planes into a host buffer of each
 * pixel type. It covers per-type encoding, alpha modes and their refusals, unpremultiplying by
 * plane alpha or by the source layer's alpha, row banding across workers, agreement of the block,
 * 256-bit, baseline and pooled paths, and the plane ditherer. The fixture's job copies the plane
 * raster into conv.temp_raster_info and points img at the planes and the buffer's origin pixel,
 * with the render rectangle equal to the plane raster. run_inline converts band 0 of 1 without
 * scratch, and run_dest_img_converter spreads the same job over the pool.
 */
#include <gtest/gtest.h>

#include <random>

#include "convert/convert_state.h"
#include "convert/plane_out.h"
#include "convert_test_support.h"
#include "runtime/wide_vectors.h"
#include "host/globals.h"
#include "support/host_buffer.h"

namespace {

class PlaneOut : public ::testing::Test {
protected:
    void SetUp() override { reset_for_test(true); }

    // Sets the job for planes covering the destination exactly and the whole render rectangle.
    void job(plane_set &p, host_buffer &dest, int vlen, int mode, int use_lut = 0) {
        conv.temp_raster_info = p.raster;
        // Cleared first, so fields this job does not set carry no values from an earlier job.
        img = {};
        img.planes = p.ptr;
        img.vlen = vlen;
        img.dest_raster = &dest.raster;
        // img keeps pointers into dest, so the buffer must outlive it, and a later change to
        // dest.raster is seen by the next run.
        img.dest_pixels = dest.pixel(dest.raster.x_origin, dest.raster.y_origin);
        img.alpha_mode = mode;
        img.use_lut = use_lut;
        img.render_left = p.raster.x_origin;
        img.render_top = p.raster.y_origin;
        img.render_width = p.raster.width;
        img.render_height = p.raster.height;
        // res 1 bands single rows; RowBandsPerWorker raises it.
        img.res = 1;
    }
    void run_inline() { dest_img_converter_band(img, 0, 1, nullptr, 0); }
    dest_img_job img{};
    current_instance instance;
};

TEST_F(PlaneOut, EncodingsOfEveryType) {
    // The samples lie below zero, at the 12-bit limit, at 4096 and above it, so each type's
    // clamping shows.
    const int16_t samples[] = {-7, 15, 16, 2048, 4095, 4096, 5000, 8192, -4096};
    const int n = 9;
    for (const test_type &t : converted_types()) {
        plane_set p(n, 1);
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < 4; ++c) p.at(c, i, 0) = samples[i];
        host_buffer d(t.ptype, n, 1);
        job(p, d, 4, 1);
        run_inline();
        for (int i = 0; i < n; ++i) {
            int32_t v = samples[i];
            double want;
            // Floats are written unclamped. 8-bit clamps to 0..4095 and drops 4 bits, so 5000
            // gives 255. The 32768 scale clamps to 0..4096 and multiplies by 8. The 65535 scale
            // clamps to 0..4095 and widens 12 bits to 16, so 2048 gives 32768 | 8 = 32776.
            if (t.sample == SF) want = v / 4096.0;
            else if (t.full == 255) want = (v < 0 ? 0 : v > 4095 ? 4095 : v) >> 4;
            else if (t.full == 32768) want = (v < 0 ? 0 : v > 4096 ? 4096 : v) * 8;
            else {
                int c = v < 0 ? 0 : v > 4095 ? 4095 : v;
                want = (c << 4) | (c >> 8);
            }
            // Types without alpha are checked on their three colours only.
            for (int c = 0; c < (t.a >= 0 ? 4 : 3); ++c) EXPECT_EQ(d.channel(i, 0, c), want) << t.name << " " << v;
        }
    }
    // Spot values from the layouts.
    plane_set p(1, 1);
    p.at(0, 0, 0) = 4095;
    p.at(1, 0, 0) = 2048;
    p.at(2, 0, 0) = 0;
    p.at(3, 0, 0) = 4095;
    host_buffer rgba(PTYPE_RGBA8, 1, 1), bgra(PTYPE_BGRA8, 1, 1), rgb(PTYPE_RGB8, 1, 1);
    // Slot 0 of rgb8 carries no channel; the 99 shows that it is left as found.
    rgb.set(0, 0, 0, 99);
    for (host_buffer *b : {&rgba, &bgra, &rgb}) {
        job(p, *b, 4, 1);
        run_inline();
    }
    // Planes 4095, 2048, 0 and 4095 encode as 255, 128, 0 and 255; rgba8 puts alpha first, while
    // bgra8 reverses the colours and puts alpha last.
    EXPECT_EQ(std::vector<uint8_t>(rgba.bytes.begin(), rgba.bytes.begin() + 4), (std::vector<uint8_t>{255, 255, 128, 0}));
    EXPECT_EQ(std::vector<uint8_t>(bgra.bytes.begin(), bgra.bytes.begin() + 4), (std::vector<uint8_t>{0, 128, 255, 255}));
    EXPECT_EQ(std::vector<uint8_t>(rgb.bytes.begin(), rgb.bytes.begin() + 4), (std::vector<uint8_t>{99, 255, 128, 0}));
}

TEST_F(PlaneOut, PlaneCountsAndAlphaModes) {
    message_recorder log;
    plane_set p(2, 1);
    // Plane 3 stays at its fill of 0.
    p.at(0, 0, 0) = p.at(0, 1, 0) = 2048;
    p.at(1, 0, 0) = p.at(1, 1, 0) = 1024;
    p.at(2, 0, 0) = p.at(2, 1, 0) = 512;
    host_buffer d(PTYPE_RGBA8, 2, 1);
    d.set(0, 0, 0, 9);
    job(p, d, 1, 1);
    run_inline();
    // One plane in mode 1 writes its grey, 2048 giving 128, to the colours and to alpha as well,
    // overwriting the 9.
    for (int s = 0; s < 4; ++s) EXPECT_EQ(d.get(0, 0, s), 128);
    job(p, d, 1, 3);
    run_inline();
    // Mode 3 makes alpha opaque while the grey stays 128.
    EXPECT_EQ(d.get(0, 0, 0), 255);
    EXPECT_EQ(d.get(0, 0, 1), 128);
    job(p, d, 3, 1);
    run_inline();
    // Three planes in mode 1 get opaque alpha; blue 512 becomes 32.
    EXPECT_EQ(d.channel(1, 0, 3), 255);
    EXPECT_EQ(d.channel(1, 0, 2), 32);
    // Two planes: grey and alpha, whatever mode is asked.
    for (int mode : {1, 2, 3}) {
        host_buffer f(PTYPE_RGBAF, 2, 1);
        job(p, f, 2, mode);
        run_inline();
        // Plane 0 gives the grey, 2048/4096 = 0.5, and plane 1 gives the alpha, 1024/4096 = 0.25.
        EXPECT_EQ(f.channel(0, 0, 0), 0.5);
        EXPECT_EQ(f.channel(0, 0, 3), 0.25);
    }
    EXPECT_TRUE(log.texts().empty());
    // rgb16 keeps word 0; four planes drop the alpha plane.
    host_buffer r(PTYPE_RGB16, 2, 1);
    r.set(1, 0, 0, 4321);
    job(p, r, 4, 1);
    run_inline();
    // Slot 0 of rgb16 keeps its 4321, and red is 2048 times 8 = 16384.
    EXPECT_EQ(r.get(1, 0, 0), 4321);
    EXPECT_EQ(r.channel(1, 0, 0), 16384);
    // Refused modes: one message, nothing written.
    host_buffer z(PTYPE_RGBA16, 2, 1);
    job(p, z, 4, 3);
    run_inline();
    job(p, z, 3, 4);
    run_inline();
    job(p, z, 1, 0);
    run_inline();
    // Each refused combination leaves the zeroed buffer untouched and logs exactly once.
    for (uint8_t b : z.bytes) EXPECT_EQ(b, 0);
    EXPECT_EQ(log.count_containing("dest img converter: invalid alpha mode 3 for 4 -> rgba16"), 1);
    EXPECT_EQ(log.count_containing("dest img converter: invalid alpha mode 4 for 3 -> rgba16"), 1);
    EXPECT_EQ(log.count_containing("dest img converter: invalid alpha mode 0 for 1 -> rgba16"), 1);
    host_buffer rgb8(PTYPE_RGB8, 2, 1);
    job(p, rgb8, 4, 2);
    run_inline();
    EXPECT_EQ(log.count_containing("dest img converter: invalid alpha mode 2 for 4 -> rgb8"), 1);
    job(p, rgb8, 3, 9);  // three planes into rgb8 take any mode
    run_inline();
    EXPECT_EQ(rgb8.channel(0, 0, 0), 128);
}

TEST_F(PlaneOut, DispatcherGaps) {
    message_recorder log;
    plane_set p(1, 1);
    host_buffer d(PTYPE_RGBAF, 1, 1);
    for (int pt : {(int)PTYPE_A16, (int)PTYPE_ARGB16, 31}) {
        // job runs before the ptype is changed; img holds a pointer to d.raster, so the converter
        // sees the new type.
        job(p, d, 4, 1);
        d.raster.ptype = pt;
        run_inline();
    }
    EXPECT_EQ(log.count_containing("No fix->native converters for pixel type 6 = a16"), 1);
    EXPECT_EQ(log.count_containing("No fix->native converters for pixel type 10 = argb16"), 1);
    EXPECT_EQ(log.count_containing("No fix->native converters for pixel type 31 = 1f??"), 1);
    d.raster.ptype = PTYPE_RGBAF;
    for (int v : {0, 5}) {
        job(p, d, v, 1);
        run_inline();
    }
    EXPECT_EQ(log.count_containing("No fix->native conv for 4 to rgbaf"), 1);
    // Neither the unknown types nor plane counts 0 and 5 write a byte.
    for (uint8_t b : d.bytes) EXPECT_EQ(b, 0);
}

TEST_F(PlaneOut, Unpremultiplying) {
    instance->unpremultiply_output = 1;
    // Four planes (rounding rule) into rgbaf.
    plane_set p(5, 1);
    // The alphas are half, nearly full, zero, negative and tiny. The tiny one shows the rounding
    // rule: 5 * 4096 / 3 = 6826.7.
    const int16_t a[5] = {2048, 4095, 0, -100, 3};
    const int16_t c[5] = {1024, 1000, 1000, 1000, 5};
    for (int i = 0; i < 5; ++i) {
        p.at(0, i, 0) = p.at(1, i, 0) = p.at(2, i, 0) = c[i];
        p.at(3, i, 0) = a[i];
    }
    host_buffer f(PTYPE_RGBAF, 5, 1);
    job(p, f, 4, 1);
    run_inline();
    // 1024 over alpha 2048 doubles to 2048, which is 0.5.
    EXPECT_EQ(f.channel(0, 0, 0), 0.5);
    EXPECT_EQ(f.channel(0, 0, 3), 0.5);
    // Alpha 4095 leaves the colour as it is, and the alpha is written as 1.0.
    EXPECT_EQ(f.channel(1, 0, 0), 1000 / 4096.0);
    EXPECT_EQ(f.channel(1, 0, 3), 1.0);
    EXPECT_EQ(f.channel(2, 0, 0), 0.0);
    EXPECT_EQ(f.channel(2, 0, 3), 0.0);
    // Zero and negative alpha give colour 0, and the negative alpha is written through as it is.
    EXPECT_EQ(f.channel(3, 0, 0), 0.0);
    EXPECT_EQ(f.channel(3, 0, 3), -100 / 4096.0);
    // Four planes round 6826.7 up to 6827.
    EXPECT_EQ(f.channel(4, 0, 0), 6827 / 4096.0);
    // Two planes (integer rule).
    plane_set q(5, 1);
    for (int i = 0; i < 5; ++i) {
        q.at(0, i, 0) = c[i];
        q.at(1, i, 0) = a[i];
    }
    job(q, f, 2, 1);
    run_inline();
    // Two planes truncate the same quotient to 6826.
    EXPECT_EQ(f.channel(4, 0, 1), 6826 / 4096.0);
    // Two planes write the grey to all three colour channels.
    EXPECT_EQ(f.channel(0, 0, 2), 0.5);
    // Two planes asked for opaque output keep their own alpha but are not divided; asked for
    // the copied alpha they are divided like mode 1.
    job(q, f, 2, 3);
    run_inline();
    EXPECT_EQ(f.channel(0, 0, 0), 1024 / 4096.0);
    EXPECT_EQ(f.channel(0, 0, 3), 0.5);
    job(q, f, 2, 2);
    run_inline();
    EXPECT_EQ(f.channel(0, 0, 0), 0.5);
    // Colour 4 over alpha 41: byte 25 with four planes, 24 with two.
    plane_set r(1, 1);
    r.at(0, 0, 0) = r.at(1, 0, 0) = r.at(2, 0, 0) = 4;
    r.at(3, 0, 0) = 41;
    host_buffer b(PTYPE_RGBA8, 1, 1);
    job(r, b, 4, 1);
    run_inline();
    // 4 * 4096 / 41 = 399.6. Rounding gives 400 and so byte 25; truncation gives 399 and so byte
    // 24. Alpha 41 becomes byte 2.
    EXPECT_EQ(b.channel(0, 0, 0), 25);
    EXPECT_EQ(b.channel(0, 0, 3), 2);
    // Plane 1 is the alpha when there are two planes, so it takes the 41.
    r.at(1, 0, 0) = 41;
    job(r, b, 2, 1);
    run_inline();
    EXPECT_EQ(b.channel(0, 0, 0), 24);
    // Mode 3 never divides.
    job(r, b, 1, 3);
    run_inline();
    // Mode 3 leaves the 4 undivided, so it drops to byte 0 under opaque alpha.
    EXPECT_EQ(b.channel(0, 0, 0), 0);
    EXPECT_EQ(b.channel(0, 0, 3), 255);

    // Three and one planes divide by the source layer's alpha (0 outside it).
    host_buffer src(PTYPE_RGBA8, 2, 1, 1, 0);
    src.set_channel(1, 0, 3, 128);
    src.set_channel(2, 0, 3, 255);
    conv.source_layer = {src.bytes.data(), &src.raster, 1, 0};
    plane_set g(3, 1);
    for (int i = 0; i < 3; ++i) g.at(0, i, 0) = g.at(1, i, 0) = g.at(2, i, 0) = 1000;
    host_buffer h(PTYPE_RGBAF, 3, 1);
    job(g, h, 3, 1);
    // The scratch is filled with 0xee, so bytes already in it must not change the results.
    std::vector<uint8_t> scratch(1024, 0xee);
    dest_img_converter_band(img, 0, 1, scratch.data(), scratch.size());
    EXPECT_EQ(h.channel(0, 0, 0), 0.0);
    // Alpha 128 widens to 2056, and 1000 * 4096 / 2056 = 1992.2 rounds to 1992.
    EXPECT_EQ(h.channel(1, 0, 0), (int)(1000 * (4096.0 / 2056) + 0.5) / 4096.0);
    // Alpha 255 widens to 4095, which leaves the colour unchanged; three planes in mode 1 write
    // alpha 1.0.
    EXPECT_EQ(h.channel(2, 0, 0), 1000 / 4096.0);
    EXPECT_EQ(h.channel(2, 0, 3), 1.0);
    job(g, h, 1, 1);
    dest_img_converter_band(img, 0, 1, nullptr, 0);  // too little scratch: its own line
    EXPECT_EQ(h.channel(1, 0, 3), (1000 * 4096 / 2056) / 4096.0);  // the divided grey is the alpha too
    // Without a source layer nothing is divided.
    conv.source_layer = {};
    job(g, h, 3, 1);
    run_inline();
    EXPECT_EQ(h.channel(0, 0, 0), 1000 / 4096.0);
}

TEST_F(PlaneOut, Mode2AlphaFromTheSourceLayer) {
    // An rgba16 layer over columns 3 and 4 and rows 1 and 2, with raw alpha 1000 and 2000.
    host_buffer src(PTYPE_RGBA16, 2, 2, 3, 1);
    src.raster.alpha_level = 1.0f;
    for (int y = 1; y < 3; ++y) {
        src.set_channel(3, y, 3, 1000);
        src.set_channel(4, y, 3, 2000);
    }
    conv.source_layer = {src.bytes.data(), &src.raster, 1, 0};
    // Planes over columns 2..4 and all four rows, filled with 2048.
    plane_set p(3, 4, 2, 0, 2048);
    host_buffer d(PTYPE_BGRA16, 6, 4, 0, 0);  // wider than the render rectangle
    job(p, d, 3, 2);
    run_inline();
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 6; ++x) {
            // The copied source alpha doubles from rgba16's 32768 scale to bgra16's 65535 scale.
            // Every other pixel expects 65535, including columns 0, 1 and 5 outside the render
            // rectangle.
            double want = (y >= 1 && y < 3 && x == 3) ? 2000 : (y >= 1 && y < 3 && x == 4) ? 4000 : 65535;
            EXPECT_EQ(d.channel(x, y, 3), want) << x << "," << y;
            // Colour is written only inside the render rectangle, with 2048 giving 32776.
            EXPECT_EQ(d.channel(x, y, 0), x >= 2 && x < 5 ? 32776 : 0) << x << "," << y;
        }
    }
    // Copy off or suppressed: the alpha step writes nothing.
    for (auto flags : {std::pair<int, int>{0, 0}, std::pair<int, int>{1, 1}}) {
        conv.source_layer.copy_on = flags.first;
        conv.source_layer.suppress = flags.second;
        host_buffer e(PTYPE_RGBA8, 6, 4);
        job(p, e, 1, 2);
        run_inline();
        // The rgba8 alpha slot keeps the buffer's 0, while the grey still lands as 128.
        for (int x = 0; x < 6; ++x) EXPECT_EQ(e.channel(x, 1, 3), 0);
        EXPECT_EQ(e.channel(2, 1, 0), 128);
    }
}

// Bands are made of whole groups of res rows: with 8 workers and 5 rows workers 0..4 take a row
// each; with 3 workers and 10 rows the bands are 0-2, 3-5 and 6-9; with res above 1 the groups
// are banded the same way and the last group stops at the rectangle's end.
TEST_F(PlaneOut, RowBandsPerWorker) {
    // owner lists, for each row, the index of the worker expected to convert it.
    struct row { int workers, rows, res; std::vector<int> owner; };
    const row rows[] = {
        {8, 5, 1, {0, 1, 2, 3, 4}},
        {3, 10, 1, {0, 0, 0, 1, 1, 1, 2, 2, 2, 2}},
        {3, 7, 2, {0, 0, 1, 1, 2, 2, 2}},
        {4, 7, 3, {0, 0, 0, 1, 1, 1, 2}},
        {2, 9, 2, {0, 0, 0, 0, 1, 1, 1, 1, 1}},
        {1, 4, 8, {0, 0, 0, 0}},
    };
    for (const row &r : rows) {
        // Colour 4095 becomes byte 255, which marks the rows each worker writes into its fresh
        // buffer.
        plane_set p(2, r.rows, 0, 3, 4095);
        std::vector<int> owner(r.rows, -1);
        for (int w = 0; w < r.workers; ++w) {
            host_buffer d(PTYPE_RGBA8, 2, r.rows, 0, 3);
            job(p, d, 4, 1);
            img.res = r.res;
            dest_img_converter_band(img, w, r.workers, nullptr, 0);
            for (int y = 0; y < r.rows; ++y)
                if (d.channel(0, 3 + y, 0) == 255) {
                    EXPECT_EQ(owner[y], -1) << "row " << y << " converted twice";
                    owner[y] = w;
                }
        }
        // Seven rows in groups of 2 make 4 groups for 3 workers, split 1, 1, 2. Seven rows in
        // groups of 3 make 3 groups for 4 workers, so worker 3 gets none. Extra groups go to the
        // last workers.
        EXPECT_EQ(owner, r.owner) << r.workers << " workers, " << r.rows << " rows, res " << r.res;
    }
}

// Random planes into every type, plane count and variant over odd widths: the block path (its
// 256-bit and baseline variants) equals the plain walk, and the pool gives the same pixels with
// 1, 3 and 8 workers.
TEST_F(PlaneOut, BlockPathAndWorkerCountsAgree) {
    std::mt19937 rng(11);
    // The output tables and the source layer are random, so the table and copied-alpha variants
    // see varied values.
    conv.luts.output_lut_table8.resize(4096);
    conv.luts.output_lut_table12.resize(4096);
    for (auto &v : conv.luts.output_lut_table8) v = (uint8_t)rng();
    for (auto &v : conv.luts.output_lut_table12) v = (int32_t)(rng() % 4096);
    host_buffer src(PTYPE_BGRA8, 40, 40, -3, -2);
    for (auto &b : src.bytes) b = (uint8_t)rng();
    conv.source_layer = {src.bytes.data(), &src.raster, 1, 0};
    grow_worker_scratch(4096);
    for (int width : {1, 15, 17, 35}) {
        plane_set p(width, 9, 1, 2);
        for (int c = 0; c < 4; ++c)
            for (auto &v : p.data[c]) v = (int16_t)((int)(rng() % 10000) - 2000);
        for (const test_type &t : converted_types()) {
            for (int vlen = 1; vlen <= 4; ++vlen) {
                for (int variant = 0; variant < 12; ++variant) {
                    instance->unpremultiply_output = variant & 1;
                    // Three and one planes in modes 1 to 3 (opaque, copied and opaque alpha).
                    int mode = vlen == 4 || vlen == 2 ? 1 : 1 + variant / 4;
                    // Four and two planes take mode 1 only, so variants 4..11 would repeat 0..3.
                    if (mode == 1 && variant >= 4) continue;
                    host_buffer base(t.ptype, width + 4, 12, 0, 0, 3);
                    // All copies start from the same random bytes, pad included, so the comparison
                    // covers every byte and not just the converted pixels.
                    for (auto &b : base.bytes) b = (uint8_t)rng();
                    host_buffer a = base, b = base, w = base;
                    const int lut = (variant >> 1) & 1;
                    job(p, a, vlen, mode, lut);
                    // a runs with conv.sse set and wide vectors on, w with conv.sse set and wide
                    // vectors off, and b with conv.sse cleared.
                    conv.sse = 1;
                    run_inline();
                    job(p, w, vlen, mode, lut);
                    set_wide_vectors(false);
                    run_inline();
                    set_wide_vectors(true);
                    job(p, b, vlen, mode, lut);
                    conv.sse = 0;
                    run_inline();
                    ASSERT_EQ(a.bytes, b.bytes) << t.name << " v" << vlen << " variant " << variant << " w" << width;
                    ASSERT_EQ(w.bytes, b.bytes) << t.name << " v" << vlen << " variant " << variant << " w" << width;
                    // Pooled runs happen only at width 35 and are compared against a.
                    if (width != 35) continue;
                    for (int workers : {1, 3, 8}) {
                        restart_pool(workers);
                        host_buffer c = base;
                        job(p, c, vlen, mode, lut);
                        run_dest_img_converter(img);
                        ASSERT_EQ(c.bytes, a.bytes) << t.name << " v" << vlen << " workers " << workers;
                    }
                    conv.sse = 1;
                }
            }
        }
    }
}

TEST_F(PlaneOut, RefusalIsReportedOnceWhateverTheWorkers) {
    restart_pool(8);
    message_recorder log;
    plane_set p(3, 5);
    host_buffer d(PTYPE_RGBA8, 3, 5);
    // Two planes in mode 7 are refused.
    job(p, d, 2, 7);
    run_dest_img_converter(img);
    EXPECT_EQ(log.count_containing("dest img converter: invalid alpha mode 7 for 2 -> rgba8"), 1);
    run_dest_img_converter(img);
    // Each pooled run adds exactly one message, whatever the number of workers.
    EXPECT_EQ(log.count_containing("dest img converter: invalid alpha mode 7 for 2 -> rgba8"), 2);
    for (uint8_t b : d.bytes) EXPECT_EQ(b, 0);
}

TEST_F(PlaneOut, PlaneDither) {
    plane_set p(10, 3, 0, 5, 2048);
    conv.temp_raster_info = p.raster;
    // As the checks below show: two planes, eight columns from column 1, rows 0 to 2, amount 1.
    const dither_planes_job job{p.ptr, 2, 1, 8, 0, 3, 1.0f};
    instance->dither_seed = 77;
    std::vector<int16_t> before = p.data[0];
    dither_planes_band(job, 0, 1);
    const int32_t *perm = test_noise_perm();
    for (int row = 0; row < 3; ++row) {
        // Each row's seed is dither_seed times (y + 1), where y = 5 + row is the raster row.
        uint32_t s = 1u * 77u * (uint32_t)(5 + row + 1) * 1u;
        for (int x = 0; x < 10; ++x) {
            int want = 2048;
            if (x >= 1 && x < 9) {
                int i = x - 1;
                // One hash serves four pixels; four rounds through the permutation table mix it,
                // and byte i % 4 is the pixel's noise.
                uint32_t h = s + (uint32_t)(i / 4);
                for (int r = 0; r < 4; ++r) h = (h >> 8) + (uint32_t)perm[h & 255];
                // The byte scales to -2048..2032 and is divided by 256 at amount 1, truncating:
                // byte 0 gives -8 and byte 255 gives 7.
                want += (int)((float)((int)((h >> (8 * (i % 4))) & 255) * 16 - 2048) / 256.0f);
            }
            EXPECT_EQ(p.at(0, x, 5 + row), want) << x << "," << row;
        }
    }
    EXPECT_EQ(p.data[2], std::vector<int16_t>(30, 2048));  // only the given plane count

    // A huge amount saturates each sample the way its noise points, never wrapping round.
    plane_set big(9, 1, 0, 5, 100);
    conv.temp_raster_info = big.raster;
    // One plane, columns 0..8, one row, with an amount big enough to overflow any sample.
    const dither_planes_job huge{big.ptr, 1, 0, 9, 0, 1, 1e30f};
    dither_planes_band(huge, 0, 1);
    const uint32_t s = 1u * 77u * 6u * 1u;
    for (int x = 0; x < 9; ++x) {
        uint32_t h = s + (uint32_t)(x / 4);
        for (int r = 0; r < 4; ++r) h = (h >> 8) + (uint32_t)perm[h & 255];
        int d = (int)((h >> (8 * (x % 4))) & 255) * 16 - 2048;
        // Byte 128 gives noise 0 and leaves the 100 as it was.
        EXPECT_EQ(big.at(0, x, 5), d > 0 ? 32767 : d < 0 ? -32768 : 100) << x;
    }
}

}  // namespace

namespace {

// The 26 refusals of the image bodies (given for mode 4), by plane count and type.
const writer_refusal image_refusals[] = {
    {4, PTYPE_RGBAF, "dest img converter: invalid alpha mode 4 for 4 -> rgbaF"},
    {3, PTYPE_RGBAF, "dest img converter: invalid alpha mode 4 for 3 -> rgbaF"},
    {2, PTYPE_RGBAF, "dest img converter: invalid alpha mode 4 for 2 -> rgbaF"},
    {1, PTYPE_RGBAF, "dest img converter: invalid alpha mode 4 for 1 -> rgbaF"},
    {4, PTYPE_RGBF, "dest img converter: invalid alpha mode 4 for 4 -> rgbF"},
    {2, PTYPE_RGBF, "dest img converter: invalid alpha mode 4 for 2 -> rgbF"},
    {4, PTYPE_BGRA16, "dest img converter: invalid alpha mode 4 for 4 -> bgra16"},
    {3, PTYPE_BGRA16, "dest img converter: invalid alpha mode 4 for 3 -> bgra16"},
    {2, PTYPE_BGRA16, "dest img converter: invalid alpha mode 4 for 2 -> bgra16"},
    {1, PTYPE_BGRA16, "dest img converter: invalid alpha mode 4 for 1 -> bgra16"},
    {4, PTYPE_RGBA16, "dest img converter: invalid alpha mode 4 for 4 -> rgba16"},
    {3, PTYPE_RGBA16, "dest img converter: invalid alpha mode 4 for 3 -> rgba16"},
    {2, PTYPE_RGBA16, "dest img converter: invalid alpha mode 4 for 2 -> rgba16"},
    {1, PTYPE_RGBA16, "dest img converter: invalid alpha mode 4 for 1 -> rgba16"},
    {4, PTYPE_RGB16, "dest img converter: invalid alpha mode 4 for 4 -> rgb16"},
    {2, PTYPE_RGB16, "dest img converter: invalid alpha mode 4 for 2 -> rgb16"},
    {4, PTYPE_RGBA8, "dest img converter: invalid alpha mode 4 for 4 -> rgba8"},
    {3, PTYPE_RGBA8, "dest img converter: invalid alpha mode 4 for 3 -> rgba8"},
    {2, PTYPE_RGBA8, "dest img converter: invalid alpha mode 4 for 2 -> rgba8"},
    {1, PTYPE_RGBA8, "dest img converter: invalid alpha mode 4 for 1 -> rgba8"},
    {4, PTYPE_BGRA8, "dest img converter: invalid alpha mode 4 for 4 -> bgra8"},
    {3, PTYPE_BGRA8, "dest img converter: invalid alpha mode 4 for 3 -> bgra8"},
    {2, PTYPE_BGRA8, "dest img converter: invalid alpha mode 4 for 2 -> bgra8"},
    {1, PTYPE_BGRA8, "dest img converter: invalid alpha mode 4 for 1 -> bgra8"},
    {4, PTYPE_RGB8, "dest img converter: invalid alpha mode 4 for 4 -> rgb8"},
    {2, PTYPE_RGB8, "dest img converter: invalid alpha mode 4 for 2 -> rgb8"},
};

// Every image body, in every variant, for alpha modes 0 to 4: four planes take mode 1 only;
// two carry their own alpha and are written as mode 1 for 2 and 3 too; three and one take 1 to
// 3, or any mode on types without alpha; refusals are exact.
TEST_F(PlaneOut, AlphaModeAcceptanceOfEveryBody) {
    // Alpha 4095 (plane 1 for two planes, 3 for four), so unpremultiplying keeps the colour.
    plane_set p(2, 1, 0, 0, 2048);
    // Planes 1 and 3 hold alpha 4095 for the two-plane and four-plane cases, while planes 0 and 2
    // keep 2048.
    p.data[1].assign(2, 4095);
    p.data[3].assign(2, 4095);
    check_alpha_mode_acceptance(image_refusals, std::size(image_refusals), true,
                                [&](host_buffer &d, int vlen, int mode, int lut, int unpremultiply) {
                                    // Each call sets unpremultiplying, builds the job for the
                                    // given buffer, plane count, mode and table flag, and converts
                                    // inline.
                                    instance->unpremultiply_output = unpremultiply;
                                    job(p, d, vlen, mode, lut);
                                    run_inline();
                                });
}

}  // namespace
