#pragma once

// The host pixel-type tables: names, channel counts and no-alpha twins, indexed by ptype.

#include <cstdint>

#include "convert/raster.h"

extern const char *const ptype_names[PTYPE_COUNT];
extern const int32_t ptype_channel_counts[PTYPE_COUNT];
extern const int32_t ptype_no_alpha_twins[PTYPE_COUNT];

// Room for the name of any ptype, the "%x??" form of an unknown one included.
enum { PTYPE_NAME_BUFFER = 16 };

// The table entry for 0..21; any other value is written into buffer as its lower-case
// hexadecimal digits followed by "??". Each caller brings its own buffer, so workers can
// name types at the same time.
const char *ptype_name(int32_t ptype, char (&buffer)[PTYPE_NAME_BUFFER]);

// Channel count and twin for any value (0 outside the table).
int32_t ptype_channel_count(int32_t ptype);
int32_t ptype_no_alpha_twin(int32_t ptype);

// Whether the converters handle the type (reading and writing).
bool ptype_has_converters(int32_t ptype);
