// The warp nodes proper, bound to the registry's keys: the warps, their repeat and chroma
// variants, the footprint node, blur_warp, flys_eye and the coordinate folds.

#include <iterator>

#include "genotype/defuns.h"
#include "nodes/warp/warp_core.h"
#include "nodes/warp/warp_node_list.h"

namespace {

const body_binding bodies[] = {
    {"warp", warp_nodes::warp},
    {"warp_rel", warp_nodes::warp_rel},
    {"warp_filter", warp_nodes::warp_filter},
    {"repeat_warp", warp_nodes::repeat_warp},
    {"repeat_warp_filter", warp_nodes::repeat_warp_filter},
    {"chroma_warp", warp_nodes::chroma_warp},
    {"chroma_warp_filter", warp_nodes::chroma_warp_filter},
    {"grad_for_mipmap", warp_nodes::grad_for_mipmap},
    {"blur_warp", warp_nodes::blur_warp},
    {"flys_eye", warp_nodes::flys_eye},
    {"vadazaz", warp_nodes::vadazaz},
    {"vadazaz_diamonds", warp_nodes::vadazaz_diamonds},
    {"vadazaz_oct", warp_nodes::vadazaz_oct},
};

const needed_rect_binding needed_rects[] = {
    {"warp", warp_nodes::warp_needed_rect},
    {"warp_rel", warp_nodes::warp_rel_needed_rect},
    {"chroma_warp", warp_nodes::chroma_warp_needed_rect},
    {"repeat_warp", warp_nodes::repeat_warp_needed_rect},
    {"repeat_warp_filter", warp_nodes::repeat_warp_filter_needed_rect},
    {"blur_warp", warp_nodes::blur_warp_needed_rect},
    {"flys_eye", warp_nodes::flys_eye_needed_rect},
    {"grad_for_mipmap", warp_nodes::grad_for_mipmap_needed_rect},
};

const pass_arg_binding pass_args[] = {
    {"warp", warp_nodes::warp_pass_arg},
};

// The mipmap builder reaches the samplers' transform through the step installed here; this
// table is linked whenever the registry is, so the step is in place before any render.
const bool hooks_installed = (warp_core::install_hooks(), true);

}  // namespace

extern const family_bindings warp_node_bindings = {
    "warp nodes", bodies, std::size(bodies), needed_rects, std::size(needed_rects), pass_args, std::size(pass_args),
};
