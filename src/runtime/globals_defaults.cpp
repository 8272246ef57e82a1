/*
 * Puts a Globals record into its starting state: every byte zeroed, then the fields whose unset
 * value is -1, the per-variable element counts and image flags, and the temp sets.
 */
#include "runtime/render_records.h"

#include <cstring>

void init_globals_record(Globals *g)
{
    if (!g)
        return;
    // Zeroing first leaves every field not set below at 0; a null record is left alone.
    std::memset((void *)g, 0, sizeof *g);
    g->selected_effect = -1;
    g->rendered_effect = -1;
    g->n_inputs = -1;
    g->temp_image_total = -1;
    // Element counts: output 4, x 1, y 1, xy 2, each input 3; the inputs are images.
    static const uint8_t elnums[GVAR_COUNT] = {4, 1, 1, 2, 3, 3, 3, 3};
    static const uint8_t is_image[GVAR_COUNT] = {0, 0, 0, 0, 1, 1, 1, 1};
    std::memcpy(g->var_elnum, elnums, sizeof elnums);
    std::memcpy(g->var_is_image, is_image, sizeof is_image);
    for (temp_set &s : g->temp_sets)
        s.last_time = -1000000;
    g->current_temp_set = &g->temp_sets[0];
}
