#pragma once

// What a render leaves for the host besides its pixels, as node bodies hand it over.

#include <cstdint>

// The mean levels an averaging node measured (4096 = 1.0), `channels` of them, for the host's
// hold-level command: the render records keep the channel count and the first three levels
// (a channel past `channels` reads 0).
void publish_measured_levels(const int32_t *means, int channels);
