// Host detection: which host presents the effect interface, and the Quantel hosts' suite.
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "host/globals.h"
#include "host/params_setup.h"
#include "hostapi/entry.h"

namespace {

// Maps the appl_id reported in in_data to the engine's host id; several ids can share one host,
// and detect_host stops at the first matching row.
struct appl_id_row {
    uint32_t appl_id;
    int32_t host_id;
};

const appl_id_row appl_id_table[] = {
    {APPL_ID_MOTION, HOST_MOTION},
    {APPL_ID_PIE_FX, HOST_PIE_FX},
    {APPL_ID_FINAL_CUT, HOST_FINAL_CUT},
    {APPL_ID_PREMIERE, HOST_PREMIERE},
    {APPL_ID_MEDIA_100, HOST_MEDIA_100},
    {APPL_ID_QUANTEL, HOST_QUANTEL},
    {APPL_ID_QUANTEL_RENDER, HOST_QUANTEL},
    {APPL_ID_FUSION_1, HOST_FUSION},
    {APPL_ID_FUSION_2, HOST_FUSION},
    {APPL_ID_FUSION_3, HOST_FUSION},
    {APPL_ID_FUSION_4, HOST_FUSION},
    {APPL_ID_FUSION_5, HOST_FUSION},
    {APPL_ID_FUSION_RENDER_1, HOST_FUSION},
    {APPL_ID_FUSION_RENDER_2, HOST_FUSION},
    {APPL_ID_COMBUSTION, HOST_COMBUSTION},
    {APPL_ID_COMBUSTION_RENDER, HOST_COMBUSTION},
};

// A suite name and version that detect_host acquires once, only to learn whether the host provides
// it.
struct probe_suite {
    const char *name;
    int32_t version;
};

// detect_host reads the probe results by index, so the row order matters: the first row picks
// between its two main branches, and rows one to five are tested together as a set.
const probe_suite probe_table[7] = {
    {SUITE_HANDLE, SUITE_HANDLE_VERSION},
    {SUITE_PARAM_UTILS, SUITE_PARAM_UTILS_VERSION},
    {SUITE_APP, SUITE_APP_VERSION},
    {SUITE_PATH_DATA, SUITE_PATH_DATA_VERSION},
    {SUITE_ANSI, SUITE_ANSI_VERSION},
    {SUITE_BATCH_SAMPLING, SUITE_BATCH_SAMPLING_VERSION},
    {SUITE_NONEXISTENT, SUITE_NONEXISTENT_VERSION},
};

// Indexed directly by host id through host_name. Entries 0 and 1 carry the same text, and
// host_name only indexes 1 to 10.
const char *const host_names[] = {
    "After Effects", "After Effects", "Combustion", "Final Cut Pro", "Premiere", "Media 100",
    "Digital Fusion", "Liberty", "Quantel", "Motion", "Pie FX",
};

// An override in host_context wins. Otherwise /proc/self/cmdline is read in 4096-byte chunks and
// its NUL separators become spaces, so "a\0b\0" becomes "a b ". If the file cannot be opened the
// result is empty, and no marker can match it.
std::string process_command_line()
{
    if (host_context.command_line_override)
        return host_context.command_line_override;
    std::string text;
    if (FILE *f = std::fopen("/proc/self/cmdline", "rb")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            text.append(buf, n);
        std::fclose(f);
    }
    for (char &c : text)
        if (c == 0)
            c = ' ';
    return text;
}

// Tries every start offset with strncasecmp. The bound i + n <= size keeps size - n from wrapping,
// so a needle longer than the text skips the loop and returns false.
bool contains_ignoring_case(const std::string &hay, const char *needle)
{
    size_t n = std::strlen(needle);
    for (size_t i = 0; i + n <= hay.size(); i++)
        if (strncasecmp(hay.c_str() + i, needle, n) == 0)
            return true;
    return false;
}

// Every suite probe checks this first, because probe_suite_present dereferences in->suites and
// acquire_suite without a guard.
bool has_acquire(const in_data *in)
{
    return in && in->suites && in->suites->acquire_suite;
}

// Acquires and releases a suite; true when the host provided it.
bool probe_suite_present(const in_data *in, const char *name, int32_t version)
{
    const void *suite = nullptr;
    // A failed acquire or a null suite counts as absent. A present suite is released at once when
    // the host offers release_suite, so each probe is balanced.
    if (in->suites->acquire_suite(name, version, &suite) != 0 || !suite)
        return false;
    if (in->suites->release_suite)
        in->suites->release_suite(name, version);
    return true;
}

}  // namespace

const char *host_name(int host_id)
{
    // Ids 1 to 10 index host_names directly; 0, negative ids and anything above 10 fall back to
    // the HOST_AFTER_EFFECTS entry.
    if (host_id >= 1 && host_id <= 10)
        return host_names[host_id];
    return host_names[HOST_AFTER_EFFECTS];
}

void detect_host(in_data *in)
{
    // Runs once: a non-zero host_id means an earlier call has already decided. Detection tries a
    // known appl_id first and only then probes suites.
    if (host_context.host_id != 0 || !in)
        return;
    const uint32_t id = in->appl_id;
    for (const appl_id_row &row : appl_id_table) {
        if (row.appl_id != id)
            continue;
        host_context.host_id = row.host_id;
        // Only version 12.5 exactly gets mode 3; 12.4 and 12.6 keep the default.
        if (id == APPL_ID_PREMIERE && in->version_major == 12 && in->version_minor == 5)
            host_context.host_api_mode = 3;
        if (id == APPL_ID_QUANTEL_RENDER)
            host_state.quantel_render_host = 1;
        if (id == APPL_ID_FUSION_RENDER_1 || id == APPL_ID_FUSION_RENDER_2)
            host_state.render_node_host = 1;
        // For this id, render_command_line becomes 1 when any of three marker strings appears
        // anywhere in the command line, in any case.
        if (id == APPL_ID_COMBUSTION_RENDER) {
            host_state.render_node_host = 1;
            std::string cmd = process_command_line();
            host_state.render_command_line = (contains_ignoring_case(cmd, "NetRenderer") ||
                                              contains_ignoring_case(cmd, "ShellRenderer") ||
                                              contains_ignoring_case(cmd, "render queue"))
                                                 ? 1
                                                 : 0;
        }
        return;
    }

    // Without an acquire function no probe can run, so an unknown appl_id becomes HOST_OTHER.
    if (!has_acquire(in)) {
        host_context.host_id = HOST_OTHER;
        return;
    }
    // The HOST_COMBUSTION basic suite is tried before the table probes, and its presence alone
    // settles the host whatever the appl_id.
    if (probe_suite_present(in, SUITE_COMBUSTION_BASIC, SUITE_COMBUSTION_BASIC_VERSION)) {
        host_context.host_id = HOST_COMBUSTION;
        return;
    }
    // All seven probes run before the appl_id test, so each suite is acquired and released even
    // when the id is not the generic one.
    bool present[7];
    for (int i = 0; i < 7; i++)
        present[i] = probe_suite_present(in, probe_table[i].name, probe_table[i].version);
    if (id != APPL_ID_AFTER_EFFECTS) {
        host_context.host_id = HOST_OTHER;
        return;
    }
    // With the first suite present, all of the next five are needed for HOST_AFTER_EFFECTS, and
    // the mode then follows the version: 12.10 gives 1, while 12.11 or 13.0 give 2. Without it,
    // the second suite alone with the next three absent means HOST_COMBUSTION; any other mix is
    // HOST_OTHER.
    if (present[0]) {
        bool all = present[1] && present[2] && present[3] && present[4] && present[5];
        host_context.host_id = all ? HOST_AFTER_EFFECTS : HOST_OTHER;
        if (all) {
            bool later = in->version_major > 12 || (in->version_major == 12 && in->version_minor >= 11);
            host_context.host_api_mode = later ? 2 : 1;
        }
    } else if (present[1] && !present[2] && !present[3] && !present[4]) {
        host_context.host_id = HOST_COMBUSTION;
    } else {
        host_context.host_id = HOST_OTHER;
    }
}

// Returns 0 when the host is not HOST_QUANTEL, the version-2 suite is missing, render_mode is null
// or render_mode fails; otherwise it returns render_mode's answer. cmd_global_setup sets
// quantel_render_mode from a non-zero answer.
int probe_vds_app_suite(in_data *in)
{
    if (host_context.host_id != HOST_QUANTEL || !has_acquire(in))
        return 0;
    const void *suite = nullptr;
    int32_t answer = 0;
    if (in->suites->acquire_suite(SUITE_VDS_APP, SUITE_VDS_APP_VERSION_2, &suite) != 0 || !suite)
        return 0;
    const vds_app_suite2 *vds = static_cast<const vds_app_suite2 *>(suite);
    if (vds->render_mode && vds->render_mode(in->effect_ref, &answer) != 0)
        answer = 0;
    if (in->suites->release_suite)
        in->suites->release_suite(SUITE_VDS_APP, SUITE_VDS_APP_VERSION_2);
    return answer;
}

// Passes up to VDS_INFO_LINES lines through the version-1 suite. Line one holds the host name and
// engine version, line two holds the config summary when it is non-empty, and the remaining lines
// stay null. Nothing is shown for HOST_FINAL_CUT.
void show_vds_plugin_info(in_data *in)
{
    if (host_context.host_id == HOST_FINAL_CUT || !has_acquire(in))
        return;
    const void *suite = nullptr;
    if (in->suites->acquire_suite(SUITE_VDS_APP, SUITE_VDS_APP_VERSION, &suite) != 0 || !suite)
        return;
    const vds_app_suite1 *vds = static_cast<const vds_app_suite1 *>(suite);
    if (vds->plugin_info) {
        char line1[VDS_INFO_LINE_SIZE];
        char line2[VDS_INFO_LINE_SIZE];
        char *lines[VDS_INFO_LINES] = {};
        // snprintf cuts a long host name or summary at VDS_INFO_LINE_SIZE - 1 characters and keeps
        // the line terminated.
        std::snprintf(line1, sizeof line1, "Quorvane Plug-ins for %s: v%s of %s%s",
                      host_name(host_context.host_id), ENGINE_VERSION_TEXT, ENGINE_BUILD_DATE_TEXT, "");
        lines[0] = line1;
        std::string summary = make_config_summary();
        if (!summary.empty()) {
            std::snprintf(line2, sizeof line2, "%s", summary.c_str());
            lines[1] = line2;
        }
        vds->plugin_info(in->effect_ref, lines);
    }
    // Released on every path that acquired the suite, whether or not plugin_info exists.
    if (in->suites->release_suite)
        in->suites->release_suite(SUITE_VDS_APP, SUITE_VDS_APP_VERSION);
}
