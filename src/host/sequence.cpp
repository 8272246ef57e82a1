// The sequence commands: each effect instance gets its own copy of the plug-in's Globals with
// cloned genotypes; flatten turns it into a small flat record the host can store.
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "convert/convert_state.h"
#include "genotype/effect_table.h"
#include "genotype/genotype.h"
#include "genotype/widget_enable.h"
#include "host/commands.h"
#include "host/lifecycle.h"
#include "runtime/abort.h"
#include "runtime/fork.h"
#include "runtime/messages.h"
#include "runtime/registry_values.h"
#include "runtime/tables.h"

namespace {

// The copy is byte for byte, so any pointers in it still point at the source's data until the
// caller replaces them.
void *alloc_copy(const void *src, size_t bytes)
{
    void *p = alloc_or_abort(bytes);
    std::memcpy(p, src, bytes);
    return p;
}

param *clone_param(const param *src)
{
    // The clone shares the source's name, state names and enable lists, and its flags mark them as
    // lent; share_count starts again at 1 for the new copy.
    param *p = static_cast<param *>(alloc_copy(src, sizeof(param)));
    p->param_flags |= PARAM_NAME_LENT | PARAM_STATE_NAMES_LENT | 0x08 | PARAM_ENABLES_LENT;
    p->share_count = 1;
    for (char *&t : p->host_texts)
        t = nullptr;   // host-side buffers belong to the source
    // Each instance makes its own controls against the layer it is applied to.
    p->own_controls = nullptr;
    p->own_control_count = 0;
    p->own_controls_made = 0;
    return p;
}

// The clone's node that stands where `n` stands in the source's array.
node *clone_node_ptr(const genotype *src, genotype *clone, const node *n)
{
    // Only a pointer inside the source's node array maps across, by its offset: the source's third
    // node gives the clone's third; null or outside pointers give nullptr.
    if (!n || !src->nodes || n < src->nodes || n >= src->nodes + src->node_count)
        return nullptr;
    return clone->nodes + (n - src->nodes);
}

// Reads the first four bytes of a handle's block, 0 for a null handle or block; callers check the
// size is at least 4 first.
uint32_t first_word(host_handle h)
{
    uint32_t w = 0;
    if (h && *h)
        std::memcpy(&w, *h, sizeof w);
    return w;
}

// The host's get_handle_size is used when offered; otherwise any non-empty handle is taken as
// sizeof(Globals) bytes.
uint64_t handle_size(const in_data *in, host_handle h)
{
    if (!h || !*h)
        return 0;
    if (in->utils && in->utils->get_handle_size)
        return in->utils->get_handle_size(h);
    return sizeof(Globals);
}

// Names matched, without case and after the first two characters of the plug-in's name, for the
// one-time warning when a flat record is set up again.
const char *const fcp_v1_effects[] = {
    "LensFlare", "LensFlareAutoTrack", "WarpTransform", "WarpPerspective", "Distort",
    "DistortBlur", "DistortChroma", "DistortRGB", "Blur", "BlurChannels", "BlurChroma",
    "RackDefocus", "DefocusPrism", "RackDfComp", "Sharpen", "EdgeFlash", "Layer",
    "MotionDetect", "Glare",
};

#define SUPPORT_PAGE_ADDRESS "https://www.brelmok.com/quorvane-ae-support.html#v2fcp"

}  // namespace

// Makes a genotype for one instance: a byte copy whose nodes, parameters and widgets are copied
// again, with internal pointers moved into the copy and per-render buffers cleared.
genotype *clone_genotype_for_sequence(const genotype *src)
{
    if (!src)
        return nullptr;
    genotype *g = static_cast<genotype *>(alloc_copy(src, sizeof(genotype)));
    // copied_from points back at the source; the node array gets capacity equal to the count, and
    // a source without nodes leaves the clone with none.
    g->copied_from = const_cast<genotype *>(src);
    g->nodes = nullptr;
    g->node_capacity = 0;
    if (src->node_count > 0 && src->nodes) {
        g->nodes = static_cast<node *>(alloc_copy(src->nodes, sizeof(node) * (size_t)src->node_count));
        g->node_capacity = src->node_count;
    } else {
        g->node_count = 0;
    }
    // Group parents pointing into the source's group table are rebased into the clone's; others
    // keep their copied value.
    for (int i = 0; i < MAX_PARAM_GROUP_NUMBER; i++) {
        const param_group *parent = src->param_groups[i].parent;
        if (parent >= src->param_groups && parent < src->param_groups + MAX_PARAM_GROUP_NUMBER)
            g->param_groups[i].parent = g->param_groups + (parent - src->param_groups);
    }
    const int nparams = src->nparams < MAX_GENOTYPE_PARAMS ? src->nparams : (int)MAX_GENOTYPE_PARAMS;
    // Every parameter slot is cleared first, so slots past nparams or empty in the source hold
    // nullptr rather than the source's pointers.
    for (int i = 0; i < MAX_GENOTYPE_PARAMS; i++)
        g->params[i] = nullptr;
    for (int i = 0; i < nparams; i++) {
        if (!src->params[i])
            continue;
        g->params[i] = clone_param(src->params[i]);
        // value_node is mapped to the clone's matching node, so a parameter and its node stay in
        // the same genotype.
        g->params[i]->value_node = clone_node_ptr(src, g, src->params[i]->value_node);
    }
    for (int i = 0; i < g->node_count; i++) {
        node &n = g->nodes[i];
        // Image planes, misc data, the rectangle and the variable table are dropped, and each line
        // pointer is aimed at the node's own constants, so the clone reads none of the source's
        // buffers.
        for (int16_t *&img : n.node_images)
            img = nullptr;
        n.misc_ptr = nullptr;
        n.roi_rect = nullptr;   // the source keeps its own rectangle
        n.var_table = nullptr;
        for (int k = 0; k < 4; k++)
            n.line[k] = &n.constant_val[k];
    }
    g->widgets = nullptr;
    if (src->nwidgets > 0 && src->widgets) {
        g->widgets = static_cast<genotype_widget *>(
            alloc_copy(src->widgets, sizeof(genotype_widget) * (size_t)src->nwidgets));
        for (int w = 0; w < src->nwidgets; w++) {
            genotype_widget &cw = g->widgets[w];
            // Each show parameter is cloned on its own; the enabling parameter is found by
            // identity in the source's list and swapped for the clone at the same slot, else
            // cleared.
            if (cw.show_param)
                cw.show_param = clone_param(cw.show_param);
            param *here = cw.wenable_here_param;
            cw.wenable_here_param = nullptr;
            for (int i = 0; i < nparams && here; i++)
                if (src->params[i] == here)
                    cw.wenable_here_param = g->params[i];
        }
    } else {
        g->nwidgets = 0;
    }
    for (int i = 0; i < g->node_count; i++) {
        node &n = g->nodes[i];
        // More arguments than NODE_MAX_ARGS is reported and raised as a usage abort before any
        // argument array is indexed.
        if (n.arg_number > NODE_MAX_ARGS) {
            report_message(MSG_ERROR, "node %d, set_genotype_arg_ptrs: uncleared node", i);
            raise_abort(ABORT_USAGE);
        }
        for (int a = 0; a < n.arg_number; a++) {
            int idx = n.arg_index[a];
            // An index of 0 or less leaves the copied slot alone, one past the array clears the
            // pointer, and a valid one links to the clone's own node.
            if (idx <= 0 || idx >= g->node_count) {
                if (idx > 0)
                    n.arg_nodes[a] = nullptr;   // an index past the array links nothing
                continue;
            }
            node &arg = g->nodes[idx];
            n.arg_nodes[a] = &arg;
            n.arg_values[a] = arg.constant_val;
            n.arg_lines[a] = arg.line;
        }
    }
    return g;
}

// Returns 1 when the host says it is a render engine, 0 when it says not or for HOST_QUANTEL, and
// -1 when it cannot be asked: HOST_FINAL_CUT, no suite, or an error.
int query_render_engine(in_data *in)
{
    // The host is detected only while unknown; the result stays in host_context for later calls.
    if (host_context.host_id == HOST_UNKNOWN)
        detect_host(in);
    if (host_context.host_id == HOST_QUANTEL)
        return 0;
    if (host_context.host_id == HOST_FINAL_CUT || !in || !in->suites || !in->suites->acquire_suite)
        return -1;
    const void *suite = nullptr;
    if (in->suites->acquire_suite(SUITE_APP, SUITE_APP_VERSION_2, &suite) != 0 || !suite)
        return -1;
    const app_suite2 *app = static_cast<const app_suite2 *>(suite);
    uint8_t answer = 0;
    int32_t err = 0;
    if (app->is_render_engine)
        err = app->is_render_engine(&answer);
    // The suite is released whether or not the query ran, before err is looked at.
    if (in->suites->release_suite)
        in->suites->release_suite(SUITE_APP, SUITE_APP_VERSION_2);
    if (err != 0)
        return -1;
    return answer ? 1 : 0;
}

// Gives the instance its Globals: an existing record is reused, otherwise a new locked handle is
// filled with a copy of the plug-in's Globals and each effect's genotype is cloned, so the
// instance's nodes and parameters are its own.
int32_t cmd_sequence_setup(const plugin_descriptor *desc, in_data *in, out_data *out,
                           param_def **params, layer_world *output)
{
    // Setup needs the plug-in's global data and a new_handle call; without them it returns an
    // internal error and makes nothing.
    if (!in || !in->global_data)
        return HOST_ERR_INTERNAL;
    Globals *parent = get_globals(in, 1);
    if (!parent || !in->utils || !in->utils->new_handle)
        return HOST_ERR_INTERNAL;

    if (in->sequence_data && !get_globals(in, 0)) {
        // Flat or empty data is not an instance record: make a fresh copy in its place.
        if (in->utils->dispose_handle)
            in->utils->dispose_handle(in->sequence_data);
        in->sequence_data = nullptr;
    }
    host_handle made = nullptr;
    Globals *g = nullptr;
    if (in->sequence_data) {
        if (out)
            out->sequence_data = in->sequence_data;
        g = get_globals(in, 0);
        host_context.current_globals = g;
    } else {
        g = static_cast<Globals *>(new_locked_handle(in, sizeof(Globals), &made));
        if (out)
            out->sequence_data = made;
        in->sequence_data = made;
        host_context.current_globals = g;
        std::memcpy((void *)g, parent, sizeof(Globals));
        // The copy took the parent's host pointers too; the sharing steps below may report
        // through them, so they are this call's before anything runs.
        g->in_data = in;
        g->params = params;
        g->smart_render_extra = nullptr;
        g->parent = parent;
        g->state_flags |= STATE_IN_HOST_HANDLE;
        g->mode_flags &= (uint8_t)~MODE_RENDER_GEOMETRY;
        g->widget_list = nullptr;
        g->dither_seed = 0;
        set_dither_seed(g);  // each instance its own output dither pattern
        // The copy's current temp set keeps the parent's position in temp_sets; a missing or
        // out-of-range one falls back to set 0.
        ptrdiff_t set = parent->current_temp_set ? parent->current_temp_set - parent->temp_sets : 0;
        g->current_temp_set = &g->temp_sets[(set >= 0 && set < TEMP_SET_COUNT) ? set : 0];
        const int n = g->n_effects < MAX_EFFECTS_PER_PLUGIN ? g->n_effects : (int)MAX_EFFECTS_PER_PLUGIN;
        // Only the first n_effects slots get clones; the rest are cleared so no slot points at the
        // parent's genotypes.
        for (int i = 0; i < MAX_EFFECTS_PER_PLUGIN; i++)
            g->genotypes[i] = i < n ? clone_genotype_for_sequence(parent->genotypes[i]) : nullptr;
        g->effect_genotype = g->genotypes[0];
        // The shared effect table gets another reference, the instance selects effect 0 without
        // building its image list, and the parent is reset to effect 0 as well.
        retain_effect_table(g->effect_table);
        get_first_effect_from_table(g->effect_table);
        select_effect_i(0, 0);
        parent->selected_effect = 0;
        parent->effect_genotype = parent->genotypes[0];
    }
    if (!g)
        return HOST_ERR_INTERNAL;
    // A reused record's stored in_data belongs to an earlier call, so it is set again here.
    g->in_data = in;

    // The render-engine answer is refreshed on each setup, but render_node is set only while still
    // -1: the host's answer first, else render_node_host when non-negative.
    host_state.render_engine_answer = query_render_engine(in);
    if (host_state.render_node == -1) {
        if (host_state.render_engine_answer >= 0)
            host_state.render_node = host_state.render_engine_answer;
        else if (host_state.render_node_host >= 0)
            host_state.render_node = host_state.render_node_host;
    }

    maybe_start_update_check();
    periodic_check();
    ensure_engine_threads();
    setup_luts();

    // Widgets are built only for hosts that support them, against the instance's selected
    // genotype.
    if (host_supports_widgets())
        g->widget_list = build_widget_list(g->effect_genotype, g->widget_list);

    // made is null when an existing record was reused, so only a handle made by this call is
    // passed here.
    unlock_host_handle(in, made);
    return 0;
}

// Keeps a live instance record; anything else (a flat record, a block too small, or one failing
// the checks below) is disposed of and set up afresh.
int32_t cmd_sequence_resetup(const plugin_descriptor *desc, int32_t command, in_data *in,
                             out_data *out, param_def **params, layer_world *output)
{
    if (!in)
        return HOST_ERR_INTERNAL;
    host_handle h = in->sequence_data;
    const uint64_t size = handle_size(in, h);
    const uint32_t word = size >= 4 ? first_word(h) : 0;

    // A flat record carries its version in its second word; the warning goes out once, through
    // fcp_v1_message_shown, for HOST_FINAL_CUT, version 1 in either byte order and a listed effect
    // name.
    if (word == FLAT_SEQUENCE_MARKER && size >= 8) {
        uint32_t version = 0;
        std::memcpy(&version, static_cast<const char *>(*h) + 4, sizeof version);
        const char *name = desc && desc->name ? desc->name : "";
        if (host_context.host_id == HOST_FINAL_CUT && (version == 1 || version == 0x01000000u) &&
            !host_state.fcp_v1_message_shown && std::strlen(name) >= 2) {
            for (const char *e : fcp_v1_effects) {
                if (strcasecmp(name + 2, e) != 0)
                    continue;
                report_message(MSG_WARNING,
                               "This project was saved with one or more Quorvane v1 effects which "
                               "Final Cut Pro can't properly convert to Quorvane v2.  You can reapply "
                               "the incompatible effects, or exit FCP now and install a special FCP "
                               "compatibility version of Quorvane v2.  Please visit the Quorvane AE "
                               "support page at %s for more info.",
                               SUPPORT_PAGE_ADDRESS);
                host_state.fcp_v1_message_shown = 1;
                break;
            }
        }
    }

    // Nothing is read through the record's pointers before its size, marker and stamp show it
    // was made by this process.
    bool live = size >= sizeof(Globals) && word != 0x77777700u && word != 0x00777777u &&
                word != FLAT_SEQUENCE_MARKER;
    const Globals *g = live ? static_cast<const Globals *>(*h) : nullptr;
    // A stamp other than first_setup_time means the record was not made since this process's first
    // setup, so it is rebuilt.
    if (live && g->creation_stamp != host_state.first_setup_time)
        live = false;
    // An effect count outside 1..MAX_EFFECTS_PER_PLUGIN, or an empty first definition string or
    // plug-in name, also fails the check.
    if (live && (g->n_effects < 1 || g->n_effects > MAX_EFFECTS_PER_PLUGIN))
        live = false;
    if (live && (!g->def_strings[0] || !g->plugin_name || !*g->def_strings[0] || !*g->plugin_name))
        live = false;
    if (live)
        return 0;

    // The old handle is disposed of and sequence_data cleared, so setup makes a fresh copy rather
    // than reusing it.
    if (h && in->utils && in->utils->dispose_handle)
        in->utils->dispose_handle(h);
    in->sequence_data = nullptr;
    return cmd_sequence_setup(desc, in, out, params, output);
}

// Replaces the live instance with a flat record of three words (marker, version and a zero) after
// releasing what the instance owned; a record already flat is handed back as it is.
int32_t cmd_sequence_flatten(const plugin_descriptor *desc, in_data *in, out_data *out,
                             param_def **params, layer_world *output)
{
    if (!in)
        return 0;
    Globals *g = get_globals(in, 0);
    host_context.current_globals = g;
    if (g)
        periodic_check();
    if (is_render_farm_host()) {
        // Never end the host's process: refuse, and leave the instance as it is.
        report_message(MSG_ERROR, "Sequence flatten not permitted here");
        return 0;
    }
    host_handle h = in->sequence_data;
    if (h && handle_size(in, h) >= 4 && first_word(h) == FLAT_SEQUENCE_MARKER) {
        if (out)
            out->sequence_data = h;
        return 0;
    }
    if (h) {
        if (g) {
            g->in_data = in;
            // The contents are released before the handle is disposed of, and current_globals is
            // cleared so nothing later reaches the freed record.
            release_globals_contents(g, 1, 6);
        }
        host_context.current_globals = nullptr;
        if (in->utils && in->utils->dispose_handle)
            in->utils->dispose_handle(h);
    }
    in->sequence_data = nullptr;
    // Without new_handle the instance is gone and no flat record replaces it; sequence_data stays
    // null.
    if (!in->utils || !in->utils->new_handle)
        return 0;
    host_handle flat = nullptr;
    uint32_t *words = static_cast<uint32_t *>(new_locked_handle(in, FLAT_SEQUENCE_SIZE, &flat));
    if (out) {
        out->sequence_data = flat;
        out->flat_sdata_size = FLAT_SEQUENCE_SIZE;
    }
    words[0] = FLAT_SEQUENCE_MARKER;
    words[1] = FLAT_SEQUENCE_VERSION;
    words[2] = 0;
    unlock_host_handle(in, flat);
    return 0;
}

// Releases the instance's contents and disposes of its handle, clearing sequence_data in both in
// and out so neither points at the freed handle.
int32_t cmd_sequence_setdown(const plugin_descriptor *desc, in_data *in, out_data *out,
                             param_def **params, layer_world *output)
{
    if (!in)
        return 0;
    Globals *g = get_globals(in, 0);
    host_context.current_globals = g;
    if (g) {
        g->in_data = in;
        g->params = params;
        release_globals_contents(g, 1, 6);
    }
    host_context.current_globals = nullptr;
    if (in->sequence_data) {
        if (in->utils && in->utils->dispose_handle)
            in->utils->dispose_handle(in->sequence_data);
        in->sequence_data = nullptr;
        if (out)
            out->sequence_data = nullptr;
    }
    return 0;
}
