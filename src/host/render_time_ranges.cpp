// Which run of frames of the first input a time effect reads around the current frame,
// computed from the effect's own parameters the way its nodes use them.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstring>

#include "genotype/genotype.h"
#include "host/param_io.h"
#include "host/render_state.h"
#include "runtime/saturate.h"
#include "runtime/tables.h"

namespace {

// Rounded and truncated as the nodes do; a frame far out saturates rather than wrapping.
int32_t R(double x) { return trunc_to_i32(x < 0 ? x - 0.5 : x + 0.5); }
// tr truncates toward zero: tr(-2.7) gives -2 where R(-2.7) gives -3, and R(2.5) gives 3.
int32_t tr(double x) { return trunc_to_i32(x); }

// The first element of the named parameter, refreshed once per command; `found` is cleared when
// the genotype has no such parameter.
double pv(genotype *g, const char *name, bool *found)
{
    // The loop stops at both nparams and the array bound; the first parameter whose name matches
    // wins, and null or unnamed entries are passed over.
    for (int i = 0; i < g->nparams && i < MAX_GENOTYPE_PARAMS; i++) {
        param *p = g->params[i];
        if (p && p->name && std::strcmp(p->name, name) == 0) {
            refresh_param_once(p);
            // Only the first value is used. Callers chain several lookups with one flag that
            // starts true and is only ever cleared here, so one missing name marks the whole set
            // as absent.
            return p->value[0];
        }
    }
    *found = false;
    // A missing parameter yields 0, but every caller tests the flag before using any value.
    return 0;
}

// Four rounds each shift the low byte out and add the table entry it selects; the final mask keeps
// the result in 0..4095, read by callers as a fraction of 4096.
uint32_t frame_hash(uint32_t v)
{
    for (int i = 0; i < 4; i++)
        v = (v >> 8) + (uint32_t)noise_perm_table[v & 255];
    return v & 4095;
}

// One period spans 4096 steps of t, built from a quarter table read at indices 0..1024. Bit 1024
// mirrors the index and bit 2048 negates: t=1500 reads entry 1024-476=548 with its sign kept, and
// t=3500 reads entry 1024-428=596 negated.
int32_t S(int32_t t)
{
    int32_t i = t & 1023;
    if (t & 1024)
        i = 1024 - i;
    int32_t v = quarter_sine_table[i];
    if (t & 2048)
        v = -v;
    return v;
}

}  // namespace

// Callers get a half-open range [first, end) of frame indices and whether fields are read; a named
// effect replaces the default whole-clip range 0..tr(T), and the result is clamped to the clip at
// the end.
void time_effect_frame_range(genotype *g, int *first_out, int *end_out, float T, int *fields_out, float cur)
{
    int first = 0, end = tr(T), fields = 0;
    bool ok = true;
    // With no genotype the name tests never run and the default range stands.
    const char *name = g ? g->name : "";
    auto is = [&](const char *s) { return std::strcmp(name, s) == 0; };
    if (!g) {
    } else if (is("Freeze Frame")) {
        const double FS = pv(g, "frame_start", &ok), FF = pv(g, "freeze_frames", &ok);
        if (ok && FF != 0) {
            // Frames are held in blocks of FF starting at FS: FS=10, FF=5 and cur=23 give
            // floor(13/5)=2, so first is 20 and end 21.
            first = tr(FS + tr(FF * std::floor((cur - FS) / FF)));
            end = first + 1;
        }
    } else if (is("Get Frame")) {
        const double G = pv(g, "get_frame", &ok), I = pv(g, "interp_frames", &ok);
        if (ok) {
            first = tr(G);
            // Interpolating reads the fetched frame and the one after it: G=7 with interp_frames
            // nonzero gives frames 7 and 8, else 7 alone.
            end = tr(I) != 0 ? first + 2 : first + 1;
        }
    } else if (is("Jitter Frames")) {
        const double D = pv(g, "jitter_frame_dist", &ok), Sd = pv(g, "seed", &ok), L = pv(g, "edit_frame_length", &ok);
        const int32_t l = tr(L);
        // An edit length under one frame leaves the default range, and also keeps the division
        // below from dividing by zero.
        if (ok && l >= 1) {
            // e is the current edit's first frame in 4096ths, formed through an unsigned shift;
            // the scaled seed is added to key the hash, so every frame of one edit gets the same
            // offset.
            const int32_t e = (int32_t)((uint32_t)((tr(cur) / l) * l) << 12);
            const uint32_t x = frame_hash((uint32_t)(e + R(Sd * 4096)));
            // A 32-bit product, as the node forms it, so that the range matches its frames.
            const int32_t off = (int32_t)((uint32_t)(tr(D * 4096) + 4055) * x) >> 24;
            first = tr(cur + off);
            end = first + 1;
        }
    } else if (is("Motion Detect")) {
        const double D = pv(g, "delay_frames", &ok);
        if (ok) {
            // The range reaches back D frames and ends just after the current one: D=3 at cur=10
            // gives frames 7 to 10.
            first = tr(cur - D);
            end = tr(cur + 1);
        }
    } else if (is("Random Edits")) {
        const double L = pv(g, "edit_frame_length", &ok), Sd = pv(g, "seed", &ok);
        const int32_t c = R(cur * 4096.0), Lf = R(L * 4096.0);
        if (ok && Lf != 0) {
            int32_t e = (c / Lf) * Lf;
            // Division truncates toward zero, so for a negative time e steps one more edit length
            // down to stay at or below c.
            if (c < 0)
                e -= Lf < 0 ? -Lf : Lf;
            const int32_t pos = c - e;
            const int32_t span = R(T * 4096.0) - Lf + 4055;
            const uint32_t x = frame_hash((uint32_t)(e + R(Sd * 4096)));
            const int32_t r = R((double)x * span / 4096.0);
            // nn keeps the whole-frame part of r, negative values taken one frame further down.
            // For c=43008 (10.5 frames) and Lf=16384 (4 frames), e=32768 and pos=10240, so first
            // is (10240+nn)>>12.
            int32_t nn = r & ~4095;
            if (r < 0)
                nn = -((-r) & ~4095) - 4096;
            first = (pos + nn) >> 12;
            end = first + 1;
        }
    } else if (is("Reverse Edits")) {
        const double L = pv(g, "edit_frame_length", &ok), E = pv(g, "edits_start", &ok), A = pv(g, "reverse_all", &ok);
        if (ok && L != 0) {
            // s is the start of the edit holding cur and r mirrors cur within it: E=0, L=10, cur=3
            // give s=0 and r=(9+0)-(3-0)=6; reverse_all mirrors r again across the clip.
            const double s = E + L * std::floor((cur - E) / L);
            const double r = (L - 1 + s) - (std::floor(cur) - s);
            first = tr(A) != 0 ? tr((T - 1) - r) : tr(r);
            end = first + 1;
        }
    } else if (is("Reverse Clip")) {
        // T=100 and cur=30.4 read frame tr(99-30)=69.
        first = tr((T - 1) - std::floor(cur));
        end = first + 1;
    } else if (is("TimeAverage")) {
        const double N = pv(g, "ave_over_frames", &ok);
        if (ok) {
            first = tr(cur - N);
            end = tr(cur + 1);
        }
    } else if (is("TimeDisplace")) {
        const double W = pv(g, "white_time_shift", &ok), B = pv(g, "black_time_shift", &ok),
                     Rel = pv(g, "shift_relative_to", &ok);
        if (ok) {
            // A nonzero shift_relative_to measures both shifts from the current frame, else from
            // frame 0; the range spans both shifted frames whichever is smaller.
            const double b = tr(Rel) != 0 ? cur : 0;
            first = tr(std::min(b + W, b + B));
            end = tr(std::max(b + W, b + B)) + 1;
        }
    } else if (is("Time Slice")) {
        const double A = pv(g, "slice_direction", &ok), N = pv(g, "slice_number", &ok), O = pv(g, "frame_offset", &ok);
        if (ok) {
            // All three parameters go to 4096ths; the angle becomes a step count for S, and
            // S(t+1024) reads the same wave a quarter period later.
            const int32_t a = R(A * 4096), n = R(N * 4096), o = R(O * 4096);
            const int32_t t = R((double)a / 1474560.0 * 4096.0);
            const int32_t sn = S(t), cs = S(t + 1024);
            // ext adds the magnitudes of the aspect-scaled first value and the second one; a zero
            // slice number is read as 1 and a zero divisor m as 1, so no division below is by
            // zero.
            const int32_t ext = std::abs(R((double)sn * render_env.aspect_ratio_fixed / 4096.0)) + std::abs(cs);
            const int32_t n1 = n == 0 ? 1 : n;
            int32_t m = R(6144.0 / n1 * 4096.0);
            if (m == 0)
                m = 1;
            const int32_t d = R((double)ext / m * 4096.0);
            // The offset minus d is floored and the offset plus d is rounded up to whole frames,
            // so the range covers both extremes around the current frame.
            first = tr(cur + (((o - d) & ~4095) >> 12));
            end = tr(cur + 1 + (((o + d + 4095) & ~4095) >> 12));
        }
    } else if (is("Time Warp RGB")) {
        const double r = pv(g, "red_shift_frames", &ok), gr = pv(g, "green_shift_frames", &ok),
                     b = pv(g, "blue_shift_frames", &ok);
        if (ok) {
            // Red -2, green 0 and blue 3 frames at cur=10 give first 8 and end 14.
            first = tr(cur + std::min(r, std::min(gr, b)));
            end = tr(cur + std::max(r, std::max(gr, b))) + 1;
        }
    } else if (is("Same Speed")) {
        // Field effects read one frame on each side of the current one: cur=10 gives frames 9 to
        // 11.
        first = tr(cur - 1);
        end = tr(cur + 2);
        fields = 1;
    } else if (is("NTSC to Film")) {
        const double fc = std::floor(cur);
        // Each four frames of cur map into a run of five: cur=9 gives 1+5*2=11, so frames 10 to 12
        // are read.
        const double s = (fc - 4 * std::floor(cur / 4)) + 5 * std::floor(cur / 4);
        first = tr(s - 1);
        end = tr(s + 2);
        fields = 1;
    } else if (is("Half Speed")) {
        // cur=9 gives tr(4.5)=4 and frames 3 to 5.
        first = tr(cur / 2) - 1;
        end = tr(cur / 2) + 2;
        fields = 1;
    } else if (is("FilmEffect")) {
        const double F = pv(g, "fields", &ok);
        const int32_t f = tr(F);
        if (ok) {
            // Up to three fields read only the current frame, and fields is set only for a
            // positive count.
            if (f <= 3) {
                fields = f <= 0 ? 0 : 1;
                first = (int)std::floor(cur);
                end = first + 1;
            } else {
                fields = 1;
                // k places tr(cur) in a five-frame cycle shifted by f; k of 2 or more starts one
                // frame back and k of 4 also ends one earlier: cur=10, f=4 give k=2, first 9 and
                // end 11.
                const int32_t k = (tr(cur) - f + 11) % 5;
                first = k > 1 ? tr(cur - 1) : tr(cur);
                end = k > 3 ? (int)std::ceil(cur - 1) + 1 : (int)std::ceil(cur) + 1;
            }
        }
    }
    if (!ok) {
        // A listed effect without its parameters reads like an unlisted one: the whole clip.
        first = 0;
        end = tr(T);
        fields = 0;
    }
    // A duration past the 32-bit range (a float of 2^31 frames) keeps to its largest.
    const int cT = trunc_to_i32(std::ceil(T));
    // T=50.5 gives cT=51, so first is held to 0..50 and end to 1..51; a start of -3 becomes 0 and
    // an end of 0 becomes 1.
    if (first < 0)
        first = 0;
    else if (first > cT - 1)
        first = cT - 1;
    if (end <= 0)
        end = 1;
    else if (end > cT)
        end = cT;
    *first_out = first;
    *end_out = end;
    *fields_out = fields;
}
