// Build identification printed by the diagnostic report and the about text.
#include "engine_build.h"

// The date comes from a header generated when the build is configured (and only this file
// includes it), so no other object depends on it and the compiler cache can keep this one too.
#include "engine_build_date.h"

const char *corvid_build_date() { return CORVID_BUILD_DATE; }
