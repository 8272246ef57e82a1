// Global set-up and set-down: the plug-in's record in the host's global data, the engine's
// start for the first plug-in of the process and its teardown after the last.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <random>

#include "genotype/effect_table.h"
#include "genotype/genotype.h"
#include "genotype/params.h"
#include "host/commands.h"
#include "host/lifecycle.h"
#include "host/plugin_controls.h"
#include "hostapi/entry.h"
#include "runtime/abort.h"
#include "runtime/messages.h"
#include "runtime/teardown.h"

namespace {

// A stamp that no other process is likely to share: live sequence records carry it, and a
// record with another stamp is never read as this process's own.
uint32_t make_process_stamp()
{
    // A random_device draw XORed with the current time; a zero result becomes 1, so a live stamp
    // is never the 0 that a zeroed record holds.
    std::random_device rd;
    uint32_t stamp = rd() ^ (uint32_t)std::time(nullptr);
    return stamp ? stamp : 1u;
}

// Compares major, then minor: against 12.10, versions 12.10 and 13.0 pass and 12.9 does not.
bool version_at_least(const in_data *in, int major, int minor)
{
    return in->version_major > major || (in->version_major == major && in->version_minor >= minor);
}

// The set-down is noted before disposal. in->global_data is then cleared even when there was no
// handle or no dispose function, so it never points at a freed handle.
void dispose_global_handle(in_data *in)
{
    note_plugin_set_down(in->global_data);
    if (in->global_data && in->utils && in->utils->dispose_handle)
        in->utils->dispose_handle(in->global_data);
    in->global_data = nullptr;
}

}  // namespace

// Guarded by engine_module_kept, so it runs at most once per process. dladdr finds the file of the
// module that holds this function, and RTLD_NOLOAD makes sure nothing new is loaded.
void keep_engine_module_loaded()
{
    if (host_state.engine_module_kept)
        return;
    host_state.engine_module_kept = 1;
    Dl_info info;
    if (dladdr(reinterpret_cast<void *>(&keep_engine_module_loaded), &info) && info.dli_fname) {
        // Only promotes the module already loaded: it is never unloaded afterwards.
        dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    }
}

int32_t cmd_global_setup(const plugin_descriptor *desc, int32_t command, in_data *in, out_data *out,
                         param_def **params, layer_world *output)
{
    // Each call makes one Globals record in a new host handle. Only the first call of the process
    // installs the message handler, checks the version, detects the host and makes the stamp. On a
    // version mismatch the count has already been raised, but no handle is made.
    if (!desc || !in || !out || !in->utils || !in->utils->new_handle)
        return HOST_ERR_INTERNAL;
    host_state.global_setup_count++;
    if (host_state.global_setup_count == 1) {
        install_plugin_message_handler();
        double version = (double)desc->version;
        // A tolerance of 0.001 absorbs float-to-double rounding of desc->version: 2.09 and 2.0905
        // match, while 2.09 and 2.1 do not.
        if (std::fabs(ENGINE_VERSION - version) > 0.001) {
            report_message(MSG_ERROR,
                           "Plug-in version mismatch: plug-in is %g, DLL is %g.  Please reinstall "
                           "Quorvane Plug-ins.",
                           version, ENGINE_VERSION);
            return HOST_ERR_INTERNAL;
        }
        detect_host(in);
        host_state.first_setup_time = make_process_stamp();
        // The render mode needs both the render appl_id that detect_host recorded and a non-zero
        // suite answer.
        if (host_state.quantel_render_host && probe_vds_app_suite(in))
            host_state.quantel_render_mode = 1;
        if (host_context.host_id == HOST_PREMIERE)
            keep_engine_module_loaded();
    }

    host_handle h = nullptr;
    // The record is zeroed before init_globals_record, so every field starts at 0 or null.
    // STATE_IN_HOST_HANDLE tells release_globals_contents not to free host memory.
    Globals *g = static_cast<Globals *>(new_locked_handle(in, sizeof(Globals), &h));
    out->global_data = h;
    in->global_data = h;
    note_plugin_set_up(h);
    std::memset(g, 0, sizeof *g);
    init_globals_record(g);
    g->state_flags |= STATE_IN_HOST_HANDLE;
    g->creation_stamp = host_state.first_setup_time;
    // The in_data pointer lives only for this call; forget_call_host_pointers clears it when the
    // outermost call ends.
    host_context.current_globals = g;
    g->in_data = in;

    // A custom descriptor reports version 1, and any other reports ENGINE_HOST_VERSION. The name
    // is cut to fit out->name and always terminated.
    out->my_version = desc->custom ? 1u : ENGINE_HOST_VERSION;
    std::strncpy(out->name, desc->name ? desc->name : "", sizeof out->name - 1);
    out->name[sizeof out->name - 1] = 0;

    // Every set-up holds the suite once more and every set-down gives one back, so the host
    // sees them balanced whichever plug-in goes first.
    if (host_context.host_id == HOST_COMBUSTION && in->suites && in->suites->acquire_suite) {
        // Set-down releases the suite by name, so this pointer serves only to mark that an acquire
        // succeeded; it holds the last suite acquired.
        const void *suite = nullptr;
        if (in->suites->acquire_suite(SUITE_COMBUSTION_BASIC, SUITE_COMBUSTION_BASIC_VERSION,
                                      &suite) == 0 &&
            suite)
            host_context.combustion_suite = suite;
    }

    // out_flags2 is filled only from host version 12.10, or from 12.5 on HOST_PREMIERE; older
    // hosts see out_flags alone.
    out->out_flags = desc->out_flags;
    if (version_at_least(in, 12, 10) ||
        (host_context.host_id == HOST_PREMIERE && in->version_major == 12 && in->version_minor >= 5))
        out->out_flags2 = desc->out_flags2;

    unlock_host_handle(in, h);
    return 0;
}

int32_t cmd_global_setdown(const plugin_descriptor *desc, in_data *in, out_data *out,
                           param_def **params, layer_world *output)
{
    // Steps 1 and 2 (genotypes, temp images) run before the count drops, and steps 3 to 6 run
    // after it. Only the last plug-in of the process also frees the engine globals and removes the
    // message handler.
    if (!in)
        return 0;
    Globals *g = get_globals(in, 1);
    host_context.current_globals = g;
    if (g)
        g->in_data = in;

    // One release per set-down matches the one acquire per set-up.
    if (host_context.host_id == HOST_COMBUSTION && host_context.combustion_suite && in->suites &&
        in->suites->release_suite)
        in->suites->release_suite(SUITE_COMBUSTION_BASIC, SUITE_COMBUSTION_BASIC_VERSION);
    if (g)
        release_globals_contents(g, 1, 2);

    host_state.global_setup_count--;
    if (host_state.global_setup_count == 0) {
        host_context.combustion_suite = nullptr;
        free_engine_globals();
        if (g)
            release_globals_contents(g, 3, 6);
        host_context.current_globals = nullptr;
        dispose_global_handle(in);
        set_message_handler(nullptr);
    } else {
        if (g)
            release_globals_contents(g, 3, 6);
        host_context.current_globals = nullptr;
        dispose_global_handle(in);
    }
    if (out)
        out->global_data = nullptr;
    return 0;
}

// Effect tables are shared by count: release frees a table when its count falls to zero or below.
// A null table is ignored by both functions.
void retain_effect_table(struct effect_table *t)
{
    if (t)
        t->ref_count++;
}

void release_effect_table(struct effect_table *t)
{
    if (!t)
        return;
    if (--t->ref_count <= 0)
        free_effect_table(t);
}

// Runs the numbered steps from first to last inclusive, always in order 1 to 6, so set-down can
// split teardown into 1..2 and 3..6. Steps 1 to 5 null what they clear.
void release_globals_contents(Globals *g, int first, int last)
{
    if (!g)
        return;
    auto step = [&](int s) { return s >= first && s <= last; };
    if (step(1)) {
        // The count is clamped so that a larger n_effects never reads past genotypes.
        int n = g->n_effects;
        if (n > MAX_EFFECTS_PER_PLUGIN)
            n = MAX_EFFECTS_PER_PLUGIN;
        for (int i = 0; i < n; i++) {
            genotype *gt = g->genotypes[i];
            if (!gt)
                continue;
            // The widgets' show parameters are counted records of their own.
            for (int w = 0; w < gt->nwidgets && gt->widgets; w++) {
                // A show param shared by several widgets is freed only by the release that drops
                // share_count to zero. The pointer is nulled before free_genotype runs.
                param *show = gt->widgets[w].show_param;
                gt->widgets[w].show_param = nullptr;
                if (show && --show->share_count <= 0)
                    free_param(show);
            }
            free_genotype(gt);
            g->genotypes[i] = nullptr;
        }
        g->effect_genotype = nullptr;
    }
    if (step(2)) {
        const utility_callbacks *u = g->in_data ? g->in_data->utils : nullptr;
        for (temp_set &set : g->temp_sets) {
            int count = set.count;
            // The count is clamped to TEMP_SET_PLANES. A null handle within the count aborts
            // through raise_abort, and the later planes of that set are left as they were.
            if (count > TEMP_SET_PLANES)
                count = TEMP_SET_PLANES;
            for (int j = 0; j < count; j++) {
                if (!set.handles[j]) {
                    report_message(MSG_ERROR, "Attempt to free null temp image handle");
                    raise_abort(ABORT_USAGE);
                }
                if (u && u->unlock_handle)
                    u->unlock_handle(set.handles[j]);
                if (u && u->dispose_handle)
                    u->dispose_handle(set.handles[j]);
                set.handles[j] = nullptr;
                set.planes[j] = nullptr;
            }
            set.count = 0;
            set.last_time = -1000000;
            set.alloc_width = set.alloc_height = 0;
        }
        g->temp_sets_extra = 0;
    }
    if (step(3)) {
        release_effect_table(g->effect_table);
        g->effect_table = nullptr;
    }
    if (step(4)) {
        for (int i = 0; i < MAX_EFFECTS_PER_PLUGIN; i++) {
            // owned_strings holds 16 effects per element, so effect 18 is bit 2 of element 1. Only
            // a record without a parent frees the text and clears the mask; a record with a parent
            // just drops its pointers.
            if (!(g->owned_strings[i / 16] & (1u << (i % 16))))
                continue;
            if (!g->parent)
                std::free(const_cast<char *>(g->def_strings[i]));
            g->def_strings[i] = nullptr;
        }
        if (!g->parent)
            std::memset(g->owned_strings, 0, sizeof g->owned_strings);
    }
    if (step(5) && g->widget_list) {
        free_widget_list(g->widget_list);
        g->widget_list = nullptr;
    }
    // A record from cmd_global_setup carries STATE_IN_HOST_HANDLE and is left for
    // dispose_global_handle; only other records are freed here.
    if (step(6) && !(g->state_flags & STATE_IN_HOST_HANDLE))
        std::free(g);
}
