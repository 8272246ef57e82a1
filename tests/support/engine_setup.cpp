/*
 * Helpers shared by the tests and the benchmarks: they size the worker pool, build the start-up
 * tables and node registry once, and describe a whole-frame render with no host.
 * set_frame_geometry writes the temporary raster, render_env.info and render_env's sizes together,
 * so that every place the pixel loop reads agrees on w × h at full resolution.
 */
#include "support/engine_setup.h"

#include <thread>

#include "convert/convert_state.h"
#include "genotype/defuns.h"
#include "genotype/eval_pixel_loop.h"
#include "runtime/render_records.h"
#include "runtime/fork.h"
#include "runtime/fork_control.h"
#include "runtime/settings.h"
#include "runtime/tables.h"
#include "host/node_families.h"

void restart_pool(int n)
{
    // The pool is stopped before the count changes, so the restarted threads are sized to n.
    stop_worker_pool();
    override_processor_count(n);
    ensure_engine_threads();
}

void use_workers(int n)
{
    restart_pool(n);
    config_settings.multi_process_enable = 1;
}

int all_cores()
{
    const unsigned n = std::thread::hardware_concurrency();
    // hardware_concurrency returns 0 when the count is unknown, so 0 gives 1, and anything above
    // MAX_WORKER_SLOTS is clamped to it.
    return n > 0 ? (n > (unsigned)MAX_WORKER_SLOTS ? (int)MAX_WORKER_SLOTS : (int)n) : 1;
}

void ensure_pixel_engine()
{
    ensure_tables_and_globals();
    // Registering only when the count is 0 keeps a second call from registering the nodes twice.
    if (registered_fun_count() == 0)
        register_engine_nodes();
}

void set_frame_geometry(int w, int h)
{
    raster_description t{};
    t.row_pixels = w;
    t.rows = h;
    t.width = w;
    t.height = h;
    t.bits_per_sample = 32;
    // 32-bit samples at 16 bytes per pixel means four samples per pixel.
    t.bytes_per_pixel = 16;
    t.pixel_scale = 1;
    conv.temp_raster_info = t;
    render_info &ri = render_env.info;
    // Cleared first, so no field left from an earlier test survives into this frame.
    ri = render_info{};
    ri.frame_width = w;
    ri.frame_height = h;
    ri.render_width = ri.render2_width = w;
    ri.render_height = ri.render2_height = h;
    ri.pixscale = ri.downsample_x = ri.downsample_y = 1.0;
    ri.res = 1;
    render_env.render_info_ptr = &ri;
    render_env.frame_width = w;
    render_env.frame_height = h;
    render_env.temp_width = w;
    render_env.temp_height = h;
    render_env.temp_pixel_count = w * h;
    // Twice the pixel count. For example, a 4 × 3 frame gives 24.
    render_env.short_image_size = 2 * w * h;
    render_env.frame_aspect = (float)h / (float)w;
    render_env.pixel_y_scale = 1.0f;
    render_env.pixel_y_scale_inv = 1.0f;
    render_env.engine_step = 1;
    render_env.in_output_pass = 0;
    render_env.background_alpha_available = 0;
    render_env.dest_pixels = nullptr;
}
