// The directional blur's kernel raster: its size rule, the shift limit and the alpha envelope.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "blur/fft_rig.h"
#include "genotype/render_context.h"
#include "nodes/blur/fft_nodes.h"
#include "runtime/render_records.h"
#include "support/message_recorder.h"

namespace {

// The kernels below are drawn for an 800 x 600 frame at full resolution.
void use_800x600_frame()
{
    fft_rig::use_workers(2);
    render_env.info.frame_width = 800;
    render_env.info.frame_height = 600;
    render_env.info.pixscale = 1.0;
    render_env.info.res = 1;
    render_env.pixel_y_scale = 1.0f;
}

}  // namespace

TEST(DirBlurKernel, RasterSizeShiftLimitAndEnvelope)
{
    use_800x600_frame();
    // Amount 1.0 on an 800-pixel frame: r = 100; angle 0, shift 0.
    float r[4] = {100, 100, 100, 100}, s[4] = {0, 0, 0, 0};
    checked_buffer<float> planes[4];
    int32_t w = 0, h = 0;
    fft_nodes::make_dir_blur_kernel(make_render_context(), planes, &w, &h, r, s, 0.0f, 0.0f, 1, 1);
    EXPECT_EQ(w, 2 * (int)std::floor(100 / 2.0 + 0.5) + 6);
    EXPECT_EQ(h, 6);
    double sum = 0;
    for (int i = 0; i < w * h; i++) sum += planes[0][i];
    EXPECT_NEAR(sum, 101.0, 1.0);   // one unit per column the line crosses
    // A shift beyond the limit L = 800 (the frame's longer side) is clamped to L / r, with a note.
    float far[1] = {1000};
    fft_nodes::make_dir_blur_kernel(make_render_context(), planes, &w, &h, r, far, 0.0f, 0.0f, 1, 1);
    EXPECT_FLOAT_EQ(far[0], 8.0f);
    EXPECT_EQ(w, 800);
    // Four kernels of different lengths: the fourth is the envelope of the first three.
    float r4[4] = {10, 20, 30, 40}, s4[4] = {0, 0, 0, 0};
    fft_nodes::make_dir_blur_kernel(make_render_context(), planes, &w, &h, r4, s4, 0.3f, 0.0f, 2, 4);
    for (int i = 0; i < w * h; i++)
        EXPECT_EQ(planes[3][i], std::max({planes[0][i], planes[1][i], planes[2][i]}));
}

TEST(DirBlurKernel, ARasterOverAQuarterOfTheFrameIsScaledDownWhole)
{
    use_800x600_frame();
    // The quarter of a frame no smaller than 720 x 720.
    const double area = 0.25 * 720 * 720;
    const float diagonal = (float)(M_PI / 4);
    struct size_case {
        float r, shift, theta;
        bool scaled;
    } cases[] = {{1000, 0, diagonal, true}, {100, 6, diagonal, true}, {480, 0, diagonal, false}, {790, 0, 0, false}};
    for (const size_case &c : cases) {
        message_recorder log;
        float r[4] = {c.r, c.r, c.r, c.r}, s[4] = {c.shift, 0, 0, 0};
        checked_buffer<float> planes[4];
        int32_t w = 0, h = 0;
        fft_nodes::make_dir_blur_kernel(make_render_context(), planes, &w, &h, r, s, c.theta, 0.0f, 1, 1);
        EXPECT_LE((double)w * h, area) << c.r;
        EXPECT_EQ(log.saw(MSG_WARNING, "cover over a quarter of the frame"), c.scaled) << c.r << log.all();
        const double half = 0.5 * c.r * std::cos(c.theta) * (1 + c.shift);
        if (!c.scaled) {
            EXPECT_EQ(w, 2 * (int)std::floor(half + 0.5) + 6) << c.r;
        }
        // Scaled whole, the line keeps its direction: every tap lies on the diagonal through the
        // centre, shifted along it, and none is cut at the raster's edge.
        if (c.theta != diagonal) continue;
        {
            double sum = 0;
            for (int32_t y = 0; y < h; y++)
                for (int32_t x = 0; x < w; x++) {
                    const float v = planes[0][(size_t)y * w + x];
                    if (v == 0) continue;
                    sum += v;
                    EXPECT_LE(std::abs((x - w / 2) - (y - h / 2)), 2) << c.r << " at " << x << "," << y;
                }
            EXPECT_NEAR(sum, 0.5 * c.r * std::sqrt(2.0) * (c.scaled ? (w - 6.0) / (2 * half) : 1.0), 3.0) << c.r;
        }
    }
}

TEST(DirBlurKernel, KeyFormat)
{
    const float r[4] = {1.5f, 2, 3, 4}, s[4] = {0.25f, 0, 0, 0};
    EXPECT_EQ(fft_nodes::make_blur_dir_key(r, s, -0.5f, 0.1f, 2, 1, 1),
              "blur_dir(1.500000,1.500000,1.500000,1.500000,0.250000,0.250000,0.250000,0.250000,-0.500000,"
              "0.100000,2,1,1)");
}
