// Film response tables, grain amplitude curves and the grain node.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "nodes/film/film_lut.h"
#include "nodes/film/film_state.h"
#include "nodes/film/grain.h"
#include "nodes/common/definition_libraries.h"
#include "nodes/common/library_state.h"
#include "support/engine_setup.h"
#include "support/image_rig.h"

namespace {

// The film-type lists hold only their "None" entries; tests add their own types after them.
struct film_fixture : ::testing::Test {
    // Clears the cached response and the film types, then loads from a path that does not exist so
    // that the lists keep only their defaults.
    void SetUp() override
    {
        film_state.response = film_response_cache{};
        free_film_types();
        load_film_types_from_path("/nonexistent/q_filmtypes.text");
    }
    // Also puts the worker count back to 1, since several tests raise it.
    void TearDown() override
    {
        film_state.response = film_response_cache{};
        free_film_types();
        use_workers(1);
    }
};

// The film indices stay 0 from value-initialisation, with negative gain 1, the given print gain on
// all three channels, and fixed grain, midtone, dark and bright settings.
film_response_params film_request(float mix, float gamma_in, float gamma_out, float gain)
{
    film_response_params p{};
    p.mix = mix;
    p.gamma_in = gamma_in;
    p.gamma_out = gamma_out;
    p.neg_gain = 1;
    for (int c = 0; c < 3; c++) {
        p.print_gain[c] = gain;
        p.grain_amp[c] = 0.5f;
        p.midtones[c] = 0.4f;
    }
    p.darks = 0.2f;
    p.brights = 0.6f;
    return p;
}

TEST_F(film_fixture, WithoutFilmsTheTableIsTheGammaAndGainChain)
{
    // The cache is reset on each round, so the table is rebuilt under each worker count.
    for (int workers : {1, 8}) {
        use_workers(workers);
        film_state.response = film_response_cache{};
        film_response_params p = film_request(0.75f, 1.3f, 0.9f, 1.2f);
        prepare_film_response(p);
        EXPECT_EQ(p.floor, 0.0f);
        EXPECT_EQ(p.range_offset, 0.0f);
        EXPECT_EQ(p.range_scale, 1.0f);
        for (int i = 0; i <= 4096; i += 7) {
            const double x = i / 4096.0;
            // The expected entry is x + mix·((gain·x^gamma_in)^(1/gamma_out) − x) scaled by 4096.
            // At x=1 this is about 1 + 0.75·(1.2^1.11 − 1) ≈ 1.168, an entry near 4786, so entries
            // can exceed 4096.
            const double want = x + 0.75 * (std::pow(1.2 * std::pow(x, 1.3), 1 / 0.9) - x);
            EXPECT_NEAR(film_lut(1)[i], 4096 * want, 1.5) << i << " workers " << workers;
        }
    }
    // A mix of 0 gives the identity table whatever the gammas and gain, and every entry is
    // checked.
    film_response_params identity = film_request(0, 2, 3, 4);
    prepare_film_response(identity);
    for (int i = 0; i <= 4096; i++)
        ASSERT_EQ(film_lut(0)[i], i);
}

TEST_F(film_fixture, GrainCurvesPeakAtTheMidtones)
{
    film_response_params p{};
    p.mode = 1;
    p.darks = 0.25f;
    p.brights = 0.5f;
    for (int c = 0; c < 3; c++) {
        p.grain_amp[c] = 2.0f;
        p.midtones[c] = 0.5f;
    }
    prepare_film_response(p);
    // The curve is indexed 0..64 over the tone range, with midtones 0.5 placing the peak at 32:
    // darks 0.25·2=0.5, peak 2, brights 0.5·2=1.
    const float *curve = film_grain_curve(0);
    EXPECT_FLOAT_EQ(curve[0], 0.5f);    // darks x amplitude
    EXPECT_FLOAT_EQ(curve[32], 2.0f);   // the peak
    EXPECT_FLOAT_EQ(curve[64], 1.0f);   // brights x amplitude
    // The curve never falls on the way from the darks up to the peak.
    for (int j = 1; j <= 32; j++)
        EXPECT_GE(curve[j], curve[j - 1]);
}

TEST_F(film_fixture, SplinesPassThroughTheirPoints)
{
    const float x[] = {-3, -2, -1, 0, 1}, y[] = {0.1f, 0.4f, 1.2f, 2.3f, 2.8f};
    float y2[5];
    spline_setup(x, y, 5, y2);
    // Both end second derivatives are zero.
    EXPECT_EQ(y2[0], 0.0f);
    EXPECT_EQ(y2[4], 0.0f);
    for (int k = 0; k < 5; k++) {
        // A fresh bracket for each lookup, since the queries jump around.
        spline_bracket b{0, 0};
        EXPECT_NEAR(spline(x, y, y2, 5, x[k], b), y[k], 1e-6);
    }
    // Points on a line give the line between them and beyond.
    const float ly[] = {1, 3, 5, 7, 9};
    float ly2[5];
    spline_setup(x, ly, 5, ly2);
    spline_bracket b{0, 0};
    // One bracket is reused across rising queries, including -3.5 and 1.5 outside the points. For
    // example, v=-3.5 gives 2·(-3.5)+7=0.
    for (float v : {-3.5f, -2.25f, -0.4f, 0.9f, 1.5f})
        EXPECT_NEAR(spline(x, ly, ly2, 5, v, b), 2 * v + 7, 1e-5);
    // One point: the value passes through.
    spline_bracket one{0, 0};
    EXPECT_EQ(spline(x, y, y2, 1, 0.7f, one), 0.7f);
}

TEST_F(film_fixture, ANegativeAndPrintChainMatchesAFloatReference)
{
    // Curves through (-3, 0.1) and (1, 2.1) have slope 2/4 = 0.5. Appended after the "None" entry,
    // this type takes index 1.
    film_type &neg = *new_film_type();
    neg.normal_gray_exposure = 0;
    neg.curve_x_type = 0;
    for (int c = 0; c < 3; c++) {
        neg.exposure_compensation[c] = 1;
        neg.grain[c] = 0.1f;
        neg.curve_point_count[c] = 2;
        neg.curve_x[c][0] = -3;
        neg.curve_x[c][1] = 1;
        neg.curve_y[c][0] = 0.1f;
        neg.curve_y[c][1] = 2.1f;   // density rises 0.5 per decade
    }
    library_state.negative_film_types[library_state.negative_count++] = &neg;
    film_response_params p = film_request(1, 1, 1, 1);
    p.neg_film = 1;
    p.print_film = 0;
    prepare_film_response(p);
    EXPECT_FLOAT_EQ(p.floor, 0.015873f);
    // The chain by hand: T = 10^-(0.5 (log10 E' + 3.7) + 0.1 - ... ), then 1.5 T + 0.75, stretched.
    auto chain = [&](double x) {
        const double e = (x + 0.015873) * 1.0;
        const double X1 = std::log10(e) + 0.7;
        const double Y1 = 0.1 + (X1 + 3) * 0.5;
        return 1.5 * std::pow(10.0, -Y1) + 0.75;
    };
    // Normalising between the two endpoint values maps the chain onto 0..4096, whichever end is
    // larger.
    const double lo = std::min(chain(0), chain(1)), hi = std::max(chain(0), chain(1));
    for (int i = 0; i <= 4096; i += 64) {
        const double want = (chain(i / 4096.0) - lo) / (hi - lo);
        // Checked every 64th entry, with a tolerance of 2.
        EXPECT_NEAR(film_lut(2)[i], 4096 * want, 2.0) << i;
    }
    // Between the evaluated entries the table interpolates: close to the chain still.
    EXPECT_NEAR(film_lut(0)[2056], 4096 * (chain(2056 / 4096.0) - lo) / (hi - lo), 4.0);
    // An index past the list means "None".
    film_response_params wild = film_request(1, 1, 1, 1);
    // Both indices are out of range. The negative index is reset to 0, and the top entry of the
    // table stays 4096.
    wild.neg_film = 99;
    wild.print_film = -4;
    prepare_film_response(wild);
    EXPECT_EQ(wild.neg_film, 0);
    EXPECT_EQ(film_lut(0)[4096], 4096);
}

TEST(GrainFields, HoldModes)
{
    // Without a hold, frame 10.7 gives field seeds 20 and 21, twice the whole frame and one more.
    EXPECT_EQ(grain_field_seeds(10.7, 0, true).A, 20u);
    EXPECT_EQ(grain_field_seeds(10.7, 0, true).B, 21u);
    // With hold mode 1, frame 10.2 gives 20 for the second field rather than 21.
    EXPECT_EQ(grain_field_seeds(10.2, 1, true).B, 20u);
    // 3:2 pull-down: k = 2t - 2 (hold - 2) + 14.
    const grain_fields f = grain_field_seeds(3, 2, false);   // k = 20 and 21
    EXPECT_EQ(f.A, 8u);
    EXPECT_EQ(f.B, 8u);
    const grain_fields g = grain_field_seeds(4, 2, false);   // k = 22, 23
    EXPECT_EQ(g.A, 9u);
    EXPECT_EQ(g.B, 9u);
    const grain_fields h = grain_field_seeds(5, 2, true);   // k = 24, 25 -> 9, 10, swapped
    EXPECT_EQ(h.A, 10u);
    EXPECT_EQ(h.B, 9u);
}

// The grain node's inputs in order: a flat 2048 image, per-channel amplitude, three and two 2048
// constants, mono, per-channel blur, hold, and a final 5. The cache is reset each call and the
// frame is restored to 0 afterwards.
std::vector<plane_data> grain_render(float frame, int workers, std::vector<int32_t> amp, int32_t blur, int32_t mono,
                                     int32_t hold = 0, int W = 37, int H = 29)
{
    use_workers(workers);
    image_rig rig(W, H);
    render_env.frame_number = frame;
    film_state.response = film_response_cache{};
    node *n = rig.call("grain", {rig.flat(3, 2048), rig.constant(3, amp[0], amp[1], amp[2]),
                                 rig.constant(3, 2048, 2048, 2048), rig.constant(2, 2048, 2048), rig.constant(1, mono),
                                 rig.constant(3, blur, blur, blur), rig.constant(1, hold), rig.constant(1, 5)});
    rig.run(n);
    render_env.frame_number = 0;
    return {rig.plane(n, 0), rig.plane(n, 1), rig.plane(n, 2)};
}

TEST_F(film_fixture, GrainIsTheSameEachRenderAndWorkerCountAndMovesWithTheFrame)
{
    // Each blur setting must give the same output on every worker count, change with the frame,
    // and differ between channels.
    for (int32_t blur : {0, 4096}) {
        const auto one = grain_render(3, 1, {2048, 2048, 2048}, blur, 0);
        EXPECT_EQ(grain_render(3, 1, {2048, 2048, 2048}, blur, 0), one);
        EXPECT_EQ(grain_render(3, 3, {2048, 2048, 2048}, blur, 0), one);
        EXPECT_EQ(grain_render(3, 8, {2048, 2048, 2048}, blur, 0), one);
        EXPECT_NE(grain_render(4, 1, {2048, 2048, 2048}, blur, 0), one);
        EXPECT_NE(one[0], one[1]) << "channels share noise without mono";
    }
}

TEST_F(film_fixture, GrainAmountsMonoAndRowEnds)
{
    const plane_data flat((size_t)37 * 29, 2048);
    // Zero and negative amplitudes both leave the image unchanged.
    const auto none = grain_render(3, 1, {0, -100, 0}, 0, 0);
    EXPECT_EQ(none[0], flat);
    EXPECT_EQ(none[1], flat);
    const auto mono = grain_render(3, 1, {2048, 2048, 2048}, 0, 4096);
    EXPECT_EQ(mono[0], mono[1]);
    EXPECT_EQ(mono[1], mono[2]);
    // Noise statistics on a flat grey: centred, spread like a uniform of 2048 x amplitude.
    double sum = 0, sq = 0;
    // Counts the rows whose last column moved, so that grain reaching the row ends is checked
    // (more than 20 of 29 rows).
    int changed_last = 0;
    for (int y = 0; y < 29; y++)
        for (int x = 0; x < 37; x++) {
            const double d = mono[0][(size_t)y * 37 + x] - 2048;
            sum += d;
            sq += d * d;
            if (x == 36 && d != 0)
                changed_last++;
        }
    const double n = 37.0 * 29, mean = sum / n, sd = std::sqrt(sq / n - mean * mean);
    // Amplitude 0.5 at the peak: v in -2048..2032 scaled by 0.5 -> sd about 1024 / sqrt(3) x 1.
    EXPECT_NEAR(mean, -4, 60);
    EXPECT_NEAR(sd, 1024 / std::sqrt(3.0), 80);
    EXPECT_GT(changed_last, 20);
}

}  // namespace

namespace {

// All values are in 4096 units, so mix, gammas and scale default to 1, and film indices 0 mean
// "None".
struct effect_args {
    int32_t neg = 0, print = 0, fields = 0, blur = 0;
    int32_t mix = 4096, gamma_in = 4096, gamma_out = 4096, flip = 0;
    int32_t neg_exp = 0, print_exp = 0;
    int32_t offset = 0, scale = 4096;
    int32_t bright = 0, soft = 0, width = 4096;
    int32_t amp = 0, grain_blur = 0;
};

// Packs the settings into the film_effect node's grouped constants at frame 6, and returns as many
// planes as the image has.
std::vector<plane_data> effect_render(const std::vector<plane_data> &image, const effect_args &a, int workers,
                                      int W, int H)
{
    use_workers(workers);
    image_rig rig(W, H);
    render_env.frame_number = 6;
    node *n = rig.call(
        "film_effect",
        {rig.image(image), rig.constant(4, a.neg, a.print, a.fields, a.blur),
         rig.constant(4, a.mix, a.gamma_in, a.gamma_out, a.flip), rig.constant(1, a.neg_exp),
         rig.constant(3, a.print_exp, a.print_exp, a.print_exp), rig.constant(2, a.offset, a.scale),
         rig.constant(3, a.bright, a.bright, a.bright), rig.constant(1, a.soft), rig.constant(3, a.width, a.width, a.width),
         rig.constant(3, a.amp, a.amp, a.amp), rig.constant(4, 2048, 2048, 2048, 0),
         rig.constant(3, a.grain_blur, a.grain_blur, a.grain_blur), rig.constant(4, 0, 9, 1024, 1024)});
    rig.run(n);
    render_env.frame_number = 0;
    std::vector<plane_data> out;
    for (size_t c = 0; c < image.size(); c++)
        out.push_back(rig.plane(n, (int)c));
    return out;
}

TEST_F(film_fixture, FilmEffectWithoutFilmsIsTheTableAndLeavesAlpha)
{
    const int W = 40, H = 30;
    // The ramp runs from -500 upward by 5, so it covers values on both sides of 0..4096.
    const plane_data ramp = make_plane(W, H, [&](int x, int y) { return (x + W * y) * 5 - 500; });
    const plane_data alpha = make_plane(W, H, [](int x, int) { return 100 * x; });
    const auto out = effect_render({ramp, ramp, ramp, alpha}, effect_args{}, 1, W, H);
    for (size_t i = 0; i < ramp.size(); i++)
        ASSERT_EQ(out[0][i], std::clamp<int>(ramp[i], 0, 4096)) << i;
    EXPECT_EQ(out[3], alpha);
    // No mix: no table (values outside 0..1 survive).
    effect_args none;
    none.mix = 0;
    EXPECT_EQ(effect_render({ramp, ramp, ramp}, none, 1, W, H)[1], ramp);
    // Offset and scale (0, 2048) halve.
    effect_args half = none;
    half.scale = 2048;
    const auto halved = effect_render({ramp, ramp, ramp}, half, 1, W, H);
    for (size_t i = 0; i < ramp.size(); i++)
        ASSERT_EQ(halved[2][i], (2048 * ramp[i]) >> 12);
}

TEST_F(film_fixture, FilmEffectSoftFocusBlurAndGrainAcrossWorkers)
{
    const int W = 33, H = 21;
    const plane_data flat((size_t)W * H, 1500);
    effect_args soft;
    soft.mix = 0;
    soft.soft = 4096;
    soft.width = 200;
    // A flat picture blurred is the same picture.
    const auto blurred = effect_render({flat, flat, flat}, soft, 1, W, H);
    // Soft focus may shift a flat picture by at most 2.
    for (int16_t v : blurred[0])
        EXPECT_NEAR(v, 1500, 2);
    effect_args busy;
    // In 4096 units, 3 << 12 is a fields value of 3.
    busy.fields = 3 << 12;
    busy.blur = 100;
    busy.bright = 2048;
    busy.width = 300;
    busy.amp = 2048;
    busy.grain_blur = 2048;
    const plane_data ramp = make_plane(W, H, [](int x, int y) { return 60 * x + 40 * y; });
    const auto one = effect_render({ramp, ramp, ramp, flat}, busy, 1, W, H);
    // All effects together give the same bytes on 1, 3 and 8 workers.
    EXPECT_EQ(effect_render({ramp, ramp, ramp, flat}, busy, 3, W, H), one);
    EXPECT_EQ(effect_render({ramp, ramp, ramp, flat}, busy, 8, W, H), one);
}

}  // namespace
