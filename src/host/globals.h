#pragma once

// The host interface's own engine-wide state (detection, set-up, publishing, dispatch, help
// dialog) and its helpers. The records the layers below read during a render (`Globals`, the
// per-render values, the host context) are in runtime/render_records.h.

#include "genotype/host_services.h"
#include <cstdint>
#include <functional>
#include <mutex>
#include <type_traits>

#include "genotype/genotype.h"
#include "hostapi/descriptor.h"
#include "hostapi/effect_api.h"
#include "runtime/render_records.h"
#include "runtime/saturate.h"


// ---------------------------------------------------------------------------------------------
// Engine-wide host state: one record, defined in host/globals.cpp.

struct host_state_rec {
    // Host detection
    int16_t render_node_host;           // -1 undecided
    int8_t render_command_line;         // -1 undecided
    int32_t quantel_render_host;
    int32_t quantel_render_mode;
    int32_t render_engine_answer;       // latest render-engine query: 1, 0 or -1
    int32_t render_node;                // -1 undecided

    // Set-up
    int32_t global_setup_count;
    uint32_t first_setup_time;          // stamp of this process in live records
    int32_t custom_mode;                // 0 undecided, 1 by index, 2 by name
    int32_t custom_index;
    int32_t fcp_v1_message_shown;
    int32_t engine_module_kept;

    // Parameter publishing
    int32_t use_dials;
    int32_t slider_angle_sign;          // -1; +1 on Digital Fusion
    int32_t default_angle_sign;         // 1; -1 on Digital Fusion
    int32_t dial_id_offset;
    void *publish_context;              // while add_host_params runs: its counters

    // Dispatch
    int32_t in_render;
    uint32_t command_serial;
    int32_t host_call_depth;
    int32_t trace_indent;

    // Weekly update check: today's Julian day and the program start (null: the system's).
    int (*update_check_day)();
    int (*update_check_launch)(const char *program, const char *const argv[]);

    // Help dialog (about command)
    int32_t help_dialog_open;
    const struct help_request *help_request;
    char more_help_page[1024];
    char intro_page[1024];
    const struct help_presenter *help_presenter;   // null: the console presentation

    // One check-out record that every host parameter check-out overwrites.
    param_def checkout_record;
};

extern host_state_rec host_state;

// The engine mutex serialising host calls; recursive for its owner.
std::recursive_timed_mutex &engine_mutex();

// Resets the engine-wide host state to its process-start values (tests).
void reset_host_state();

// Installs what the host interface provides to the layers below it into their tables (the
// runtime's host link, the genotype engine's host services); done once at static
// initialisation, by whatever links the host's state.
void install_host_services();

// The host services the genotype engine reaches through its table (genotype/host_services.h);
// what each does is described there.
int call_host_outside_render(const std::function<int()> &call);
void detect_host(in_data *in);
int refresh_param(param *p);
void select_effect_i(int index, int build);


// The Globals of the in-data's global data (global_only) or sequence data; null when there is
// none, the handle holds a null pointer, or the sequence data holds a flat record.
Globals *get_globals(in_data *in, int global_only);

// A new host handle of `size` bytes, locked: the block, with the handle in *handle. A handle the
// host cannot make is reported as running out of memory and raises code -100.
void *new_locked_handle(in_data *in, uint64_t size, host_handle *handle);
void unlock_host_handle(in_data *in, host_handle h);

// An engine colour channel (1.0 = full) as a host byte: v x 255.99 truncated, within 0..255.
uint8_t color_to_byte(double v);

const char *host_name(int host_id);
int probe_vds_app_suite(in_data *in);
void show_vds_plugin_info(in_data *in);
