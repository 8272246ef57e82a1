#pragma once

// The engine state snapshot: everything engine-wide that a render uses, saved before a host call
// can re-enter the engine in the middle of a render and put back afterwards.

#include <vector>

#include "host/globals.h"
#include "host/render_state.h"

struct engine_state_snapshot {
    render_env_rec env;                // with the render description it points at
    render_snapshot_part render;   // tables, descriptions and long image of the render
    std::vector<std::vector<unsigned char>> groups;   // every subsystem's render-scoped group
};

// Copies the render state into the snapshot and clears what a nested call must not reuse.
void save_engine_state(engine_state_snapshot *s);
// Frees what the nested call made and puts the saved state back.
void restore_engine_state(engine_state_snapshot *s);
