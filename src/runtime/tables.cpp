/*
 * Builds the engine's lookup tables inside the runtime record and keeps its start-up flags. A
 * static object fills the permutation and noise tables while the library loads, and through them
 * the random and gradient tables. set_tables_and_globals, reached through
 * ensure_tables_and_globals, detects CPU features, builds the fixed-point math tables, runs the
 * PHASE_START engine steps and only then marks the tables done. Most builders test their own done
 * flag, so calling them again does nothing; build_math_tables has no flag and rebuilds. The file
 * also holds per-render helpers: the lightning point budget and the registry of the four source
 * images.
 */
#include "runtime/tables.h"

#include "runtime/render_records.h"
#include "runtime/abort.h"
#include "runtime/messages.h"
#include "runtime/engine_steps.h"

#include <cmath>
#include <cstring>
#include <ctime>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace {

const double two_pi = 6.283185307179586476925286766559;

// The improved-noise permutation of 0..255.
const uint8_t perlin_permutation[256] = {
    151, 160, 137, 91,  90,  15,  131, 13,  201, 95,  96,  53,  194, 233, 7,   225, 140, 36,  103, 30,  69,  142,
    8,   99,  37,  240, 21,  10,  23,  190, 6,   148, 247, 120, 234, 75,  0,   26,  197, 62,  94,  252, 219, 203,
    117, 35,  11,  32,  57,  177, 33,  88,  237, 149, 56,  87,  174, 20,  125, 136, 171, 168, 68,  175, 74,  165,
    71,  134, 139, 48,  27,  166, 77,  146, 158, 231, 83,  111, 229, 122, 60,  211, 133, 230, 220, 105, 92,  41,
    55,  46,  245, 40,  244, 102, 143, 54,  65,  25,  63,  161, 1,   216, 80,  73,  209, 76,  132, 187, 208, 89,
    18,  169, 200, 196, 135, 130, 116, 188, 159, 86,  164, 100, 109, 198, 173, 186, 3,   64,  52,  217, 226, 250,
    124, 123, 5,   202, 38,  147, 118, 126, 255, 82,  85,  212, 207, 206, 59,  227, 47,  16,  58,  17,  182, 189,
    28,  42,  223, 183, 170, 213, 119, 248, 152, 2,   44,  154, 163, 70,  221, 153, 101, 155, 167, 43,  172, 9,
    129, 22,  39,  253, 19,  98,  108, 110, 79,  113, 224, 232, 178, 185, 112, 104, 218, 246, 97,  228, 251, 34,
    242, 193, 238, 210, 144, 12,  191, 179, 162, 241, 81,  51,  145, 235, 249, 14,  239, 107, 49,  192, 214, 31,
    181, 199, 106, 157, 184, 84,  204, 176, 115, 121, 50,  45,  127, 4,   150, 254, 138, 236, 205, 93,  222, 114,
    67,  29,  24,  72,  243, 141, 128, 195, 78,  66,  215, 61,  156, 180};

// Fixed-point tables with 4096 steps per turn, rebuilt on every call. For example,
// quarter_sine[1024] = 4096 * sin(pi/2) = 4096, sqrt_table[1024] = 2^24 * sqrt(0.25) = 8388608,
// and atan_table[1024] = 4096 * (pi/4) / (2 pi) = 512.
void build_math_tables()
{
    engine_tables &t = runtime_state.tables;
    for (int i = 0; i < QUARTER_SINE_SIZE; ++i)
        t.quarter_sine[i] = table_round(4096.0 * std::sin(two_pi * i / 4096.0));
    for (int i = 0; i < SQRT_TABLE_SIZE; ++i)
        t.sqrt_table[i] = table_round(16777216.0 * std::sqrt(i / 4096.0));
    for (int i = 0; i < ATAN_TABLE_SIZE; ++i)
        t.atan_table[i] = table_round(4096.0 * std::atan(i / 1024.0) / two_pi);
    // The reset matters because the loop treats a cutoff of 0 as "no zero entry found yet".
    // Traced, entry 4536 rounds 0.504 up to 1 and entry 4537 rounds 0.49 down to 0, so the cutoff
    // becomes 9074. If no entry rounds to 0, the cutoff stays 0.
    t.falloff_cutoff = 0;
    for (int i = 0; i < FALLOFF_TABLE_SIZE; ++i) {
        double s = std::sqrt(i / 4608.0);
        // Both branches give w = 0.5 at s = 0.5, so the curve is continuous as it falls from 1 at
        // i = 0 toward 0 near the end of the table.
        double w = s < 0.5 ? 1.0 - 2.0 * s * s : 2.0 * (1.0 - s) * (1.0 - s);
        t.falloff[i] = table_round(4096.0 * w);
        if (t.falloff[i] == 0 && t.falloff_cutoff == 0)
            t.falloff_cutoff = 2 * i;
    }
}

// Four advances of the table-driven hash stream, mapped to -1 .. 1.
float next_gradient_coordinate(uint32_t &h)
{
    const int32_t *table = runtime_state.tables.noise_perm;
    for (int k = 0; k < 4; ++k)
        h = (h >> 8) + (uint32_t)table[h & 255];
    // The low 30 bits divided by 2^30 lie in [0, 1), so the result lies in [-1, 1).
    return (float)(2.0 * (double)(h & 0x3FFFFFFFu) / 1073741824.0 - 1.0);
}

// Tables that noise code reads before the first host call.
struct static_table_builder {
    static_table_builder()
    {
        init_permutation_tables();
        init_noise_lookup_tables();
    }
};
// Its constructor runs during static initialisation of this library, before any exported call.
const static_table_builder build_at_load;

} // namespace

int32_t table_round(double v)
{
    // The cast truncates toward zero, so adding 0.5 with the value's sign rounds half away from
    // zero: 2.5 gives 3 and -2.5 gives -3.
    return (int32_t)(v < 0 ? v - 0.5 : v + 0.5);
}

uint32_t detect_cpu_features()
{
    runtime_globals &rt = runtime_state;
    engine_tables &t = rt.tables;
    if (rt.cpu_features_done)
        return rt.cpu_edx;
    // The flag is set before the processor is queried. A later call therefore returns the stored
    // EDX even when the cpuid query failed and nothing was stored.
    rt.cpu_features_done = 1;
#if defined(__x86_64__) || defined(__i386__)
    if (__get_cpuid_max(0, nullptr) < 1)
        return 0;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return 0;
    rt.cpu_edx = edx;
    // These are the cpuid leaf 1 feature bits: EDX bits 23, 25 and 26 for MMX, SSE and SSE2, and
    // ECX bit 0 for SSE3.
    t.cpu_mmx = (edx >> 23) & 1;
    t.cpu_sse = (edx >> 25) & 1;
    t.cpu_sse2 = (edx >> 26) & 1;
    t.cpu_sse3 = ecx & 1;
    set_cpu_dispatch_level();
#endif
    return rt.cpu_edx;
}

void set_cpu_dispatch_level()
{
    engine_tables &t = runtime_state.tables;
    // Once the level is above 1 it is never recomputed.
    if (t.cpu_dispatch_level > 1)
        return;
    // The best feature wins: a processor with SSE2 but no SSE3 gets 512.
    t.cpu_dispatch_level = t.cpu_sse3 ? 2048 : t.cpu_sse2 ? 512 : t.cpu_sse ? 256 : t.cpu_mmx ? 128 : 1;
}

void init_trig_tables()
{
    engine_tables &t = runtime_state.tables;
    if (t.trig_done)
        return;
    for (int i = 0; i < SIN_FLOAT_SIZE; ++i)
        t.sin_float[i] = (float)std::sin(two_pi * i / 256.0);
    t.trig_done = 1;
}

void init_random_table()
{
    runtime_globals &rt = runtime_state;
    if (rt.random_table_done)
        return;
    // The generator always starts from 0, so every process builds the same table.
    uint64_t x = 0;
    for (int i = 0; i < NOISE_PERM_SIZE; ++i) {
        uint64_t x1 = x = (4096 * x + 150889) % 714025;
        uint64_t x2 = x = (4096 * x + 150889) % 714025;
        uint64_t x3 = x = (4096 * x + 150889) % 714025;
        // The three draws are packed into one word; the cast keeps only the low 32 bits of the
        // shifted sum.
        uint32_t v = (uint32_t)((x3 << 18) + (x2 << 8) + x1 / 4);
        rt.tables.noise_perm[i] = (int32_t)v;
    }
    // set_tables_and_globals later replaces this seed with the current time.
    rt.tables.random_seed = (int32_t)x;
    rt.random_table_done = 1;
}

void init_gradient_tables()
{
    init_random_table();
    engine_tables &t = runtime_state.tables;
    // Three warm-up advances from entry 123 of the random table start the hash stream.
    uint32_t h = (uint32_t)t.noise_perm[123];
    for (int k = 0; k < 3; ++k)
        h = (h >> 8) + (uint32_t)t.noise_perm[h & 255];
    int n = 0;
    while (n < GRADIENT_TABLE_SIZE) {
        float u = next_gradient_coordinate(h);
        float v = next_gradient_coordinate(h);
        float length = std::sqrt(u * u + v * v);
        // Rejection sampling keeps only non-zero points inside the unit disc and scales each one
        // to length 1. The loop runs until all 256 slots are filled.
        if (length < 1.0f && length > 0.0f) {
            t.gradient_2d[n][0] = u / length;
            t.gradient_2d[n][1] = v / length;
            ++n;
        }
    }
    n = 0;
    // The 3D pass continues the same stream h. Its vectors therefore depend on how many draws the
    // 2D pass used.
    while (n < GRADIENT_TABLE_SIZE) {
        float u = next_gradient_coordinate(h);
        float v = next_gradient_coordinate(h);
        float w = next_gradient_coordinate(h);
        float length = std::sqrt(u * u + v * v + w * w);
        if (length < 1.0f && length > 0.0f) {
            t.gradient_3d[n][0] = u / length;
            t.gradient_3d[n][1] = v / length;
            t.gradient_3d[n][2] = w / length;
            ++n;
        }
    }
}

void init_permutation_tables()
{
    engine_tables &t = runtime_state.tables;
    if (t.permutation_done)
        return;
    // The 256-entry permutation is repeated four times, so an index up to 1023 needs no wrap.
    for (int i = 0; i < PERLIN_BYTES_SIZE; ++i)
        t.perlin_bytes[i] = perlin_permutation[i & 255];
    init_gradient_tables();
    t.permutation_done = 1;
}

void init_noise_lookup_tables()
{
    engine_tables &t = runtime_state.tables;
    if (t.noise_lookup_done)
        return;
    for (int i = 0; i < PERLIN_INTS_SIZE; ++i)
        t.perlin_ints[i] = perlin_permutation[i & 255];
    t.noise_lookup_done = 1;
}

void set_tables_and_globals()
{
    runtime_globals &rt = runtime_state;
    detect_cpu_features();
    build_math_tables();
    init_random_table();
    init_trig_tables();
    rt.tables.random_seed = (int32_t)time(nullptr);
    run_engine_steps(PHASE_START);
    // This flag is stored last, so ensure_tables_and_globals sees "done" only after every earlier
    // step has run.
    rt.tables_done.store(1);
}

void ensure_tables_and_globals()
{
    if (!runtime_state.tables_done.load())
        set_tables_and_globals();
}

int tables_and_globals_done()
{
    return runtime_state.tables_done.load();
}

void setup_luts()
{
    runtime_globals &rt = runtime_state;
    if (rt.luts_loaded)
        return;
    // The flag is set before the steps run, so any call made while they run returns at once.
    rt.luts_loaded = 1;
    run_engine_steps(PHASE_LUT_SETUP);
}

void note_event_seen()
{
    runtime_state.event_seen = 1;
}

int event_seen()
{
    return runtime_state.event_seen;
}

void compute_time_seed()
{
    runtime_globals &rt = runtime_state;
    const render_info &ri = render_env.info;
    int res = ri.res > 0 ? ri.res : 1;
    // The budget is frame_width * pixscale * 10^6 / (res * 720). For example, 1920 * 1 * 10^6 /
    // (72 * 720) gives 37037. A res of 0 or below is treated as 1.
    double budget = (double)ri.frame_width * ri.pixscale * 1000000.0 / ((double)res * 720.0);
    // Out-of-range values are clamped to the int range. A NaN fails both comparisons and then also
    // fails budget > 0, so it becomes 0.
    if (!(budget >= -2147483647.0 && budget <= 2147483647.0))
        budget = budget > 0 ? 2147483647.0 : 0.0;
    rt.lightning_point_budget = (int)budget;
    rt.lightning_point_count = 0;
}

void clear_int_pair(int *pair)
{
    pair[0] = 0;
    pair[1] = 0;
}

void init_source_image(const void *image, int number, int kind)
{
    runtime_globals &rt = runtime_state;
    // Slots 0 to 6 are x, y, xy and the four inputs; input n is slot n + 2.
    int slot = number + 2;
    if (slot >= 7) {
        report_message(MSG_ERROR, "init_source_image: number is above maximum allowed.");
        raise_abort(ABORT_USAGE);
    }
    if (!image) {
        report_message(MSG_ERROR, "init_source_image: image_ptr is NULL.");
        raise_abort(ABORT_USAGE);
    }
    Globals *g = current_globals();
    // This runs before the 1 to 4 check, so numbers -2 to 0 still write the kind into the x, y or
    // xy slot and then only report an error.
    if (g && slot >= 0)
        g->var_elnum[GVAR_X + slot] = (uint8_t)kind;
    if (number < 1 || number > 4) {
        report_message(MSG_ERROR, "init_source_image: bad image_number, should be 1 - 4.");
        return;
    }
    rt.source_images[number - 1] = image;
    rt.source_image_kinds[number - 1] = kind;
}

const void *get_source_image(int number)
{
    // Numbers outside 1 to 4 give null here and kind 0 in get_source_image_kind.
    return number >= 1 && number <= 4 ? runtime_state.source_images[number - 1] : nullptr;
}

int get_source_image_kind(int number)
{
    return number >= 1 && number <= 4 ? runtime_state.source_image_kinds[number - 1] : 0;
}
