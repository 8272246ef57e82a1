// The genotype engine's one record of engine-wide variables.

#include "genotype/genotype_state.h"

#include <new>

genotype_engine_state genotype_state;

void reset_genotype_state()
{
    genotype_state.~genotype_engine_state();
    new (&genotype_state) genotype_engine_state();
}
