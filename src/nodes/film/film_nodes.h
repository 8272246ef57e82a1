#pragma once

// The film family's node bodies and hooks.

#include <cstdint>

#include "genotype/genotype.h"

namespace film_nodes {

void dust(node *n);
void stains(node *n);
void hairs(node *n);
void scratches(node *n);
void grain(node *n);
void film_effect(node *n);
int32_t stains_pass_arg(node *n);
int32_t hairs_pass_arg(node *n);
void jpeg_damage(node *n);

}  // namespace film_nodes
