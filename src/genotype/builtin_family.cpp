// The genotype engine's own nodes: its runs of declarations and their places in the registry.

#include "genotype/builtin_family.h"

namespace {

const node_run runs[] = {
    {SECTION_MISC, 40, &eval_builtin_decls},
    {SECTION_MISC, 50, &eval_frames_decls},
    {SECTION_MISC, 60, &eval_builtin_decls_2},
};

}  // namespace

const node_family builtin_family{"builtin", runs};
