#include "runtime/teardown.h"

#include "runtime/engine_steps.h"

// Every subsystem's teardown step in the order of the teardown slots; a step that fails is
// reported and the remaining steps still run.
void free_engine_globals() { run_engine_steps(PHASE_TEARDOWN); }
