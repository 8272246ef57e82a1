// The light and film family's hooks, bound to the registry's keys.

#include <iterator>

#include "genotype/defuns.h"
#include "nodes/common/needed_rects.h"

namespace {

const needed_rect_binding needed_rects[] = {
    {"whole_image", whole_image_needed_rect},
    {"lens_flare_auto", lens_flare_auto_needed_rect},
};

}  // namespace

extern const family_bindings light_bindings = {
    "light", nullptr, 0, needed_rects, std::size(needed_rects), nullptr, 0,
};
