#include "convert/convert_state.h"
#include "runtime/engine_steps.h"
#include "runtime/fork.h"
#include "runtime/runtime_state.h"
#include "runtime/tables.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "convert/pixel_codec.h"
#include "runtime/render_records.h"
#include "runtime/messages.h"

convert_state conv;

namespace {

int32_t cpu_has_sse() {
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_cpu_supports("sse2") ? 1 : 0;
#else
    return 0;
#endif
}

// Seeds handed out to instances; the counter keeps them distinct within a process.
std::atomic<uint32_t> dither_seed_counter{0};

uint64_t hash_text(const char *s) {
    uint64_t h = 1469598103934665603ull;  // FNV-1a
    for (; *s; ++s) {
        h ^= (unsigned char)*s;
        h *= 1099511628211ull;
    }
    return h ? h : 1;  // 0 marks a free slot
}

}  // namespace

void reset_convert_state() {
    conv.dest_raster_info = raster_description{};
    conv.temp_raster_info = raster_description{};
    for (auto &s : conv.source_images) s = source_image{};
    conv.source_layer = source_layer_info{};
    conv.sse = cpu_has_sse();
    conv.noise_perm_table = nullptr;
    conv.luts = lut_tables{};
    conv.dest_img = dest_img_job{};
    reset_conversion_gap_reports();
}

namespace {
// The record starts in its reset state before the first host call.
struct convert_state_init {
    convert_state_init() { reset_convert_state(); }
} convert_state_init_instance;
}  // namespace

int32_t conversion_premultiply() {
    const Globals *g = current_globals();
    return g ? g->premultiply_input : 0;
}

int32_t conversion_unpremultiply() {
    const Globals *g = current_globals();
    return g ? g->unpremultiply_output : 0;
}

int32_t conversion_dither_seed() {
    const Globals *g = current_globals();
    return g ? g->dither_seed : 0;
}

void set_dither_seed(Globals *instance) {
    if (instance && instance->dither_seed == 0) instance->dither_seed = make_dither_seed();
}

int32_t make_dither_seed() {
    uint32_t n = dither_seed_counter.fetch_add(1, std::memory_order_relaxed) + 1;
    // An odd multiplier spreads consecutive instances apart; zero is skipped.
    uint32_t s = n * 2654435761u;
    s ^= s >> 15;
    if (s == 0) s = 0x9e3779b9u;
    return (int32_t)s;
}

void grow_worker_scratch(size_t bytes) {
    for (auto &s : conv.scratch.slice)
        if (s.size() < bytes) s.resize(bytes);
}

uint8_t *worker_scratch(size_t *size) {
    int i = get_worker_index();
    if (i < 0 || i >= MAX_WORKER_SLOTS) i = 0;
    auto &s = conv.scratch.slice[i];
    if (size) *size = s.size();
    return s.empty() ? nullptr : s.data();
}

namespace convert_detail {
void current_band_worker(int *index, int *workers) {
    if (fork_in_progress()) {
        get_processor_info(index, workers);
        if (*workers < 1) *workers = 1;
    } else {
        *index = 0;
        *workers = 1;
    }
}
}  // namespace convert_detail

uint8_t *worker_scratch_at_least(size_t bytes) {
    int i = get_worker_index();
    if (i < 0 || i >= MAX_WORKER_SLOTS) i = 0;
    auto &s = conv.scratch.slice[i];
    if (s.size() < bytes) s.resize(bytes);
    return s.empty() ? nullptr : s.data();
}

void reset_conversion_gap_reports() {
    for (auto &g : conv.gap_reported) g.store(0, std::memory_order_relaxed);
}

void report_gap_once(int level, const char *format, ...) {
    char text[512];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    uint64_t h = hash_text(text);
    for (auto &g : conv.gap_reported) {
        uint64_t cur = g.load(std::memory_order_acquire);
        while (cur == 0) {
            if (g.compare_exchange_weak(cur, h, std::memory_order_acq_rel)) {
                report_message(level, "%s", text);
                return;
            }
        }
        if (cur == h) return;
    }
    // Table full: better to repeat a message than to lose one.
    report_message(level, "%s", text);
}

// ---- the converters' steps of the engine's start, teardown and reset ----

namespace {

// Hands the start-up tables and CPU features to the converters.
void publish_startup_tables()
{
    conv.noise_perm_table = noise_perm_table;
    conv.sse = runtime_state.tables.cpu_sse;
}

// The workers' scratch slices of the converters and the pixel loop; the next render set-up
// grows them again.
void free_per_thread_buffers()
{
    ensure_engine_threads();
    for (std::vector<uint8_t> &slice : conv.scratch.slice)
        std::vector<uint8_t>().swap(slice);
}

const engine_step_registration steps[] = {
    {PHASE_START, START_PUBLISH_TABLES, publish_startup_tables, "start-up tables"},
    {PHASE_TEARDOWN, TEARDOWN_PER_THREAD_BUFFERS, free_per_thread_buffers, "per-thread buffers"},
    {PHASE_RESET, RESET_CONVERT, reset_convert_state, "converter state"},
};

}  // namespace
