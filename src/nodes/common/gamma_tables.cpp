// The gamma tables.

#include "nodes/common/gamma_tables.h"

#include <cmath>
#include <cstdlib>

#include "nodes/common/fft_bands.h"
#include "nodes/common/fft_state.h"
#include "runtime/abort.h"

namespace {

// Half away from zero, then truncated; NaN as 0, saturated to the int32 range.
int32_t round_entry(float v)
{
    // NaN fails v == v and gives 0. Halves round away from zero: 2.5 gives floor(3.0) = 3 and -2.5
    // gives ceil(-3.0) = -3. The low end saturates at -2147483647, not INT32_MIN.
    if (!(v == v)) return 0;
    const double r = v < 0 ? std::ceil((double)v - 0.5) : std::floor((double)v + 0.5);
    if (r >= 2147483647.0) return 2147483647;
    if (r <= -2147483647.0) return -2147483647;
    return (int32_t)r;
}

template <class Entry>
void build(gamma_table_rec &t, float gamma, float scale, Entry entry)
{
    // On first use the table is allocated and always filled. After that, a call with the same
    // gamma and scale as the last fill returns without rebuilding.
    if (!t.entries) t.entries = static_cast<int32_t *>(alloc_or_abort(sizeof(int32_t) * GAMMA_ENTRIES));
    else if (gamma == t.gamma && scale == t.scale) return;
    t.gamma = gamma;
    t.scale = scale;
    t.builds++;
    int32_t *e = t.entries;
    // The fill runs in bands on the worker pool. Entry i is computed at x = i / 4096, so entry
    // 4096 is x = 1.0.
    fft_bands::run(GAMMA_ENTRIES, true, [&](size_t first, size_t count) {
        for (size_t i = first; i < first + count; i++) e[i] = entry((float)i / 4096.0f);
    });
}

void release(gamma_table_rec &t)
{
    std::free(t.entries);
    t.entries = nullptr;
    // The entries are now null, so the next build allocates and fills again whatever gamma it is
    // given.
    t.gamma = -1e30f;
    t.scale = -1e30f;
}

}  // namespace

void make_gamma_table(float gamma, float scale)
{
    build(fft_state.gamma, gamma, scale, [gamma, scale](float x) {
        float p = std::pow(x, gamma);
        // The negated test also catches a NaN power, which becomes x/16. Example: gamma 8 at x =
        // 0.25 (entry 1024) gives p ≈ 1.5e-5, below 0.015625, so p = 0.015625 and the entry is 64
        // at scale 1.
        if (!(p >= x / 16.0f)) p = x / 16.0f;
        if (p > 16.0f * x) p = 16.0f * x;
        return round_entry(p * scale * 4096.0f);
    });
}

void make_inverse_gamma_table(float gamma, float scale)
{
    gamma_table_rec &t = fft_state.inverse;
    // This is decided before build(), because build() overwrites the remembered gamma and scale.
    // The cap is then recomputed only when the entries are refilled.
    const bool rebuild = !t.entries || gamma != t.gamma || scale != t.scale;
    const float inv = 1.0f / gamma;
    build(t, gamma, scale, [inv, scale](float x) {
        float p = std::pow(x, inv);
        if (p > 16.0f * x) p = 16.0f * x;
        const int32_t v = round_entry(p * scale * 4096.0f);
        return v > 32767 ? 32767 : v;
    });
    if (rebuild) {
        const int32_t cap = round_entry(4096.0f * scale);
        // Example: scale 10 gives round(40960), which is capped to 32767.
        t.cap = cap > 32767 ? 32767 : cap;
    }
}

void apply_gamma_table(int16_t *plane, size_t samples)
{
    const int32_t *e = fft_state.gamma.entries;
    if (!e || !plane) return;
    fft_bands::run(samples, true, [&](size_t first, size_t count) {
        for (size_t i = first; i < first + count; i++) {
            int v = plane[i];
            // The clamp means entry 4096 is never read here. The result is limited to the int16
            // range before it is stored.
            v = v < 0 ? 0 : (v > 4095 ? 4095 : v);
            const int32_t out = e[v];
            plane[i] = (int16_t)(out > 32767 ? 32767 : (out < -32768 ? -32768 : out));
        }
    });
}

void apply_inverse_gamma_table(int16_t *plane, size_t samples, int32_t prescale)
{
    const int32_t *e = fft_state.inverse.entries;
    if (!e || !plane) return;
    fft_bands::run(samples, true, [&](size_t first, size_t count) {
        for (size_t i = first; i < first + count; i++) {
            int32_t v = plane[i];
            // The prescale is in 4096 units, and the 64-bit product cannot overflow. Example: v =
            // 2000 with prescale 8192 gives 4000.
            if (prescale != 4096) v = (int32_t)(((int64_t)v * prescale) >> 12);
            v = v < 0 ? 0 : (v > 4095 ? 4095 : v);
            plane[i] = (int16_t)e[v];
        }
    });
}

const int32_t *gamma_table_entries()
{
    return fft_state.gamma.entries;
}

const int32_t *inverse_gamma_table_entries()
{
    return fft_state.inverse.entries;
}

int32_t inverse_gamma_cap()
{
    return fft_state.inverse.cap;
}

void free_gamma_tables()
{
    release(fft_state.gamma);
    release(fft_state.inverse);
}
