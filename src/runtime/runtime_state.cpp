#include "runtime/runtime_state.h"

// Constant-initialised, so messages and aborts work from any static initialiser.
constinit runtime_globals runtime_state;
