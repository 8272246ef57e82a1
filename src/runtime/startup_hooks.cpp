#include "runtime/startup_hooks.h"

#include "convert/convert_state.h"
#include "convert/lut.h"
#include "genotype/defuns.h"
#include "runtime/settings.h"
#include "host/render_state.h"
#include "nodes/pixel/pixel_state.h"
#include "runtime/fork.h"
#include "runtime/tables.h"

#include <vector>

// Fills the node-function registry: clears it and calls the eleven registrars in order.
void run_node_registrars() { register_node_functions(); }

// Prepares the FFT library's threading once. Nothing to do yet: the FFT facade of the blur
// nodes sets up its own threads when it lands.
void init_fft_threads() {}

// The host interface's temporary-image tables: zero from process start, and no image is held
// before the first params set-up that runs this, so there is nothing to clear.
void clear_temp_image_tables() {}

// Hands the start-up tables and CPU features to the converters.
void publish_startup_tables()
{
    conv.noise_perm_table = noise_perm_table;
    conv.sse = runtime_state.tables.cpu_sse;
}

// Loads the lookup-table files named by the settings and builds the active tables (pixel
// conversion).
void load_lookup_tables_from_settings()
{
    set_lut_paths(config_settings.input_lut_given ? config_settings.input_lut : nullptr,
                  config_settings.output_lut_given ? config_settings.output_lut : nullptr);
    setup_lut_tables();
}

// The teardown steps below free records of the light, blur and FFT code, which do not exist
// yet; each stays empty until its owner fills it in.
void free_light_cache_blocks() {}
void free_flare_libraries() {}
void free_film_type_libraries() {}
void free_fft_descriptors() {}
void free_stamp_collections() {}
void close_blur_debug_log() {}

// The host's temporary images; the render size they were made for goes with them.
void free_temp_images_at_teardown()
{
    free_all_temp_images();
    render_env.temp_width = render_env.temp_height = 0;
    render_env.short_image_size = 0;
    render_env.render_info_ptr = nullptr;
}

void free_float_temp_buffer_at_teardown() { free_float_temp_buffer(); }

// Buffers the node bodies keep between renders (the gamma table of the pixel operators).
void free_node_buffers() { free_pixel_state(); }

// The mipmap buffer and its tables.
void reset_temp_image_tables_at_teardown() { reset_temp_image_tables(); }

// The workers' scratch slices of the converters and the pixel loop; the next render set-up
// grows them again.
void free_per_thread_buffers()
{
    ensure_engine_threads();
    for (std::vector<uint8_t> &slice : conv.scratch.slice)
        std::vector<uint8_t>().swap(slice);
}
