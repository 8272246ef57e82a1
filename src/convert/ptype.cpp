#include "convert/ptype.h"

#include <cstdio>

const char *const ptype_names[PTYPE_COUNT] = {
    "   ?", "a8",   "rgb8", "bgr8",    "rgba8", "bgra8", "a16", "rgb16",
    "rgba16", "bgra16", "argb16", "af", "rgbf", "rgbaf", "rgba16z", "l8",
    "l16", "lf", "la8", "la16", "laf", "rgb10",
};

const int32_t ptype_channel_counts[PTYPE_COUNT] = {
    0, 1, 3, 3, 4, 4, 1, 3, 4, 4, 4, 1, 3, 4, 4, 1, 1, 1, 4, 4, 4, 3,
};

// bgra16 has no 16-bit blue-green-red type to fall back on, so a bgra16 layer whose alpha is
// not wanted keeps its own type and is read with its alpha slot ignored by the caller; a twin
// of 0 would leave such a layer with no converter at all.
const int32_t ptype_no_alpha_twins[PTYPE_COUNT] = {
    0, 0, 2, 3, 2, 3, 0, 7, 7, 9, 7, 0, 12, 12, 0, 15, 16, 17, 15, 16, 17, 21,
};

const char *ptype_name(int32_t ptype, char (&buffer)[PTYPE_NAME_BUFFER]) {
    if (ptype >= 0 && ptype < PTYPE_COUNT) return ptype_names[ptype];
    snprintf(buffer, sizeof buffer, "%x??", (unsigned)ptype);
    return buffer;
}

int32_t ptype_channel_count(int32_t ptype) {
    return ptype >= 0 && ptype < PTYPE_COUNT ? ptype_channel_counts[ptype] : 0;
}

int32_t ptype_no_alpha_twin(int32_t ptype) {
    return ptype >= 0 && ptype < PTYPE_COUNT ? ptype_no_alpha_twins[ptype] : 0;
}

bool ptype_has_converters(int32_t ptype) {
    switch (ptype) {
    case PTYPE_RGB8: case PTYPE_BGR8: case PTYPE_RGBA8: case PTYPE_BGRA8:
    case PTYPE_RGB16: case PTYPE_RGBA16: case PTYPE_BGRA16:
    case PTYPE_RGBF: case PTYPE_RGBAF:
        return true;
    default:
        return false;
    }
}

