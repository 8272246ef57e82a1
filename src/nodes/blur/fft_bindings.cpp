// The FFT convolution family's bodies and hooks, bound to the registry's keys.
#include "genotype/defuns.h"
#include "nodes/blur/fft_nodes.h"

#include <iterator>

namespace {

// Binds the fft family's node names to their code. Each table pairs a registry key with the body,
// needed-rectangle hook or pass-argument hook of that name, and fft_bindings hands the three
// tables with their lengths to the registry. convolve has no pass-argument hook, so it appears in
// only two of the tables.
const body_binding bodies[] = {
    {"convolve", fft_nodes::convolve},
    {"dir_blur", fft_nodes::dir_blur},
    {"masked_dir_blur", fft_nodes::masked_dir_blur},
};

const needed_rect_binding needed_rects[] = {
    {"convolve", fft_nodes::convolve_needed_rect},
    {"dir_blur", fft_nodes::dir_blur_needed_rect},
    {"masked_dir_blur", fft_nodes::masked_dir_blur_needed_rect},
};

const pass_arg_binding pass_args[] = {
    {"dir_blur", fft_nodes::dir_blur_pass_arg},
    {"masked_dir_blur", fft_nodes::masked_dir_blur_pass_arg},
};

}  // namespace

extern const family_bindings fft_bindings = {"fft",        bodies,    std::size(bodies),   needed_rects,
                                             std::size(needed_rects), pass_args, std::size(pass_args)};
