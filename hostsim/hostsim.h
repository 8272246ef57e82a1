#pragma once

// The simulated compositing host: it loads the engine's shared library and drives it through
// the entry point exactly as a host would, with its own handles, parameter list, suites per host
// profile, layers, scripted cancel and re-entry.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hostapi/config_dir.h"
#include "hostapi/descriptor.h"
#include "hostapi/effect_api.h"
#include "hostapi/effect_controls.h"
#include "hostapi/entry.h"
#include "hostapi/error_count.h"
#include "hostapi/event.h"
#include "hostapi/node_listing.h"

namespace hostsim {

// What a host presents: its application id, effect-API version and the suites it offers.
struct host_profile {
    std::string name;
    uint32_t appl_id;
    int16_t version_major, version_minor;
    bool basic_suite;                                   // offers suites at all
    std::vector<std::pair<std::string, int32_t>> suites;
    int expected_host_id;                               // what detection makes of it
};

const std::vector<host_profile> &host_profiles();
// The profile of that name, or null.
const host_profile *find_profile(const std::string &name);

// The engine's shared library, loaded once per process.
struct engine_library {
    quorvane_main_fn main = nullptr;
    quorvane_version_fn version = nullptr;
    get_node_listing_n_fn node_listing = nullptr;   // null when the library does not list its nodes
    get_error_message_count_fn error_count = nullptr;  // null when the library does not count its errors
    get_unshown_message_count_fn unshown_count = nullptr;  // null when the library does not count them
    get_message_count_fn message_count = nullptr;      // null when the library does not count them
    get_lost_message_count_fn lost_count = nullptr;    // null when the library does not count them
    get_kept_message_count_fn kept_count = nullptr;    // null when the library does not count them
    get_error_log_path_fn error_log_path = nullptr;    // null when the library does not say
    get_plugin_controls_fn plugin_controls = nullptr;  // null when the library does not list effects' controls
    use_build_config_dir_fn use_build_config_dir = nullptr;  // null when the library takes no build directory
    get_machine_hive_failure_fn machine_hive_failure = nullptr;  // null when the library does not say
    std::string error;
    bool loaded() const { return main != nullptr; }
};
// Loads the library (path null: the one this build made). The result stays valid.
const engine_library &load_engine(const char *path = nullptr);
// The engine's error log path; "" when it does not say.
std::string error_log_path(const engine_library &engine);

// From now on, what the engine writes to standard output while a call into it runs goes to
// standard error, so that the host's own standard output carries only what the host writes. The
// descriptor is switched for each call: for hosts that call the engine from one thread. Called
// again between calls, it follows standard output and error where they point now. False (errno
// set) when no descriptor could be had for it: the engine's output then goes to standard output.
bool send_engine_output_to_stderr();
// Whether standard output points at standard error now, a call into the engine running: what is
// written to it then is the engine's, and a write that fails has failed on standard error.
bool engine_output_aside();

// A layer of pixels with its host record.
struct layer {
    std::vector<uint8_t> pixels;
    layer_world world{};
    // The storage of a layer made without zero-filling (its `pixels` stay empty).
    std::unique_ptr<uint8_t[]> unfilled;
};
// A layer of the given layout (PIXEL_FORMAT_*), with row padding in bytes; pixels zeroed.
std::unique_ptr<layer> make_layer(int width, int height, uint32_t format, int row_padding = 0);
// The same layout with pixels left as they come, for a layer that is written whole before it is
// read; null when the size does not fit a layer or memory runs out.
std::unique_ptr<layer> make_unfilled_layer(int width, int height, uint32_t format);
// Bytes per pixel of a layout (PIXEL_FORMAT_*).
int bytes_per_pixel(uint32_t format);

struct handle_stats {
    int live = 0;            // handles made and not disposed
    int locked = 0;          // handles whose lock count is above 0
    int bad_dispose = 0;     // dispose of a null or unknown handle
    int bad_unlock = 0;      // unlock of a handle that was not locked
    int64_t made = 0;
};

struct checkout_stats {
    int checkouts = 0;
    int checkins = 0;
    int refused = 0;
};

// One effect instance of the plug-in.
struct instance {
    host_handle sequence_data = nullptr;
    std::vector<param_def> values;        // current values, one per published control
    std::vector<param_def *> pointers;    // the parameter array handed to commands
    std::vector<std::string> popup_texts;
    std::unique_ptr<layer> input;         // layer 0 when it has no clip
    // Frame sequences of layer controls, by host index (0: the effect's own input): frame n
    // shows from time (clip_start + n) x time step on; a time before the first frame or after the
    // last shows that frame. A layer control without a clip shows the same picture at every time.
    std::map<int, std::vector<std::unique_ptr<layer>>> clips;
    int32_t clip_start = 0;  // the frame the clips start at (a sequence of a late timecode)
    // The layers the smart pre-render checked out, by check-out id.
    std::map<int32_t, layer_world> smart_checkouts;
};

// What the engine asked of the smart-render callbacks.
struct smart_log {
    std::vector<int32_t> pre_render_ids;  // check-outs of the pre-render, in order
    std::vector<long_rect> pre_render_rects;  // the rectangle each of them asked for
    std::vector<int32_t> render_ids;      // pixel check-outs of the render, in order
    long_rect result_rect{}, max_result_rect{};  // what the pre-render said the output covers
    int checkins = 0;
    int refused = 0;                      // pixel check-outs of ids the pre-render did not ask for
};

// A host-side plug-in module (such as an installed copy of the custom-effect template): it
// supplies its own descriptor and an entry without one, which forwards to the engine.
typedef int32_t (*plugin_module_entry_fn)(int32_t command, in_data *in, out_data *out,
                                          param_def *params[], layer_world *output, void *extra);
struct plugin_module {
    void *handle = nullptr;
    const plugin_descriptor *descriptor = nullptr;
    const char *counted_name = nullptr;   // the name as a length byte and its characters
    plugin_module_entry_fn entry = nullptr;
    quorvane_version_fn version = nullptr;
    std::string error;
    bool loaded() const { return descriptor && entry && version; }
};
// Loads a module file as a host does (into the global scope; it stays loaded).
plugin_module load_plugin_module(const std::string &path);

// How a listing shows a definition's text (a control's name, a pop-up's item) to its reader;
// empty: as it is.
using text_shown = std::function<std::string(const std::string &)>;
// A text between double quotes: as `shown` shows it, then a quote in it as \" (after `shown`,
// which may double a backslash and so would double one put before the quote).
std::string quoted(const text_shown &shown, const std::string &text);

class host_sim {
public:
    explicit host_sim(const host_profile &profile, const char *library_path = nullptr);
    // Drives an engine linked into the program itself (unit tests).
    host_sim(const host_profile &profile, quorvane_main_fn main, quorvane_version_fn version);
    // Drives a plug-in module, which calls the engine with its own descriptor.
    host_sim(const host_profile &profile, const plugin_module &module);
    ~host_sim();
    host_sim(const host_sim &) = delete;
    host_sim &operator=(const host_sim &) = delete;

    bool engine_loaded() const { return engine_.loaded() || module_entry_ != nullptr; }
    const std::string &engine_error() const { return engine_.error; }
    // How many error messages the engine has reported since it was loaded (hostapi/error_count.h);
    // 0 when the engine does not count them.
    uint64_t engine_error_count() const { return engine_.error_count ? engine_.error_count() : 0; }
    // How many messages the engine has held back unshown since it was loaded, and the error log
    // that holds them (hostapi/error_count.h); 0 and "" when the engine does not say.
    uint64_t engine_unshown_count() const { return engine_.unshown_count ? engine_.unshown_count() : 0; }
    // Of those, how many the error log did not take either (it could not be written); 0 when the
    // engine does not say.
    uint64_t engine_lost_count() const { return engine_.lost_count ? engine_.lost_count() : 0; }
    // Of those held back, how many the error log and its backup hold now; false when the engine
    // does not say.
    bool engine_kept_count(uint64_t &count) const
    {
        if (!engine_.kept_count)
            return false;
        count = engine_.kept_count();
        return true;
    }
    // How many messages of any level the engine has reported since it was loaded, shown or not;
    // false when the engine does not say.
    bool engine_message_count(uint64_t &count) const
    {
        if (!engine_.message_count)
            return false;
        count = engine_.message_count();
        return true;
    }
    std::string engine_error_log_path() const;
    const host_profile &profile() const { return profile_; }
    // The controls of each effect of the hosted plug-in as the engine read them
    // (hostapi/effect_controls.h); null before its parameter set-up, after its set-down, or when
    // the engine does not list them. Valid until the next call.
    const plugin_controls *effect_controls() const
    {
        return engine_.plugin_controls && global_data_ ? engine_.plugin_controls(global_data_) : nullptr;
    }

    // The plug-in being hosted.
    void set_descriptor(const plugin_descriptor &d) { desc_ = d; }
    const plugin_descriptor &descriptor() const { return desc_; }

    // Plug-in commands (the global data is the sim's).
    int32_t global_setup();
    int32_t params_setup();
    int32_t global_setdown();
    int32_t about();

    // Instances: make one (sequence set-up), and the other sequence commands. The instance's
    // layer is `input` (720 x 486 when null), against which point defaults are placed, and the
    // set-up's result goes to `setup_result` when given.
    int new_instance(std::unique_ptr<layer> input = nullptr, int32_t *setup_result = nullptr);
    int32_t sequence_setup(int inst);
    int32_t sequence_resetup(int inst);
    int32_t sequence_flatten(int inst);
    int32_t sequence_setdown(int inst);
    // The bytes of an instance's sequence data, and their return as a new handle (a project
    // saved and loaded again).
    std::vector<uint8_t> save_sequence(int inst);
    void restore_sequence(int inst, const std::vector<uint8_t> &bytes);

    // Any command for an instance (-1: none), with the instance's parameter array when asked.
    int32_t call(int32_t command, int inst, bool with_params = true, layer_world *output = nullptr,
                 void *extra = nullptr);
    // The in-data and out-data of the latest call.
    in_data &last_in() { return in_; }
    out_data &last_out() { return out_; }
    // The in-data a call for this instance would get; tests adjust it before `call_with`.
    in_data make_in_data(int inst);
    int32_t call_with(int32_t command, in_data &in, int inst, param_def **params, layer_world *output,
                      void *extra);

    // The host's current time (in time-scale units; one frame is one unit).
    void set_time(int32_t t) { current_time_ = t; }
    int32_t time() const { return current_time_; }
    // The duration the host gives (in time-scale units; 300 unless set).
    void set_total_time(int32_t t) { total_time_ = t; }
    // The picture of layer control `index` of an instance at a time (its clip's frame, clamped
    // to the clip), or null when the control is no layer.
    const layer_world *layer_at(int inst, int index, int32_t time, int32_t time_step);

    // Smart rendering: the pre-render and the render of the whole output (the rectangle its
    // world covers at its origin), through the host's check-out callbacks; the pre-render's
    // record is deleted afterwards. What was asked is in `smart_calls`.
    int32_t smart_render(int inst, layer_world *output);
    smart_log smart_calls;

    // The published parameter list (from add-parameter calls) and its texts.
    const std::vector<param_def> &published() const { return published_; }
    // One line per published control: the host's own numbers, then the control as NAME=VALUE
    // in the form a command line sets it, both of the values of instance `inst` when one is
    // given, else of the defaults.
    std::string describe_published(int inst = -1) const;
    // The same lines, without their line ends: a name or an item may hold a line break. Each
    // definition's text on them (a control's name, a pop-up's items) as `shown` shows it (as
    // it is without one), a quote in a text between quotes then as \".
    std::vector<std::string> published_lines(int inst = -1, const text_shown &shown = nullptr) const;
    void refuse_add_param_at(int index, int32_t err) { refuse_index_ = index; refuse_err_ = err; }

    // Instance values by host index.
    param_def &value(int inst, int index) { return instances_.at(inst)->values.at(index); }
    instance &inst(int i) { return *instances_.at(i); }

    // Scripted cancel: the abort callback answers `code` (0: no cancel).
    void set_abort_answer(int32_t code) { abort_answer_ = code; }
    // Called at the start of every engine-facing callback with its name; may re-enter the engine.
    std::function<void(const char *callback)> on_callback;

    // Suites: answers of the render-engine query, VDS render mode, format negotiation.
    uint8_t render_engine_answer = 0;
    int32_t vds_render_mode = 0;
    image_format_answer format_answer{};
    std::vector<std::string> vds_info_lines;   // the plug-in's info lines
    std::vector<std::string> vds_messages;     // messages shown through the suite: "CAPTION: TEXT"
    std::vector<std::string> info_panel;
    // The drawing context of an event's window (events.h sets it while it sends an event).
    std::function<void *(void *window_ref)> drawing_context;

    handle_stats handles() const;
    checkout_stats checkouts() const { return checkouts_; }
    int suites_outstanding() const { return suites_out_; }
    int ui_registrations() const { return ui_registrations_; }

    // The sim that the callbacks without an effect reference (handles, suites) belong to.
    static host_sim *active();

    // Callback plumbing.
    host_handle new_handle(uint64_t size);
    void *lock_handle(host_handle h);
    void unlock_handle(host_handle h);
    void dispose_handle(host_handle h);
    uint64_t handle_size(host_handle h);
    bool owns(host_handle h) const;
    int32_t add_param(host_effect_ref ref, int32_t index, param_def *def);
    int32_t checkout_param(host_effect_ref ref, int32_t index, int32_t what_time, int32_t time_step, param_def *out);
    int32_t checkin_param(host_effect_ref ref, param_def *def);
    int32_t register_ui(host_effect_ref ref, custom_ui_info *info);
    int32_t abort_check(host_effect_ref ref);
    int32_t checkout_layer(host_effect_ref ref, int32_t index, int32_t checkout_id, const render_request *req,
                           int32_t what_time, int32_t time_step, checkout_result *result);
    int32_t checkout_layer_pixels(host_effect_ref ref, int32_t checkout_id, layer_world **pixels);
    int32_t checkout_output(host_effect_ref ref, layer_world **output);
    int32_t checkin_layer_pixels(host_effect_ref ref, int32_t checkout_id);
    int32_t acquire_suite(const char *name, int32_t version, const void **suite);
    int32_t release_suite(const char *name, int32_t version);
    void notify(const char *callback);

private:
    struct handle_rec {
        void *master;   // first: the handle is the address of this pointer
        uint64_t size;
        int lock_count;
    };
    host_profile profile_;
    engine_library engine_;
    plugin_descriptor desc_{};
    host_handle global_data_ = nullptr;
    std::vector<param_def> published_;
    std::vector<std::unique_ptr<std::string>> published_texts_;
    std::vector<std::unique_ptr<instance>> instances_;
    std::map<host_handle, std::unique_ptr<handle_rec>> handles_;
    mutable std::recursive_mutex mutex_;
    int64_t handles_made_ = 0;
    int bad_dispose_ = 0, bad_unlock_ = 0;
    checkout_stats checkouts_;
    int suites_out_ = 0;
    int ui_registrations_ = 0;
    int refuse_index_ = -1;
    int32_t refuse_err_ = 0;
    int32_t abort_answer_ = 0;
    in_data in_{};
    out_data out_{};
    int32_t current_time_ = 0;
    int32_t total_time_ = 300;
    plugin_module_entry_fn module_entry_ = nullptr;
    layer_world *smart_output_ = nullptr;
    host_effect_ref ref_for(int inst);
    int inst_of(host_effect_ref ref) const;
    void instance_from_published(instance &in);
};

// A control as NAME=VALUE in the form a command line sets it (16.16 numbers as decimals, a
// pop-up by its item number from 1, a layer input as FILE.png), with the range, item or picture
// it stands for; "" for a control no command line sets. A slider whose value the engine rounds
// (`whole_number`) shows the whole number the engine uses. A pop-up's item is named from `items`,
// the engine's (popup_items); none is named without them, the host's "|"-joined list telling an
// item holding "|" from two no better than it tells where a list cut short ends. The name and
// the item are as `shown` shows them (as they are without one), the quoted item's quotes as \".
std::string settable_text(const param_def &d, bool whole_number, const std::vector<std::string> *items = nullptr,
                          const text_shown &shown = nullptr);

// The items of a pop-up as the engine holds them, item 1 first: of the effect pop-up (host
// control `host_index`, the effect names) or of an effect's control (`entry`, else the first
// that reads `host_index`); empty for any other control or without the engine's listing.
std::vector<std::string> popup_items(const plugin_controls *pc, const effect_control_entry *entry, int host_index);

// A newly applied control's value on `layer`, as a host gives it: a point's default, in percent
// of the layer, becomes pixels from its top left.
void value_as_applied(param_def &d, const layer_world &layer);

// The descriptor of a plug-in with the given definitions (the texts must outlive it).
struct plugin {
    std::string name;
    std::vector<std::string> definitions;
    std::vector<const char *> def_ptrs;
    std::string doc;
    plugin_descriptor desc{};
};
std::unique_ptr<plugin> make_plugin(const std::string &name, const std::vector<std::string> &definitions,
                                    float version = 2.09f, bool custom = false);

// Name of a control type, for listings.
const char *param_type_name(int32_t type);

}  // namespace hostsim
