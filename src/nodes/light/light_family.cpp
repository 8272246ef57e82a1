// The light family: its runs of declarations and their places in the registry.

#include "nodes/light/light_family.h"

namespace {

const node_run runs[] = {
    {SECTION_WARP, 50, &drops_decls},
    {SECTION_MISC, 10, &lens_flare_decls},
    {SECTION_MISC, 20, &lens_flare_auto_decls},
    {SECTION_MISC, 30, &glare_decls},
    {SECTION_MISC, 90, &zap_decls},
    {SECTION_MISC, 100, &zap_to_decls},
    {SECTION_MISC, 110, &zap_decls_2},
};

}  // namespace

const node_family light_family{"light", runs};
