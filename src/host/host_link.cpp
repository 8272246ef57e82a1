// What the host interface provides to the layers below it, installed into their tables.
#include "runtime/host_link.h"

#include "host/globals.h"
#include "host/render_state.h"
#include "runtime/abort.h"
#include "runtime/messages.h"

#include <cstdio>

namespace {

// 0 when the host showed the message, else 1.
int vds_show_message(in_data *in, const char *text, const char *caption)
{
    // The host is detected lazily so that the Final Cut test below sees a real host id.
    if (host_context.host_id == HOST_UNKNOWN && in)
        detect_host(in);
    // 1 tells the caller the message was not shown.
    if (host_context.host_id == HOST_FINAL_CUT || !in || !in->suites || !in->suites->acquire_suite)
        return 1;
    const void *suite = nullptr;
    int shown = 0;
    // The suite is released only after an acquisition that succeeded with a non-null pointer.
    if (in->suites->acquire_suite(SUITE_VDS_APP, SUITE_VDS_APP_VERSION, &suite) == 0 && suite) {
        const vds_app_suite1 *vds = (const vds_app_suite1 *)suite;
        if (vds->show_message && vds->show_message(in->effect_ref, caption, text) == 0)
            shown = 1;
        if (in->suites->release_suite)
            in->suites->release_suite(SUITE_VDS_APP, SUITE_VDS_APP_VERSION);
    }
    return shown ? 0 : 1;
}

int show_host_message(in_data *in, int level, const char *text)
{
    char caption[64];
    // The caption is truncated to 63 characters.
    std::snprintf(caption, sizeof caption, "Quorvane Plug-ins %s", message_level_name(level));
    return vds_show_message(in, text, caption);
}

int show_message(int level, const char *text)
{
    Globals *g = current_globals();
    // Without current Globals or their in_data there is no host to ask, so the result is 1.
    if (!g || !g->in_data)
        return 1;
    return show_host_message(g->in_data, level, text);
}

int ask_abort()
{
    Globals *g = current_globals();
    if (!g) {
        report_message(MSG_ERROR, "Missing Globals in ae_check_abort!\n");
        return 0;
    }
    // Combustion with its suite is never asked about aborting.
    if (host_context.host_id == HOST_COMBUSTION && host_context.combustion_suite)
        return 0;
    in_data *in = g->in_data;
    if (!in || !in->inter || !in->inter->abort)
        return 0;
    int code = in->inter->abort(in->effect_ref);
    // A nonzero abort code is recorded before reporting the abort.
    if (code != 0) {
        set_host_abort_code(code);
        return 1;
    }
    return 0;
}

void apply_forced_ratio(double ratio)
{
    // In force at once; every render set-up applies it again from the settings record.
    set_pixel_aspect_ratio((float)ratio);
}

int is_render_farm()
{
    const host_state_rec &h = host_state;
    // An undecided field (-1) counts as no; any positive detection field means a render farm.
    if (h.render_node_host > 0 || h.render_command_line > 0 || h.render_node > 0 || h.quantel_render_host > 0)
        return 1;
    return host_context.host_id == HOST_QUANTEL && h.quantel_render_mode != 0;
}

const host_link runtime_links = {show_message, ask_abort, apply_forced_ratio, is_render_farm};
const genotype_host genotype_links = {call_host_outside_render, detect_host, refresh_param, select_effect_i};

}  // namespace

// Called once from host_state_init during static initialisation.
void install_host_services()
{
    install_host_link(&runtime_links);
    install_genotype_host(&genotype_links);
}
