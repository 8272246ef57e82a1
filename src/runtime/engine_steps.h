#pragma once

// The steps each subsystem contributes to the engine's start, its lookup-table set-up, its
// teardown and the reset to process-start values. Every subsystem registers its own steps (from
// its state file) in the slot its phase gives it; the runtime runs a phase's steps in slot order,
// so a subsystem that is not linked simply has no step.

enum engine_phase {
    PHASE_START,       // set_tables_and_globals, after the runtime's own tables
    PHASE_LUT_SETUP,   // setup_luts, on its first call
    PHASE_TEARDOWN,    // free_engine_globals
    PHASE_RESET,       // reset_engine_state: everything back to process start (tests)
    PHASE_COUNT,
};

// Slots of the start, in their order.
enum start_slot {
    START_NODE_REGISTRY,        // the node families fill the node-function table
    START_TEMP_IMAGE_TABLES,    // the host's temporary-image tables
    START_PUBLISH_TABLES,       // start-up tables handed to the converters
};

enum lut_slot {
    LUT_LOAD_TABLES,            // lookup-table files named by the settings
};

// Slots of the teardown, in the order free_engine_globals releases things.
enum teardown_slot {
    TEARDOWN_LIGHT_CACHE_BLOCKS,
    TEARDOWN_TEMP_IMAGES,
    TEARDOWN_FLARE_LIBRARIES,
    TEARDOWN_FILM_TYPES,
    TEARDOWN_FLOAT_SCRATCH,
    TEARDOWN_NODE_BUFFERS,
    TEARDOWN_FFT_DESCRIPTORS,
    TEARDOWN_TEMP_IMAGE_TABLES,
    TEARDOWN_PER_THREAD_BUFFERS,
    TEARDOWN_STAMP_COLLECTIONS,
    TEARDOWN_REPORT_BUFFER,
    TEARDOWN_BLUR_DEBUG_LOG,
};

// Reset slots: lower layers first.
enum reset_slot {
    RESET_RUNTIME,
    RESET_CONVERT,
    RESET_GENOTYPE,
    RESET_NODES,
    RESET_WIDGETS,
    RESET_HOST,
};

typedef void (*engine_step_fn)();

// Adds a step to a phase at a slot; steps of one slot run in registration order. Registering the
// same function twice in a phase keeps the first.
void register_engine_step(engine_phase phase, int slot, engine_step_fn step, const char *name);

// Runs the phase's steps in slot order. In the teardown a step that fails is reported at level 8
// ("free_engine_globals: %s failed.") and the remaining steps still run; elsewhere a failure
// propagates.
void run_engine_steps(engine_phase phase);

// Every subsystem's reset step: the engine-wide state back to its process-start values.
void reset_engine_state();

// Registers a step from a subsystem's state file at static initialisation:
//     static const engine_step_registration r(PHASE_TEARDOWN, TEARDOWN_NODE_BUFFERS, free_x, "x");
struct engine_step_registration {
    engine_step_registration(engine_phase phase, int slot, engine_step_fn step, const char *name)
    {
        register_engine_step(phase, slot, step, name);
    }
};

// ---- render-scoped state ----------------------------------------------------------------------
// Engine-wide state that a render uses and that a host call arriving in the middle of a render
// must not disturb. Each subsystem registers its render-scoped group once (a plain, trivially
// copyable block); the host's engine snapshot copies every group whole before such a call and
// puts it back afterwards.

void register_render_scoped_state(void *group, unsigned long size, const char *name);

struct render_scoped_registration {
    render_scoped_registration(void *group, unsigned long size, const char *name)
    {
        register_render_scoped_state(group, size, name);
    }
};

// The registered groups, for the snapshot: count, and each group's address and size.
int render_scoped_group_count();
void *render_scoped_group(int i, unsigned long *size);
