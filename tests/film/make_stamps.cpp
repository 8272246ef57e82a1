// Makes the stamps of data/stamps: dust motes, stains and hairs drawn here from simple shapes,
// written as GMI containers (raw and run-length) and greyscale JPEGs (with and without a
// resolution). Samples are coverage: 255 where the stamp covers the frame fully.
//
//     make_stamps OUTPUT_FOLDER      (scripts/make-stamps runs it on data/stamps)

#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "film/stamp_writer.h"

namespace {

// A 32-bit linear congruential generator; unsigned arithmetic wraps mod 2^32. next() uses the top
// 24 bits, giving a value in [0, 1).
struct rng {
    uint32_t s;
    double next()
    {
        s = s * 1664525u + 1013904223u;
        return (s >> 8) / 16777216.0;
    }
};

using image = std::vector<uint8_t>;

// Rounds to the nearest byte after clamping, so any v of 255 or more is 255.
uint8_t clamp8(double v) { return (uint8_t)(v <= 0 ? 0 : v >= 255 ? 255 : std::lround(v)); }

// An irregular soft blob: a disc whose radius wanders with the angle.
image blob(int w, int h, uint32_t seed, double softness, bool ring)
{
    rng r{seed};
    double amp[4], ph[4];
    for (int k = 0; k < 4; k++) {
        // The amplitudes sum to at most 0.12 * (1 + 1/2 + 1/3 + 1/4) = 0.25. The radius factor rr
        // therefore stays within [0.75, 1.25] and never reaches zero in the division below.
        amp[k] = 0.12 * r.next() / (k + 1);
        ph[k] = 6.2831853 * r.next();
    }
    image out((size_t)w * h);
    const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0, R = 0.42 * std::min(w, h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const double dx = x - cx, dy = y - cy, a = std::atan2(dy, dx);
            double rr = 1;
            for (int k = 0; k < 4; k++)
                rr += amp[k] * std::sin((k + 2) * a + ph[k]);
            const double d = std::sqrt(dx * dx + dy * dy) / (R * rr);
            // Coverage falls linearly with the normalised distance d and reaches 0 at the edge (d
            // = 1). With softness 0.25 the value is 1 or more, so fully covered, out to d = 0.75.
            double v = (1 - d) / softness;
            if (ring)
                v = std::min(v, (d - 0.55) / softness) + 0.25 * std::max(0.0, 1 - d);
            out[(size_t)y * w + x] = clamp8(255 * v);
        }
    return out;
}

// A hair: a thin curve across the picture with a soft edge.
image hair(int w, int h, uint32_t seed)
{
    rng r{seed};
    const double bend = (r.next() - 0.5) * 0.6 * h, wav = 1 + 2 * r.next(), thick = 0.8 + 0.8 * r.next();
    image out((size_t)w * h);
    for (int x = 0; x < w; x++) {
        // t runs from 0 to 1 across the width. The callers here pass widths of 80 or more.
        const double t = (double)x / (w - 1);
        const double yc = h / 2.0 + bend * std::sin(3.14159265 * t) + 0.15 * h * std::sin(6.2831853 * wav * t);
        for (int y = 0; y < h; y++) {
            const double d = std::fabs(y - yc) / thick;
            // Fades the hair in over the first twelfth of the width and out over the last, so both
            // ends are 0.
            const double fade = std::min(1.0, std::min(t, 1 - t) * 12);
            // A parabolic profile: full at the centre line, 0 at thick pixels away.
            out[(size_t)y * w + x] = clamp8(255 * std::max(0.0, 1 - d * d) * fade);
        }
    }
    return out;
}

void write(const std::string &path, const std::string &bytes)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    // A failed open or a short write prints the system error and ends the tool with status 1.
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
        std::perror(path.c_str());
        std::exit(1);
    }
    std::fclose(f);
}

gmi_image gmi(int coding, int w, int h, int res, image samples)
{
    gmi_image g;
    g.coding = coding;
    g.width = (uint16_t)w;
    g.height = (uint16_t)h;
    g.x_res = g.y_res = (uint16_t)res;
    g.samples = std::move(samples);
    return g;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_stamps OUTPUT_FOLDER\n");
        return 2;
    }
    const std::string root = argv[1];
    // mkdir's result is ignored, so folders that already exist are fine.
    for (const char *sub : {"", "/dust", "/film-stains", "/hairs"})
        mkdir((root + sub).c_str(), 0755);

    std::vector<gmi_image> motes;
    for (int i = 0; i < 6; i++) {
        // Mote sides run 9, 13, ..., 29; the heights add 0, 1 or 2 so that not every mote is
        // square.
        const int s = 9 + 4 * i;
        // Coding 0 is raw samples at a resolution of 100.
        motes.push_back(gmi(0, s, s + (i % 3), 100, blob(s, s + (i % 3), 11u + i, 0.25, false)));
    }
    write(root + "/dust/motes.gmi", gmi_file(motes));
    // Written with a resolution of 200 x 200.
    write(root + "/dust/fleck.jpg", jpeg_grey(24, 16, blob(24, 16, 99u, 0.3, false), 200, 200));

    std::vector<gmi_image> blots;
    for (int i = 0; i < 4; i++) {
        const int w = 40 + 12 * i, h = 36 + 8 * i;
        // Run-length coded at a resolution of 150; the third blot (i == 2) is the ring shape.
        blots.push_back(gmi(1, w, h, 150, blob(w, h, 301u + i, 0.6, i == 2)));
    }
    write(root + "/film-stains/blots.gmi", gmi_file(blots));
    // No resolution is given, so the JPEG gets the defaults of 0 and carries no density.
    write(root + "/film-stains/ring.jpeg", jpeg_grey(48, 48, blob(48, 48, 7u, 0.5, true)));

    std::vector<gmi_image> hairs;
    for (int i = 0; i < 4; i++)
        hairs.push_back(gmi(1, 96 + 16 * i, 20, 100, hair(96 + 16 * i, 20, 501u + i)));
    write(root + "/hairs/hairs.gmi", gmi_file(hairs));
    write(root + "/hairs/curl.jpg", jpeg_grey(80, 24, hair(80, 24, 777u), 100, 100));
    return 0;
}
