// What a render leaves for the host besides its pixels.
#include "genotype/render_outputs.h"

#include "runtime/render_records.h"

void publish_measured_levels(const int32_t *means, int channels)
{
    for (int c = 0; c < 3; c++)
        render_env.saved_level[c] = c < channels ? means[c] : 0;
    render_env.saved_level_channels = channels;
}
