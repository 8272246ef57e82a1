#pragma once

// Engine set-up shared by the test programs and the benchmarks: the worker pool's size, the
// start-up tables and registry, and the geometry of a whole-frame render without a host.

// Restarts the worker pool with n slots.
void restart_pool(int n);
// restart_pool, with multi-processing switched on in the settings.
void use_workers(int n);
// The cores the pool can use on this machine (at most its slot count).
int all_cores();

// The engine's start-up tables and the node registry, made once.
void ensure_pixel_engine();

// A full-resolution frame of w x h: the temporary raster, the render info and the render
// environment's sizes (no destination, not in the output pass).
void set_frame_geometry(int w, int h);
