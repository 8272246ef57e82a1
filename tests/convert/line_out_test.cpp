#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "convert/alpha_copy.h"
#include "convert/lane_rows.h"
#include "convert/convert_state.h"
#include "convert/line_in.h"
#include "convert/line_out.h"
#include "convert_test_support.h"
#include "host/globals.h"
#include "support/host_buffer.h"
#include "convert/plane_out.h"
#include "runtime/fork.h"
#include "runtime/wide_vectors.h"

namespace {

struct lines4 {
    std::vector<int32_t> v[4];
    int32_t *p[4];
    explicit lines4(int n, int32_t fill = 0) {
        for (int c = 0; c < 4; ++c) {
            v[c].assign(n, fill);
            p[c] = v[c].data();
        }
    }
};

// A source row of random samples with the edges of each type mixed in.
void fill_random_row(host_buffer &src, int w, int y, std::mt19937 &rng) {
    const test_type &t = type_info(src.raster.ptype);
    const float odd_floats[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 1e-9f, 3.0e9f, -3.0e9f, 524288.0f,
                                INFINITY, -INFINITY, NAN, 0.99999f, 1.0f / 4096, 9.0f, -9.0f};
    for (int x = 0; x < w; ++x)
        for (int slot = 0; slot < 4; ++slot) {
            const uint32_t r = rng();
            if (t.sample == S8) src.set(x, y, slot, r & 255);
            else if (t.sample == S16) src.set(x, y, slot, (x + slot) % 5 == 0 ? 32760 + r % 16 : r & 65535);
            else if ((x + slot) % 7 == 0) src.set(x, y, slot, odd_floats[r % 16]);
            else src.set(x, y, slot, (double)((int)(r % 40000) - 12000) / 4096.0);
        }
}

class LineOut : public ::testing::Test {
protected:
    void SetUp() override { reset_for_test(true); }
    current_instance instance;
};

// Fix value -> host sample: clamps of the integer types, unclamped floats.
TEST_F(LineOut, ExactEncodingPerType) {
    struct row { int ptype; int32_t fix; double sample; };
    const row rows[] = {
        {PTYPE_RGBA8, 4096, 255}, {PTYPE_RGBA8, 4095, 255}, {PTYPE_RGBA8, 4079, 254},
        {PTYPE_RGBA8, 2048, 128}, {PTYPE_RGBA8, 16, 1}, {PTYPE_RGBA8, 15, 0}, {PTYPE_RGBA8, -1, 0},
        {PTYPE_BGRA8, 5000, 255}, {PTYPE_RGB8, 2048, 128}, {PTYPE_BGR8, 2048, 128},
        {PTYPE_RGBA16, 4096, 32768}, {PTYPE_RGBA16, 5000, 32768}, {PTYPE_RGBA16, 4095, 32760},
        {PTYPE_RGBA16, -7, 0}, {PTYPE_RGB16, 1, 8},
        {PTYPE_BGRA16, 4096, 65535}, {PTYPE_BGRA16, 4095, 65535}, {PTYPE_BGRA16, 2048, 32776},
        {PTYPE_BGRA16, -7, 0},
        {PTYPE_RGBAF, 4096, 1.0}, {PTYPE_RGBAF, 8192, 2.0}, {PTYPE_RGBAF, -4096, -1.0},
        {PTYPE_RGBAF, -1, -1.0 / 4096}, {PTYPE_RGBF, 6144, 1.5},
    };
    for (const row &r : rows) {
        const test_type &t = type_info(r.ptype);
        host_buffer buf(r.ptype, 1, 1);
        lines4 l(1, r.fix);
        dest_converter(l.p, buf.bytes.data(), 4, &buf.raster, 1, 1, 1, 0, 0);
        for (int c = 0; c < 3; ++c) EXPECT_EQ(buf.channel(0, 0, c), r.sample) << t.name << " " << r.fix;
        if (t.a >= 0) {
            EXPECT_EQ(buf.channel(0, 0, 3), r.sample) << t.name;
        }
    }
}

TEST_F(LineOut, AlphaModesByElementCount) {
    message_recorder log;
    // Three elements into rgba8: mode 2 keeps the alpha byte, 1 and 3 write 255.
    for (int mode : {1, 2, 3}) {
        host_buffer buf(PTYPE_RGBA8, 2, 1);
        buf.set(0, 0, 0, 7);
        buf.set(1, 0, 0, 9);
        lines4 l(2, 2048);
        dest_converter(l.p, buf.bytes.data(), 3, &buf.raster, 2, 1, mode, 0, 0);
        EXPECT_EQ(buf.get(0, 0, 0), mode == 2 ? 7 : 255);
        EXPECT_EQ(buf.get(1, 0, 0), mode == 2 ? 9 : 255);
        EXPECT_EQ(buf.get(1, 0, 3), 128);
    }
    // One element: grey everywhere, alpha by mode.
    host_buffer w(PTYPE_BGRA16, 1, 1);
    lines4 g(1, 2048);
    dest_converter(g.p, w.bytes.data(), 1, &w.raster, 1, 1, 1, 0, 0);
    for (int s = 0; s < 4; ++s) EXPECT_EQ(w.get(0, 0, s), 32776);
    dest_converter(g.p, w.bytes.data(), 1, &w.raster, 1, 1, 3, 0, 0);
    EXPECT_EQ(w.get(0, 0, 3), 65535);
    w.set(0, 0, 3, 5);
    dest_converter(g.p, w.bytes.data(), 1, &w.raster, 1, 1, 2, 0, 0);
    EXPECT_EQ(w.get(0, 0, 3), 5);

    // Two elements carry their own alpha whatever mode the loop asks for.
    for (int mode : {1, 2, 3}) {
        host_buffer f(PTYPE_RGBAF, 1, 1);
        lines4 ga(1);
        ga.v[0][0] = 1024;
        ga.v[1][0] = 2048;
        dest_converter(ga.p, f.bytes.data(), 2, &f.raster, 1, 1, mode, 0, 0);
        EXPECT_EQ(f.channel(0, 0, 0), 0.25);
        EXPECT_EQ(f.channel(0, 0, 2), 0.25);
        EXPECT_EQ(f.channel(0, 0, 3), 0.5);
    }
    EXPECT_TRUE(log.texts().empty());

    // Four elements accept mode 1 only: the row is left alone and the refusal shown once.
    host_buffer buf(PTYPE_RGBA8, 1, 1);
    buf.set(0, 0, 1, 33);
    lines4 l(1, 4095);
    for (int row = 0; row < 4; ++row) dest_converter(l.p, buf.bytes.data(), 4, &buf.raster, 1, 1, 2, 0, row);
    EXPECT_EQ(buf.get(0, 0, 1), 33);
    EXPECT_EQ(log.count_containing("dest converter: invalid alpha mode 2 for 4 -> rgba8"), 1);
    host_buffer f(PTYPE_RGBAF, 1, 1);
    dest_converter(l.p, f.bytes.data(), 3, &f.raster, 1, 1, 7, 0, 0);
    EXPECT_EQ(log.count_containing("dest converter: invalid alpha mode 7 for 3 -> rgbaF"), 1);
    // Types without alpha take any mode for three and one elements.
    host_buffer r(PTYPE_RGB16, 1, 1);
    dest_converter(l.p, r.bytes.data(), 3, &r.raster, 1, 1, 7, 0, 0);
    EXPECT_EQ(r.channel(0, 0, 0), 32760);
    EXPECT_EQ(log.texts().size(), 2u);
}

TEST_F(LineOut, KeptSlotsReplicationAndUnconvertedTypes) {
    host_buffer buf(PTYPE_RGB16, 7, 1);
    for (int x = 0; x < 7; ++x) buf.set(x, 0, 0, 1234);
    lines4 l(3);
    for (int i = 0; i < 3; ++i) l.v[0][i] = l.v[1][i] = l.v[2][i] = 100 * (i + 1);
    dest_converter(l.p, buf.bytes.data(), 3, &buf.raster, 7, 3, 1, 0, 0);
    const int expect_value[7] = {0, 0, 0, 1, 1, 1, 2};
    for (int x = 0; x < 7; ++x) {
        EXPECT_EQ(buf.get(x, 0, 0), 1234) << x;  // word 0 kept, also in the copies
        EXPECT_EQ(buf.channel(x, 0, 0), 800 * (expect_value[x] + 1)) << x;
    }
    host_buffer bgr(PTYPE_BGR8, 1, 1);
    bgr.set(0, 0, 3, 77);
    lines4 c(1);
    c.v[0][0] = 4095;
    c.v[2][0] = 2048;
    dest_converter(c.p, bgr.bytes.data(), 4, &bgr.raster, 1, 1, 1, 0, 0);
    EXPECT_EQ(bgr.get(0, 0, 0), 128);  // blue first
    EXPECT_EQ(bgr.get(0, 0, 2), 255);
    EXPECT_EQ(bgr.get(0, 0, 3), 77);

    message_recorder log;
    host_buffer other(PTYPE_RGBA16, 1, 1);
    for (int p : {(int)PTYPE_ARGB16, (int)PTYPE_A16, 31}) {
        other.raster.ptype = p;
        dest_converter(c.p, other.bytes.data(), 4, &other.raster, 1, 1, 1, 0, 0);
    }
    for (uint8_t b : other.bytes) EXPECT_EQ(b, 0);
    EXPECT_TRUE(log.texts().empty());
    dest_converter(c.p, bgr.bytes.data(), 4, &bgr.raster, 0, 1, 1, 0, 0);  // count 0
}

TEST_F(LineOut, OutputTableForColourNeverAlpha) {
    conv.luts.output_lut_table8.assign(4096, 0);
    conv.luts.output_lut_table12.assign(4096, 0);
    for (int i = 0; i < 4096; ++i) {
        conv.luts.output_lut_table8[i] = (uint8_t)(255 - i / 16);
        conv.luts.output_lut_table12[i] = 4095 - i;
    }
    lines4 l(1);
    l.v[0][0] = 4095;
    l.v[1][0] = -50;
    l.v[2][0] = 9999;
    l.v[3][0] = 4095;
    host_buffer b(PTYPE_BGRA8, 1, 1);
    dest_converter(l.p, b.bytes.data(), 4, &b.raster, 1, 1, 1, 1, 0);
    EXPECT_EQ(b.channel(0, 0, 0), 0);
    EXPECT_EQ(b.channel(0, 0, 1), 255);
    EXPECT_EQ(b.channel(0, 0, 2), 0);
    EXPECT_EQ(b.channel(0, 0, 3), 255);
    host_buffer w(PTYPE_RGBA16, 1, 1);
    dest_converter(l.p, w.bytes.data(), 4, &w.raster, 1, 1, 1, 1, 0);
    EXPECT_EQ(w.channel(0, 0, 0), 0);
    EXPECT_EQ(w.channel(0, 0, 1), (4095 << 3) | (4095 >> 9));
    EXPECT_EQ(w.channel(0, 0, 3), 32760);
    host_buffer f(PTYPE_RGBAF, 1, 1);
    l.v[3][0] = 8192;
    dest_converter(l.p, f.bytes.data(), 4, &f.raster, 1, 1, 1, 1, 0);
    EXPECT_EQ(f.channel(0, 0, 1), 4095 / 4096.0f);
    EXPECT_EQ(f.channel(0, 0, 3), 2.0);  // alpha unclamped, not through the table
}

TEST_F(LineOut, PostdivRules) {
    message_recorder log;
    lines4 s(6), d(6, -1);
    const int32_t alpha[6] = {2048, 0, 4095, 3, 3000, 100};
    const int32_t colour[6] = {1024, 500, 777, 5, 1000, 10000000};
    for (int i = 0; i < 6; ++i) {
        s.v[0][i] = colour[i];
        s.v[1][i] = alpha[i];
    }
    // Two elements: integer rule.
    postdiv(s.p, d.p, 2, 0, 0, 6, nullptr);
    EXPECT_EQ(d.v[0], (std::vector<int32_t>{2048, 0, 777, 6826, 1365, 409600000}));
    EXPECT_EQ(d.v[1], (std::vector<int32_t>{2048, 0, 4096, 3, 3000, 100}));
    // Four elements: rounding rule.
    lines4 s4(6), d4(6);
    for (int i = 0; i < 6; ++i) {
        s4.v[0][i] = s4.v[1][i] = s4.v[2][i] = colour[i];
        s4.v[3][i] = alpha[i];
    }
    postdiv(s4.p, d4.p, 4, 0, 0, 6, nullptr);
    EXPECT_EQ(d4.v[2], (std::vector<int32_t>{2048, 0, 777, 6827, 1365, 409600000}));
    EXPECT_EQ(d4.v[3][2], 4096);
    // In place: only colour rewritten, alpha raised to 4096 at the top.
    postdiv(s4.p, s4.p, 4, 0, 0, 6, nullptr);
    EXPECT_EQ(s4.v[0], d4.v[0]);
    EXPECT_EQ(s4.v[3][2], 4096);
    EXPECT_EQ(s4.v[3][0], 2048);

    // One and three elements divide by the source layer's alpha, fetched for the row.
    host_buffer src(PTYPE_RGBA8, 2, 1, 10, 5);
    src.set(10, 5, 0, 128);
    src.set(11, 5, 0, 255);
    conv.source_layer.pixels = src.bytes.data();
    conv.source_layer.raster = &src.raster;
    lines4 one(3), out(3);
    one.v[0] = {1000, 1000, 1000};
    std::vector<int32_t> matte(3, -5);
    postdiv(one.p, out.p, 1, 10, 5, 3, matte.data());
    EXPECT_EQ(out.v[0], (std::vector<int32_t>{(1000 * 4096) / 2056, 1000, 0}));
    EXPECT_EQ(matte, (std::vector<int32_t>{2056, 4096, 0}));
    conv.source_layer = {};
    postdiv(one.p, out.p, 3, 10, 5, 3, matte.data());
    EXPECT_EQ(out.v[2], one.v[2]);  // no source layer: values pass through

    postdiv(s.p, d.p, 5, 0, 0, 6, nullptr);
    EXPECT_EQ(log.count_containing("Invalid output veclen 5 in postdiv."), 1);
}

// The dither follows the documented hash: blocks of four values, four rounds through the
// permutation table, noise (byte * 16 - 2048) * amount / 256.
TEST_F(LineOut, DitherNoiseAndSeeds) {
    const int n = 10;
    host_buffer base(PTYPE_RGBA16, n, 1);
    lines4 l(n, 2048);
    l.v[3].assign(n, 4096);
    host_buffer plain = base;
    dest_converter(l.p, plain.bytes.data(), 4, &plain.raster, n, 1, 1, 0, 3);

    // Amount 0 or below: undithered, the caller's lines untouched.
    for (float amount : {0.0f, -1.0f}) {
        host_buffer b = base;
        b.raster.dither_amount = amount;
        dest_converter(l.p, b.bytes.data(), 4, &b.raster, n, 1, 1, 0, 3);
        EXPECT_EQ(b.bytes, plain.bytes);
    }

    instance->dither_seed = 12345;
    render_env.frame_number = 2.7f;
    host_buffer b = base;
    b.raster.dither_amount = 1.0f;
    dest_converter(l.p, b.bytes.data(), 4, &b.raster, n, 1, 1, 0, 3);
    EXPECT_EQ(l.v[0][0], 2048);  // the caller's lines are not changed
    const int32_t *perm = test_noise_perm();
    for (int c = 0; c < 4; ++c) {
        uint32_t s = (2u + 1u) * 12345u * (3u + 1u) * (uint32_t)(c + 1);
        for (int i = 0; i < n; ++i) {
            uint32_t h = s + (uint32_t)(i / 4);
            for (int r = 0; r < 4; ++r) h = (h >> 8) + (uint32_t)perm[h & 255];
            int d = (int)((h >> (8 * (i % 4))) & 255) * 16 - 2048;
            int v = (c == 3 ? 4096 : 2048) + (int)((float)d * 1.0f / 256.0f);
            int want = (v < 0 ? 0 : v > 4096 ? 4096 : v) * 8;
            ASSERT_EQ(b.channel(i, 0, c), want) << c << " " << i;
        }
    }
    render_env.frame_number = 0;

    // Every instance gets its own non-zero seed, and rows differ.
    current_instance other;
    set_dither_seed(instance.get());
    set_dither_seed(other.get());
    EXPECT_NE(instance->dither_seed, 0);
    EXPECT_NE(other->dither_seed, 0);
    EXPECT_NE(other->dither_seed, instance->dither_seed);
    int32_t kept = other->dither_seed;
    set_dither_seed(other.get());
    EXPECT_EQ(other->dither_seed, kept);
    EXPECT_NE(dither_line_seed(1, 0), dither_line_seed(2, 0));
}

}  // namespace

namespace {

// Random lines (beyond both ends of every scale) into every type, element count, mode and
// variant over odd widths: the block path writes what the plain walk writes.
TEST_F(LineOut, BlockPathEqualsScalarPath) {
    std::mt19937 rng(3);
    conv.luts.output_lut_table8.resize(4096);
    conv.luts.output_lut_table12.resize(4096);
    for (auto &v : conv.luts.output_lut_table8) v = (uint8_t)rng();
    for (auto &v : conv.luts.output_lut_table12) v = (int32_t)(rng() % 4096);
    for (const test_type &t : converted_types()) {
        for (int width : {1, 7, 8, 9, 17, 31, 100}) {
            lines4 l(width);
            for (int c = 0; c < 4; ++c)
                for (auto &v : l.v[c]) v = (int32_t)(rng() % 12000) - 3000;
            l.v[0][0] = INT32_MAX;
            l.v[1][0] = INT32_MIN;
            for (int elnum = 1; elnum <= 4; ++elnum)
                for (int mode = 1; mode <= 3; ++mode)
                    for (int lut = 0; lut < 2; ++lut) {
                        host_buffer base(t.ptype, width, 1);
                        for (auto &b : base.bytes) b = (uint8_t)rng();
                        host_buffer a = base, b = base;
                        conv.sse = 1;
                        dest_converter(l.p, a.bytes.data(), elnum, &a.raster, width, 1, mode, lut, 0);
                        conv.sse = 0;
                        dest_converter(l.p, b.bytes.data(), elnum, &b.raster, width, 1, mode, lut, 0);
                        ASSERT_EQ(a.bytes, b.bytes) << t.name << " w" << width << " e" << elnum << " m" << mode << " l" << lut;
                    }
        }
    }
}

}  // namespace

namespace {

// Rows written from the pool with the dither on (each worker dithers in its own scratch) and
// the planes dithered by the plane job: the same pixels with 1, 3 and 8 workers.
struct forked_rows {
    static host_buffer *dest;
    static std::vector<int32_t> *values;
    static void job() {
        int start = 0, count = 0;
        work_share(dest->raster.rows, &start, &count);
        int w = dest->raster.row_pixels;
        for (int y = start; y < start + count; ++y) {
            int32_t *l[4];
            for (int c = 0; c < 4; ++c) l[c] = values->data() + ((size_t)y * 4 + c) * w;
            dest_converter(l, dest->pixel(0, y), 4, &dest->raster, w, 1, 1, 0, y);
        }
    }
};
host_buffer *forked_rows::dest = nullptr;
std::vector<int32_t> *forked_rows::values = nullptr;

TEST_F(LineOut, DitheredRowsAgreeForWorkerCounts) {
    const int w = 53, h = 19;
    std::mt19937 rng(9);
    std::vector<int32_t> values((size_t)w * h * 4);
    for (auto &v : values) v = (int32_t)(rng() % 4096);
    instance->dither_seed = 99;
    std::vector<uint8_t> first;
    for (int workers : {1, 3, 8}) {
        restart_pool(workers);
        host_buffer d(PTYPE_RGBA8, w, h);
        d.raster.dither_amount = 1.5f;
        forked_rows::dest = &d;
        forked_rows::values = &values;
        Q_fork(forked_rows::job);
        if (first.empty()) first = d.bytes;
        else EXPECT_EQ(d.bytes, first) << workers;
    }
    host_buffer plain(PTYPE_RGBA8, w, h);
    forked_rows::dest = &plain;
    Q_fork(forked_rows::job);
    EXPECT_NE(plain.bytes, first);  // the dither did change something

    plane_set ref(w, h, 0, 0);
    for (int c = 0; c < 4; ++c)
        for (auto &v : ref.data[c]) v = (int16_t)(rng() % 4096);
    std::vector<int16_t> dithered[4];
    for (int workers : {1, 3, 8}) {
        restart_pool(workers);
        plane_set p = ref;
        for (int c = 0; c < 4; ++c) p.ptr[c] = p.data[c].data();
        conv.temp_raster_info = p.raster;
        run_dither_planes({p.ptr, 4, 2, w - 4, 1, h - 1, 1.0f});
        for (int c = 0; c < 4; ++c) {
            if (workers == 1) dithered[c] = p.data[c];
            else EXPECT_EQ(p.data[c], dithered[c]) << workers;
        }
    }
    EXPECT_NE(dithered[0], ref.data[0]);
}

}  // namespace

namespace {

// The 26 refusals of the row writers (given for mode 4), by element count and type.
const writer_refusal row_refusals[] = {
    {4, PTYPE_RGBAF, "dest converter: invalid alpha mode 4 for 4 -> rgbaF"},
    {4, PTYPE_RGBF, "dest converter: invalid alpha mode 4 for 4 -> rgbF"},
    {4, PTYPE_BGRA16, "dest converter: invalid alpha mode 4 for 4 -> bgra16"},
    {4, PTYPE_RGBA16, "dest converter: invalid alpha mode 4 for 4 -> rgba16"},
    {4, PTYPE_RGB16, "dest converter: invalid alpha mode 4 for 4 -> rgb16"},
    {4, PTYPE_BGRA8, "dest converter: invalid alpha mode 4 for 4 -> bgra8"},
    {4, PTYPE_RGBA8, "dest converter: invalid alpha mode 4 for 4 -> rgba8"},
    {4, PTYPE_RGB8, "dest converter: invalid alpha mode 4 for 4 -> rgb8"},
    {2, PTYPE_RGBAF, "dest converter: invalid alpha mode 4 for 2 -> rgbaF"},
    {2, PTYPE_RGBF, "dest converter: invalid alpha mode 4 for 2 -> rgbF"},
    {2, PTYPE_BGRA16, "dest converter: invalid alpha mode 4 for 2 -> bgra16"},
    {2, PTYPE_RGBA16, "dest converter: invalid alpha mode 4 for 2 -> rgba16"},
    {2, PTYPE_RGB16, "dest converter: invalid alpha mode 4 for 2 -> rgb16"},
    {2, PTYPE_BGRA8, "dest converter: invalid alpha mode 4 for 2 -> bgra8"},
    {2, PTYPE_RGBA8, "dest converter: invalid alpha mode 4 for 2 -> rgba8"},
    {2, PTYPE_RGB8, "dest converter: invalid alpha mode 4 for 2 -> rgb8"},
    {3, PTYPE_RGBAF, "dest converter: invalid alpha mode 4 for 3 -> rgbaF"},
    {3, PTYPE_BGRA16, "dest converter: invalid alpha mode 4 for 3 -> bgra16"},
    {3, PTYPE_RGBA16, "dest converter: invalid alpha mode 4 for 3 -> rgba16"},
    {3, PTYPE_BGRA8, "dest converter: invalid alpha mode 4 for 3 -> bgra8"},
    {3, PTYPE_RGBA8, "dest converter: invalid alpha mode 4 for 3 -> rgba8"},
    {1, PTYPE_RGBAF, "dest converter: invalid alpha mode 4 for 1 -> rgbaF"},
    {1, PTYPE_BGRA16, "dest converter: invalid alpha mode 4 for 1 -> bgra16"},
    {1, PTYPE_RGBA16, "dest converter: invalid alpha mode 4 for 1 -> rgba16"},
    {1, PTYPE_BGRA8, "dest converter: invalid alpha mode 4 for 1 -> bgra8"},
    {1, PTYPE_RGBA8, "dest converter: invalid alpha mode 4 for 1 -> rgba8"},
};

// Every row writer, plain and through the table, for alpha modes 0 to 4: four elements take
// mode 1 only; two carry their own alpha and are written as mode 1 for 2 and 3 too; three and
// one take 1 to 3, or any mode on types without alpha; refusals are exact.
TEST_F(LineOut, AlphaModeAcceptanceOfEveryWriter) {
    lines4 l(2, 2048);
    l.v[1].assign(2, 4095);  // the alpha of two elements; green otherwise
    l.v[3].assign(2, 4095);
    check_alpha_mode_acceptance(row_refusals, std::size(row_refusals), false,
                                [&](host_buffer &d, int elnum, int mode, int lut, int) {
                                    dest_converter(l.p, d.bytes.data(), elnum, &d.raster, 2, 1, mode, lut, 0);
                                });
}

}  // namespace

// A row passed straight through equals reading it into four lines and writing them back, for
// every type with an alpha slot, over samples that include the ends of each range (16-bit
// values above full scale, floats out of range, infinite and not a number); and the shortcut
// is refused wherever the two could differ.
TEST_F(LineOut, PassRowThroughEqualsLinesAndBack) {
    std::mt19937 rng(7);
    for (int ptype : {PTYPE_RGBA8, PTYPE_BGRA8, PTYPE_RGBA16, PTYPE_BGRA16, PTYPE_RGBAF}) {
        const test_type &t = type_info(ptype);
        const int w = 301;   // block and tail paths
        host_buffer src(ptype, w, 3, 0, 0, 4);
        for (int y = 0; y < 3; ++y) fill_random_row(src, w, y, rng);
        host_buffer direct(ptype, w, 1), through(ptype, w, 1);
        lines4 l(w);
        for (int y = 0; y < 3; ++y) {
            // Four channels; and three, the alpha copied from the same layer.
            get_fix_line_from_raster(src.bytes.data(), &src.raster, 0, w - 1, y, l.p, 4);
            dest_converter(l.p, through.bytes.data(), 4, &through.raster, w, 1, 1, 0, y);
            ASSERT_TRUE(pass_row_through(src.bytes.data(), &src.raster, 0, y, direct.bytes.data(), &direct.raster,
                                         w, 4, 1, 0)) << t.name;
            ASSERT_EQ(0, std::memcmp(direct.bytes.data(), through.bytes.data(), (size_t)w * t.bytes))
                << t.name << " row " << y;
            get_fix_line_from_raster(src.bytes.data(), &src.raster, 0, w - 1, y, l.p, 3);
            dest_converter(l.p, through.bytes.data(), 3, &through.raster, w, 1, 2, 0, y);
            copy_alpha_to_dest_row(through.bytes.data(), 0, w - 1, y, &through.raster, src.bytes.data(), &src.raster);
            ASSERT_TRUE(pass_row_through(src.bytes.data(), &src.raster, 0, y, direct.bytes.data(), &direct.raster,
                                         w, 3, 2, 0)) << t.name;
            ASSERT_EQ(0, std::memcmp(direct.bytes.data(), through.bytes.data(), (size_t)w * t.bytes))
                << t.name << " three channels, row " << y;
        }
    }

    host_buffer a(PTYPE_RGBA16, 8, 2), b(PTYPE_RGBA16, 8, 1), other(PTYPE_BGRA16, 8, 1), no_alpha(PTYPE_RGB16, 8, 2);
    auto refused = [&](const host_buffer &src, host_buffer &dst, int x0, int y, int count, int mode, int lut,
                       int elnum = 4) {
        return !pass_row_through(src.bytes.data(), &src.raster, x0, y, dst.bytes.data(), &dst.raster, count, elnum,
                                 mode, lut);
    };
    EXPECT_TRUE(refused(a, other, 0, 0, 8, 1, 0));      // another type
    EXPECT_TRUE(refused(no_alpha, no_alpha, 0, 0, 8, 1, 0));
    EXPECT_TRUE(refused(a, b, 0, 0, 8, 3, 0));          // alpha mode
    EXPECT_TRUE(refused(a, b, 0, 0, 8, 1, 0, 3));
    EXPECT_TRUE(refused(a, b, 0, 0, 8, 2, 0, 4));
    EXPECT_TRUE(refused(a, b, 0, 0, 8, 1, 0, 1));
    EXPECT_TRUE(refused(a, b, 1, 0, 8, 1, 0));          // columns beyond the source
    EXPECT_TRUE(refused(a, b, -1, 0, 8, 1, 0));
    EXPECT_TRUE(refused(a, b, 0, 2, 8, 1, 0));          // a row beyond the source
    EXPECT_FALSE(refused(a, b, 2, 1, 6, 1, 0));         // inside: taken
    b.raster.dither_amount = 0.5f;
    EXPECT_TRUE(refused(a, b, 0, 0, 8, 1, 0));
    b.raster.dither_amount = 0;
    conv.luts.output_lut_table8.assign(4096, 0);
    conv.luts.output_lut_table12.assign(4096, 0);
    EXPECT_TRUE(refused(a, b, 0, 0, 8, 1, 1));          // output table
    EXPECT_FALSE(refused(a, b, 0, 0, 8, 1, 0));         // built but not asked for
    conv.luts.input_lut_table8.assign(LUT8_SIZE, 0);
    conv.luts.input_lut_table12.assign(LUT_SIZE, 0);
    conv.luts.input_lut_enabled = 1;
    EXPECT_TRUE(refused(a, b, 0, 0, 8, 1, 0));          // input table
    conv.luts.input_lut_enabled = 0;
    instance->premultiply_input = 1;
    EXPECT_TRUE(refused(a, b, 0, 0, 8, 1, 0));
    instance->premultiply_input = 0;
    host_buffer bgra16_opaque(PTYPE_BGRA16, 8, 1);
    bgra16_opaque.raster.alpha_kind = 1;                // read as if it had no alpha
    EXPECT_TRUE(refused(bgra16_opaque, other, 0, 0, 8, 1, 0));
}


// A row of one operator in lanes: what reading the row into lines, the operator's formula and
// writing the lines back give, for every type, operator and argument pattern, for the lines as
// they are and as the planes would hold them; rows of 16 pixels, with a tail and wider.
TEST_F(LineOut, LaneRowEqualsLinesOperatorAndBack) {
    if (!wide_vectors()) GTEST_SKIP() << "no 256-bit lanes on this processor";
    std::mt19937 rng(11);
    const lane_op ops[] = {LANE_ADD, LANE_SUB, LANE_MUL12, LANE_MIN, LANE_MAX,
                           LANE_DIFF, LANE_ABS, LANE_NEG, LANE_ONE_MINUS};
    const int32_t constants[4] = {6144, -300, 4096, 70000};
    for (int ptype : {PTYPE_RGBA8, PTYPE_BGRA8, PTYPE_RGBA16, PTYPE_BGRA16, PTYPE_RGBAF})
        for (int w : {16, 37, 301}) {
            const test_type &t = type_info(ptype);
            host_buffer src(ptype, w, 1, 0, 0, 4), want(ptype, w, 1), got(ptype, w, 1);
            fill_random_row(src, w, 0, rng);
            lines4 in(w), out(w);
            get_fix_line_from_raster(src.bytes.data(), &src.raster, 0, w - 1, 0, in.p, 4);
            for (lane_op op : ops)
                for (int pattern = 0; pattern < 3; ++pattern)
                    for (bool planes : {false, true}) {
                        const bool unary = op == LANE_ABS || op == LANE_NEG || op == LANE_ONE_MINUS;
                        if (unary && pattern != 0) continue;   // a unary operator reads the input
                        lane_job job;
                        job.op = op;
                        job.input[0] = pattern != 1;
                        job.input[1] = pattern != 0;
                        job.as_planes = planes;
                        for (int c = 0; c < 4; ++c) job.constant[0][c] = job.constant[1][c] = constants[c];
                        for (int c = 0; c < 4; ++c)
                            for (int i = 0; i < w; ++i) {
                                const int32_t a = job.input[0] ? in.v[c][i] : constants[c];
                                const int32_t b = job.input[1] ? in.v[c][i] : constants[c];
                                const int32_t v = lane_scalar(op, a, b);
                                out.v[c][i] = planes ? std::clamp(v, -32767, 32767) : v;
                            }
                        dest_converter(out.p, want.bytes.data(), 4, &want.raster, w, 1, 1, 0, 0);
                        ASSERT_TRUE(lane_row_through(src.bytes.data(), &src.raster, 0, 0, got.bytes.data(), w, job));
                        ASSERT_EQ(0, std::memcmp(want.bytes.data(), got.bytes.data(), (size_t)w * t.bytes))
                            << t.name << " width " << w << " op " << (int)op << " pattern " << pattern
                            << " planes " << planes;
                    }
        }
    // Refused: fewer than 16 pixels, columns or a row beyond the source, a row over itself.
    host_buffer a(PTYPE_RGBA16, 20, 2), b(PTYPE_RGBA16, 20, 1);
    lane_job job;
    job.op = LANE_NEG;
    job.input[0] = true;
    EXPECT_FALSE(lane_row_through(a.bytes.data(), &a.raster, 0, 0, b.bytes.data(), 15, job));
    EXPECT_FALSE(lane_row_through(a.bytes.data(), &a.raster, 5, 0, b.bytes.data(), 16, job));
    EXPECT_FALSE(lane_row_through(a.bytes.data(), &a.raster, 0, 2, b.bytes.data(), 16, job));
    EXPECT_FALSE(lane_row_through(a.bytes.data(), &a.raster, 0, 0, a.bytes.data() + 8, 16, job));   // over itself
    EXPECT_TRUE(lane_row_through(a.bytes.data(), &a.raster, 4, 1, b.bytes.data(), 16, job));
}

// A row mapped through per-slot tables writes tables[slot][sample] for every sample, blocks and
// tail alike; the row must lie inside the source and not be written over itself.
TEST_F(LineOut, MappedRowLooksUpEverySlot) {
    if (!byte_table_vectors()) GTEST_SKIP() << "no byte lookups in 512-bit vectors on this processor";
    std::mt19937 rng(5);
    uint8_t tables[4][256];
    for (auto &t : tables)
        for (int v = 0; v < 256; ++v) t[v] = (uint8_t)rng();
    for (int w : {1, 16, 17, 301}) {
        host_buffer src(PTYPE_BGRA8, w, 1), dst(PTYPE_BGRA8, w, 1);
        fill_random_row(src, w, 0, rng);
        for (bool equal : {false, true}) {
            if (equal) std::memcpy(tables[2], tables[0], 256);   // slots sharing one table
            ASSERT_TRUE(map_row_through(src.bytes.data(), &src.raster, 0, 0, dst.bytes.data(), w, tables));
            for (int i = 0; i < 4 * w; ++i)
                ASSERT_EQ(dst.bytes[i], tables[i % 4][src.bytes[i]]) << "width " << w << " sample " << i;
        }
    }
    host_buffer a(PTYPE_RGBA8, 8, 1), b(PTYPE_RGBA8, 8, 1);
    EXPECT_FALSE(map_row_through(a.bytes.data(), &a.raster, 1, 0, b.bytes.data(), 8, tables));
    EXPECT_FALSE(map_row_through(a.bytes.data(), &a.raster, 0, 1, b.bytes.data(), 8, tables));
    EXPECT_FALSE(map_row_through(a.bytes.data(), &a.raster, 0, 0, a.bytes.data(), 8, tables));   // over itself
}
