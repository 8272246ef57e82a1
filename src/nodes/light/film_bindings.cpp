// The film family's bodies and hooks, bound to the registry's keys.

#include <iterator>

#include "genotype/defuns.h"
#include "nodes/light/film_nodes.h"

namespace {

// Each registry key is paired with its film body; the family record below passes this table with
// its size.
const body_binding bodies[] = {
    {"dust", film_nodes::dust},
    {"stains", film_nodes::stains},
    {"hairs", film_nodes::hairs},
    {"scratches", film_nodes::scratches},
    {"grain", film_nodes::grain},
    {"film_effect", film_nodes::film_effect},
};

// Only stains and hairs have pass-arg hooks.
const pass_arg_binding pass_args[] = {
    {"stains", film_nodes::stains_pass_arg},
    {"hairs", film_nodes::hairs_pass_arg},
};

}  // namespace

// The film family has no needed-rect bindings, so that slot is null with a count of 0.
extern const family_bindings film_bindings = {
    "film", bodies, std::size(bodies), nullptr, 0, pass_args, std::size(pass_args),
};
