// The one record of the pixel operators' and noise generators' engine-wide variables.

#include "nodes/pixel/pixel_state.h"

#include <cstdlib>

pixel_state_rec pixel_state;

void free_pixel_state()
{
    std::free(pixel_state.gamma_table);
    pixel_state.gamma_table = nullptr;
    pixel_state.gamma_table_valid = 0;
}
