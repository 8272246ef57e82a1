/*
 * Checks that each converted pixel type comes back byte for byte after a trip into the engine's
 * 32-bit per-element lines or its 16-bit planes and out again. exact_values picks the values a
 * type can hold without loss, and filled lays them along one row with the channels offset. Each
 * test converts that row in, converts it out into a fresh buffer of the same type and compares the
 * bytes. Both tests run every type twice, with conv.sse set and then cleared.
 */
#include <gtest/gtest.h>

#include "convert/alpha_copy.h"
#include "convert/convert_state.h"
#include "convert/line_in.h"
#include "convert/line_out.h"
#include "convert/plane_in.h"
#include "convert/plane_out.h"
#include "convert_test_support.h"
#include "support/host_buffer.h"

namespace {

// Every value a type can hold exactly in the engine: all 8-bit codes, rgba16 multiples of 8
// up to 32768, the bgra16 codes of the 12-bit values, and float multiples of 1/4096 within the
// range of the path (planes hold 16 bits).
std::vector<double> exact_values(const test_type &t, bool planes) {
    std::vector<double> v;
    // The float branch steps k by 7 over -32768 to 32767 for planes, giving -8 to just under 8,
    // and by 37 over ±100000 for lines, about ±24.4. Each k is divided by 4096, so every value is
    // a whole number of 1/4096 steps.
    if (t.sample == S8)
        for (int i = 0; i < 256; ++i) v.push_back(i);
    else if (t.full == 32768)
        for (int i = 0; i <= 4096; ++i) v.push_back(8 * i);
    else if (t.sample == S16)
        for (int c = 0; c < 4096; ++c) v.push_back((c << 4) | (c >> 8));
    else
        for (int k = planes ? -32768 : -100000; k <= (planes ? 32767 : 100000); k += planes ? 7 : 37)
            v.push_back(k / 4096.0);
    return v;
}

// A one-row buffer holding the values, each channel shifted so that channels differ.
host_buffer filled(const test_type &t, const std::vector<double> &v) {
    int n = (int)v.size();
    host_buffer b(t.ptype, n, 1);
    // Channel c of pixel x takes v[(x + 97c) mod n], so with n = 256 pixel 0 holds v[0], v[97],
    // v[194] and v[35]. Alpha is written only where t.a >= 0.
    for (int x = 0; x < n; ++x)
        for (int c = 0; c < 4; ++c)
            if (c < 3 || t.a >= 0) b.set_channel(x, 0, c, v[(x + 97 * c) % n]);
    return b;
}

class RoundTrip : public ::testing::Test {
protected:
    void SetUp() override { reset_for_test(true); }
    current_instance instance;
};

TEST_F(RoundTrip, EveryTypeThroughLines) {
    for (bool blocks : {true, false}) {
        conv.sse = blocks;
        for (const test_type &t : converted_types()) {
            std::vector<double> v = exact_values(t, false);
            host_buffer in = filled(t, v);
            int n = (int)v.size();
            std::vector<int32_t> l[4];
            int32_t *p[4];
            for (int c = 0; c < 4; ++c) {
                l[c].assign(n, 0);
                p[c] = l[c].data();
            }
            // Reads columns 0 to n-1 of row 0 into the four lines, which dest_converter then
            // writes straight back out, so a loss on either side shows as a byte difference.
            get_fix_line_from_raster(in.bytes.data(), &in.raster, 0, n - 1, 0, p, 4);
            host_buffer out(t.ptype, n, 1);
            dest_converter(p, out.bytes.data(), 4, &out.raster, n, 1, 1, 0, 0);
            EXPECT_EQ(out.bytes, in.bytes) << t.name;

            // Three elements in alpha mode 2, then the alpha copied from the source layer.
            if (t.a < 0) continue;
            host_buffer out3(t.ptype, n, 1);
            // Only types with alpha get here. The three colour elements are read again and written
            // in alpha mode 2, and copy_alpha_to_dest_row then takes columns 0 to n-1 of alpha
            // from the input buffer, so the row must again equal the input.
            get_fix_line_from_raster(in.bytes.data(), &in.raster, 0, n - 1, 0, p, 3);
            dest_converter(p, out3.bytes.data(), 3, &out3.raster, n, 1, 2, 0, 0);
            copy_alpha_to_dest_row(out3.bytes.data(), 0, n - 1, 0, &out3.raster, in.bytes.data(), &in.raster);
            EXPECT_EQ(out3.bytes, in.bytes) << t.name;
        }
    }
}

TEST_F(RoundTrip, EveryTypeThroughPlanes) {
    restart_pool(3);
    for (bool blocks : {true, false}) {
        conv.sse = blocks;
        for (const test_type &t : converted_types()) {
            std::vector<double> v = exact_values(t, true);
            host_buffer in = filled(t, v);
            int n = (int)v.size();
            plane_set planes(n, 1);
            // Each type gets its own plane_set, and its layout is put into conv before that type's
            // source conversion.
            conv.temp_raster_info = planes.raster;
            run_source_converter({&in.raster, in.bytes.data(), planes.ptr, 4, 0});
            host_buffer out(t.ptype, n, 1);
            dest_img_job job{};
            job.planes = planes.ptr;
            job.vlen = 4;
            job.dest_raster = &out.raster;
            job.dest_pixels = out.bytes.data();
            job.alpha_mode = 1;
            job.render_width = n;
            job.render_height = 1;
            job.res = 1;
            run_dest_img_converter(job);
            EXPECT_EQ(out.bytes, in.bytes) << t.name;
        }
    }
}

}  // namespace
