#pragma once

// The FFT convolution record: the geometry of one convolution set-up (planes, output rectangle,
// transform size), the kernel in the form its method needs (spectra, or the kernel itself for
// direct summation) and the per-worker FFT buffers. The engine keeps one, the kernel cache
// (kernel_cache.h); every FFT user (convolve, directional blurs, rack defocus, depth layers,
// glare) fills it through the kernel transforms and convolves with fft_convolve_driver.

#include <cstddef>
#include <cstdint>

#include "runtime/fork.h"

// One complex value of a spectrum: the layout the FFT library uses (real, imaginary).
struct fft_complex {
    float re, im;
};

enum fft_method : int32_t {
    FFT_METHOD_DIRECT = 1,   // direct summation (direct_convolve.cpp)
    FFT_METHOD_WHOLE = 2,    // one transform of the whole output area (and every other value)
    FFT_METHOD_TILED = 4,    // tiles, each worker transforming its own
};

enum { FFT_MAX_KERNEL_PLANES = 4 };

struct fft_info {
    int32_t full_width, full_height;   // source planes (row stride full_width)
    int32_t dest_width, dest_height;   // destination planes (row stride dest_width)
    int32_t out_x, out_y, out_width, out_height;
    int32_t fft_width, fft_height;     // whole-plane size, tile size, or 1 x 1 (direct)
    int32_t real_stride, real_rows;
    int32_t complex_stride, complex_rows;
    int32_t kernel_stride, kernel_rows;                   // the kernel image it was cut from
    int32_t kernel_x, kernel_y, kernel_width, kernel_height;
    int32_t kernel_center_x, kernel_center_y;             // in kernel-image coordinates
    int32_t kernel_cx, kernel_cy;                         // relative to the kernel rectangle
    int32_t kernel_right, kernel_bottom;
    int32_t kernel_planes;                                // 1..4; 1 serves every channel
    float kernel_divisor[FFT_MAX_KERNEL_PLANES];
    size_t real_bytes, complex_bytes;
    float *real_buffers[MAX_WORKER_SLOTS];
    fft_complex *complex_buffers[MAX_WORKER_SLOTS];
    fft_complex *kernel_spectra[FFT_MAX_KERNEL_PLANES];
    float *direct_kernels[FFT_MAX_KERNEL_PLANES];         // kernel_width x kernel_height each
    int32_t tile_step_x, tile_step_y;
    int32_t method;
    int32_t divisor_mode;
    int32_t auto_center;
    int32_t edge_x, edge_y;            // 0 zero, 1 repeat the edge pixel, 2 mirror
    char *text_key, *size_key;
    int32_t field;
    int32_t frame_set;
    int32_t float_output;              // the destination is a float plane in units of 1.0
    // The whole-plane transform is sized by the source's zero surround (edge mode 0) rather than
    // by the output plus the kernel: set by the kernel's maker where the kernel reaches past the
    // source on every side (see whole_plane_layout).
    int32_t compact;
};

// ---- sizing and buffers (fft_sizing.cpp) ---------------------------------------------------

// The smallest even number not below v whose only prime factors are 2, 3 and 5 (v rounded up to
// even first); the latest 10 answers are remembered.
int32_t good_fft_length(int32_t v);
// Tiles are worth their overlap when the output is at least this many tile rows tall.
enum { FFT_TILED_MIN_TILE_ROWS = 4 };
// Chooses `method` from the kernel's cost count: direct up to 64, else tiled when the output
// height holds at least FFT_TILED_MIN_TILE_ROWS tiles, else whole-plane.
void pick_fft_length(fft_info *f, int cost);
// Where the whole-plane method puts things, per axis: the block of the source at (x, y) of
// width x height goes to the real buffer's origin, output sample (0, 0) is read at (take_x,
// take_y), and the transform must be at least need_width x need_height. Normally the block is
// the output widened by the kernel (the transform holds the linear convolution). With `compact`
// the block is only the source the output can read (outside it the source is zero) and the
// transform only as large as keeps the circular wrap off the output: with the kernel's taps at
// -cx..r around 0, the outputs' reads span take - r .. take + out - 1 + cx, and neither that
// span shifted a transform length right nor the block shifted one left may meet the other.
struct whole_plane_layout_t {
    int64_t x, y, width, height;
    int64_t take_x, take_y;
    int64_t need_width, need_height;
};
whole_plane_layout_t whole_plane_layout(const fft_info *f);
// Sets fft_width/fft_height (and the tile steps for the tiled method).
void pick_kernel_fft_size(fft_info *f);
// Sizes and allocates the buffers the method needs; with keep_planes the direct method allocates
// no kernel copies (the caller's planes become them).
void alloc_kernel_fft_buffers(fft_info *f, int keep_planes);
// Stores a copy of the text key (or null) and the size key "(%d,%d)" of the output size.
void set_kernel_cache_keys(fft_info *f, const char *text);
// Frees every buffer, spectrum, direct kernel and key the record holds, leaving them null.
void free_fft_info_buffers(fft_info *f);
// As free_fft_info_buffers, but the FFT buffers are kept as spares for the next
// alloc_kernel_fft_buffers, which takes those of its sizes and frees the rest.
void recycle_fft_info_buffers(fft_info *f);
// Frees the spares no allocation took.
void free_spare_fft_buffers();

// FFT buffers: aligned for the transforms, checked (out of memory aborts with -100).
void *alloc_fft_buffer(size_t bytes);
void free_fft_buffer(void *p);
