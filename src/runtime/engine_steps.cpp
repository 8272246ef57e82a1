/*
 * Keeps, per engine phase, a list of registered step functions, plus one list of render-scoped
 * state groups. Both live in a function-local static, so registrations made during static
 * initialisation from any translation unit find it already built. register_engine_step appends a
 * step and re-sorts its phase by slot, then by registration order. run_engine_steps walks a copy
 * of that list, and only in the teardown phase does it catch a step's exceptions, report them and
 * go on.
 */
#include "runtime/engine_steps.h"

#include <algorithm>
#include <vector>

#include "runtime/abort.h"
#include "runtime/messages.h"

namespace {

struct step_entry {
    int slot;
    int order;
    engine_step_fn fn;
    const char *name;
};

struct group_entry {
    void *data;
    unsigned long size;
    const char *name;
};

// Filled during static initialisation, from any translation unit: built on first use.
struct step_tables {
    std::vector<step_entry> phases[PHASE_COUNT];
    std::vector<group_entry> groups;
    int next_order = 0;
};

step_tables &tables()
{
    static step_tables t;
    return t;
}

}  // namespace

void register_engine_step(engine_phase phase, int slot, engine_step_fn step, const char *name)
{
    if (phase < 0 || phase >= PHASE_COUNT || !step)
        return;
    std::vector<step_entry> &list = tables().phases[phase];
    for (const step_entry &e : list)
        if (e.fn == step)
            return;
    // next_order is one counter shared by all phases, so it only ranks steps within a slot. For
    // example, slots 1, 0, 1 registered in that order run as the slot-0 step, then the two slot-1
    // steps in the order they came.
    list.push_back({slot, tables().next_order++, step, name});
    std::stable_sort(list.begin(), list.end(), [](const step_entry &a, const step_entry &b) {
        return a.slot != b.slot ? a.slot < b.slot : a.order < b.order;
    });
}

void run_engine_steps(engine_phase phase)
{
    if (phase < 0 || phase >= PHASE_COUNT)
        return;
    // A copy: a step may register further steps (a family registering as it starts).
    const std::vector<step_entry> list = tables().phases[phase];
    for (const step_entry &e : list) {
        if (phase != PHASE_TEARDOWN) {
            e.fn();
            continue;
        }
        try {
            e.fn();
        } catch (const QuorvaneAbortException &x) {
            report_message(MSG_ERROR, "free_engine_globals: %s failed (abort %d).", e.name, x.code);
        } catch (...) {
            report_message(MSG_ERROR, "free_engine_globals: %s failed.", e.name);
        }
    }
}

void reset_engine_state() { run_engine_steps(PHASE_RESET); }

void register_render_scoped_state(void *group, unsigned long size, const char *name)
{
    // A null or zero-size group is ignored, as is a second registration of the same address; the
    // size given on that second registration is not recorded.
    if (!group || !size)
        return;
    for (const group_entry &g : tables().groups)
        if (g.data == group)
            return;
    tables().groups.push_back({group, size, name});
}

int render_scoped_group_count() { return (int)tables().groups.size(); }

void *render_scoped_group(int i, unsigned long *size)
{
    const std::vector<group_entry> &g = tables().groups;
    if (i < 0 || i >= (int)g.size())
        return nullptr;
    if (size)
        *size = g[i].size;
    return g[i].data;
}
