// Build identification printed by the diagnostic report and the about text.
#include "engine_build.h"

const char *corvid_build_date() { return __DATE__ " " __TIME__; }
