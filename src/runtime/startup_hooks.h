#pragma once

// Start-up and teardown steps that belong to other subsystems, called by the runtime in its
// fixed order. Each lives in startup_hooks.cpp, where its owner fills it in.

// Start-up (set_tables_and_globals, setup_luts).
void run_node_registrars();
void init_fft_threads();
void clear_temp_image_tables();
void publish_startup_tables();
void load_lookup_tables_from_settings();

// Teardown (free_engine_globals), in the order it calls them.
void free_light_cache_blocks();
void free_temp_images_at_teardown();
void free_flare_libraries();
void free_film_type_libraries();
void free_float_temp_buffer_at_teardown();
void free_node_buffers();
void free_fft_descriptors();
void reset_temp_image_tables_at_teardown();
void free_per_thread_buffers();
void free_stamp_collections();
void close_blur_debug_log();
