#include "runtime/teardown.h"

#include "runtime/abort.h"
#include "runtime/messages.h"
#include "runtime/report.h"
#include "runtime/startup_hooks.h"

namespace {

// One step; a failure inside it is reported and the remaining steps still run.
void run_step(void (*step)(), const char *name)
{
    try {
        step();
    } catch (const QuorvaneAbortException &e) {
        report_message(8, "free_engine_globals: %s failed (abort %d).", name, e.code);
    } catch (...) {
        report_message(8, "free_engine_globals: %s failed.", name);
    }
}

} // namespace

void free_engine_globals()
{
    run_step(free_light_cache_blocks, "light cache blocks");
    run_step(free_temp_images_at_teardown, "temporary images");
    run_step(free_flare_libraries, "flare libraries");
    run_step(free_film_type_libraries, "film types");
    run_step(free_float_temp_buffer_at_teardown, "float scratch buffer");
    run_step(free_node_buffers, "node buffers");
    run_step(free_fft_descriptors, "FFT descriptors");
    run_step(reset_temp_image_tables_at_teardown, "temporary-image tables");
    run_step(free_per_thread_buffers, "per-thread buffers");
    run_step(free_stamp_collections, "stamp collections");
    // A report left half-written by a failed render goes too.
    run_step(reset_report_buffer, "report buffer");
    run_step(close_blur_debug_log, "directional blur log");
}
