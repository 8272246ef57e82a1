// The simulated host: handles, parameter list, suites, layers and the calls into the engine.
#include "hostsim.h"

#include "events.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <sys/resource.h>
#include <unistd.h>

#ifndef CORVID_SHARED_LIBRARY_PATH
// Library name passed to dlopen when the build does not set a path; without a slash in it, the
// dynamic loader's usual search decides which file is opened.
#define CORVID_SHARED_LIBRARY_PATH "libcorvid.so"
#endif

namespace hostsim {

namespace {

// The sim that callbacks with no handle to go by are routed to; each constructor and each
// call_with sets it, and the destructor clears it only if it still points at the sim being
// destroyed.
host_sim *active_sim = nullptr;
// Every sim not yet destroyed, in construction order; the handle callbacks search it so that a
// handle made by one sim is locked, sized or disposed by that same sim, even while another is
// active.
std::vector<host_sim *> live_sims;   // a handle belongs to the sim that made it

// Precondition: a sim is active. Callbacks that arrive after the active sim was destroyed would
// dereference null.
host_sim &sim() { return *host_sim::active(); }

// Finds the sim whose table holds the handle. An unknown handle falls back to the active sim, so
// that sim's bad_unlock or bad_dispose counter records the stray call.
host_sim &owner(host_handle h)
{
    for (host_sim *s : live_sims)
        if (s->owns(h))
            return *s;
    return sim();
}

// ---- callbacks handed to the engine --------------------------------------------------------

host_handle cb_new_handle(uint64_t size) { return sim().new_handle(size); }
// Unlike cb_new_handle, the handle calls are routed by owner, because a handle can outlive the
// switch of active_sim to another sim.
void *cb_lock_handle(host_handle h) { return owner(h).lock_handle(h); }
void cb_unlock_handle(host_handle h) { owner(h).unlock_handle(h); }
void cb_dispose_handle(host_handle h) { owner(h).dispose_handle(h); }
uint64_t cb_handle_size(host_handle h) { return owner(h).handle_size(h); }
// The window reference and the trailing argument are passed through untouched; with no
// drawing_context function installed on the sim the engine gets null.
void *cb_drawing_context(host_effect_ref, void *window_ref, int32_t)
{
    return sim().drawing_context ? sim().drawing_context(window_ref) : nullptr;
}

// The interaction callbacks drop nothing but the unused flags word of checkout_param and otherwise
// forward to the active sim unchanged.
int32_t cb_add_param(host_effect_ref ref, int32_t index, param_def *def) { return sim().add_param(ref, index, def); }
int32_t cb_checkout_param(host_effect_ref ref, int32_t index, int32_t what_time, int32_t time_step, uint32_t,
                          param_def *out)
{
    return sim().checkout_param(ref, index, what_time, time_step, out);
}
int32_t cb_checkin_param(host_effect_ref ref, param_def *def) { return sim().checkin_param(ref, def); }
int32_t cb_register_ui(host_effect_ref ref, custom_ui_info *info) { return sim().register_ui(ref, info); }
int32_t cb_abort(host_effect_ref ref) { return sim().abort_check(ref); }
int32_t cb_acquire(const char *name, int32_t version, const void **suite) { return sim().acquire_suite(name, version, suite); }
int32_t cb_release(const char *name, int32_t version) { return sim().release_suite(name, version); }

// Function tables the engine reaches through in_data (utils, inter) and through suites; their
// order must match the struct field order declared in hostsim.h.
const utility_callbacks utils_table = {cb_new_handle, cb_lock_handle, cb_unlock_handle, cb_dispose_handle,
                                       cb_handle_size, cb_drawing_context};
const interact_callbacks inter_table = {cb_add_param, cb_checkout_param, cb_checkin_param, cb_register_ui,
                                        cb_abort};
const basic_suite basic_table = {cb_acquire, cb_release};

// The pre-render and smart-render callbacks, like the interaction ones, always go to the active
// sim; the effect reference then picks the instance.
int32_t cb_checkout_layer(host_effect_ref ref, int32_t index, int32_t checkout_id, const render_request *req,
                          int32_t what_time, int32_t time_step, uint32_t, checkout_result *result)
{
    return sim().checkout_layer(ref, index, checkout_id, req, what_time, time_step, result);
}
int32_t cb_checkout_layer_pixels(host_effect_ref ref, int32_t checkout_id, layer_world **pixels)
{
    return sim().checkout_layer_pixels(ref, checkout_id, pixels);
}
int32_t cb_checkout_output(host_effect_ref ref, layer_world **output) { return sim().checkout_output(ref, output); }
int32_t cb_checkin_layer_pixels(host_effect_ref ref, int32_t checkout_id)
{
    return sim().checkin_layer_pixels(ref, checkout_id);
}

// Handed to the engine inside pre_render_extra and smart_render_extra by smart_render.
const pre_render_callbacks pre_render_table = {cb_checkout_layer};
const smart_render_callbacks smart_render_table = {cb_checkout_layer_pixels, cb_checkout_output,
                                                   cb_checkin_layer_pixels};

// The frame of a clip shown at a time: frame n from n x step on, clamped to the clip.
size_t clip_frame(size_t frames, int32_t time, int32_t step, int32_t start)
{
    // Floor rather than truncating division, so negative times land on earlier frames. Example:
    // time 45, step 10, start 2 gives floor(4.5) - 2 = 2; with 3 frames that is frame 2, with 2
    // frames it is clamped to 1; time -5 gives a negative n and frame 0. A step of 0 or less is
    // treated as 1.
    const int64_t n = (int64_t)std::floor((double)time / (double)(step > 0 ? step : 1)) - start;
    // Precondition: frames is at least 1, otherwise frames - 1 would wrap; layer_at only calls
    // with a non-empty clip.
    if (n < 0)
        return 0;
    return (size_t)n >= frames ? frames - 1 : (size_t)n;
}

// Overlap of two rectangles with exclusive right and bottom edges. Example: {-10,-10,100,100} with
// {0,0,50,40} gives {0,0,50,40}; rectangles that only touch or do not meet give the all-zero
// rectangle.
long_rect intersect(const long_rect &a, const long_rect &b)
{
    long_rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                std::min(a.bottom, b.bottom)};
    if (r.right <= r.left || r.bottom <= r.top)
        r = long_rect{0, 0, 0, 0};
    return r;
}

// ---- suites ---------------------------------------------------------------------------------

void opaque_unused() {}
// The table given for any suite the profile lists but suite_table has no real table for; its
// single entry does nothing.
const opaque_suite opaque_table = {opaque_unused};

// Reports the call through on_callback before answering, so a test can see when the engine asked.
int32_t app_is_render_engine(uint8_t *answer)
{
    sim().notify("is_render_engine");
    *answer = sim().render_engine_answer;
    return 0;
}
const app_suite2 app2_table = {app_is_render_engine};

int32_t adv_info_draw_text(const char *a, const char *b)
{
    // Keeps only the most recent pair of texts; a null pointer is stored as an empty string.
    sim().info_panel = {a ? a : "", b ? b : ""};
    return 0;
}
const adv_app_suite1 adv_table = {adv_info_draw_text};

// Answers from the world itself, so a layer made with any format reports that format back.
int32_t world_pixel_format(const layer_world *w, uint32_t *format)
{
    *format = w->host_format;
    return 0;
}
const world_suite2 world_table = {world_pixel_format};

int32_t format_query(image_format_answer *answer)
{
    *answer = sim().format_answer;
    return 0;
}
int32_t format_accept(host_effect_ref) { return 0; }
const image_format_suite1 format_table = {format_query, format_accept};

int32_t vds_show(host_effect_ref, const char *caption, const char *text)
{
    // Each message is kept as "caption: text", with null parts empty, for tests to inspect after
    // the call.
    sim().vds_messages.push_back(std::string(caption ? caption : "") + ": " + (text ? text : ""));
    return 0;
}
// Only non-null entries are kept, so the count of stored lines can be less than VDS_INFO_LINES.
int32_t vds_info(host_effect_ref, char *lines[VDS_INFO_LINES])
{
    for (int i = 0; i < VDS_INFO_LINES; i++)
        if (lines[i])
            sim().vds_info_lines.push_back(lines[i]);
    return 0;
}
int32_t vds_mode(host_effect_ref, int32_t *answer)
{
    *answer = sim().vds_render_mode;
    return 0;
}
const vds_app_suite1 vds1_table = {vds_show, vds_info};
const vds_app_suite2 vds2_table = {vds_show, vds_info, vds_mode};

// Matching is by name, and by version only where it picks a table: the app suite is served only at
// version 2, the VDS app suite at version 2 gets the three-entry table and every other version the
// two-entry one; names not matched here get the opaque table.
const void *suite_table(const std::string &name, int32_t version)
{
    if (name == SUITE_APP && version == 2)
        return &app2_table;
    if (name == SUITE_ADV_APP)
        return &adv_table;
    if (name == SUITE_WORLD)
        return &world_table;
    if (name == SUITE_IMAGE_FORMAT)
        return &format_table;
    if (name == SUITE_VDS_APP)
        return version == 2 ? (const void *)&vds2_table : (const void *)&vds1_table;
    return &opaque_table;
}

// Filled once by load_engine and shared by every sim built from a library path.
engine_library engine_lib;
std::once_flag engine_once;

// Where standard output goes while the engine runs, and where it goes back to (-1: unchanged).
int engine_stdout_fd = -1, host_stdout_fd = -1;
// Depth of nested calls into the engine; counted only while a redirection is configured, so only
// the outermost call moves standard output.
int engine_calls_running = 0;
// Set while standard output points at engine_stdout_fd; the engine's threads may write then.
std::atomic<bool> stdout_aside{false};

// Standard output turned aside for the length of a call into the engine (the outermost one, when
// the engine calls back into a host that calls it again).
struct engine_stdout_aside {
    // Initialised before the constructor body runs: true only for the outermost call while a
    // redirection is configured, and the depth rises either way in that case.
    bool on = engine_stdout_fd >= 0 && engine_calls_running++ == 0;
    engine_stdout_aside()
    {
        if (!on)
            return;
        // The host's own lines go out first; what the engine leaves in the buffer goes aside too.
        std::fflush(stdout);
        // From here until the destructor, anything written to file descriptor 1, by the engine or
        // by the host inside a callback, goes to the aside descriptor.
        dup2(engine_stdout_fd, STDOUT_FILENO);
        stdout_aside.store(true);
    }
    ~engine_stdout_aside()
    {
        // Mirrors the conditional increment in on's initialiser so the depth returns to its
        // earlier value; as send_engine_output_to_stderr refuses to reconfigure while the depth is
        // non-zero, the same condition holds on both sides.
        if (engine_stdout_fd >= 0)
            engine_calls_running--;
        if (!on)
            return;
        // Flushes what the engine buffered into the aside stream, then lowers the flag before
        // putting the host's descriptor back on 1.
        std::fflush(stdout);
        stdout_aside.store(false);
        dup2(host_stdout_fd, STDOUT_FILENO);
    }
    engine_stdout_aside(const engine_stdout_aside &) = delete;
    engine_stdout_aside &operator=(const engine_stdout_aside &) = delete;
};

}  // namespace

// True only between the outermost call's redirect and its restore; engine threads still writing
// after that find it false.
bool engine_output_aside() { return stdout_aside.load(); }

// Returns true while a call into the engine is running without changing anything; otherwise drops
// any earlier pair of descriptors and takes fresh copies, returning false with errno set if that
// fails.
bool send_engine_output_to_stderr()
{
    // Called again, between calls into the engine, it follows where standard output and error
    // point now.
    if (engine_stdout_fd >= 0) {
        if (engine_calls_running)
            return true;
        // Both old copies are closed before new ones are made, so repeated calls do not leak
        // descriptors.
        close(host_stdout_fd);
        close(engine_stdout_fd);
        host_stdout_fd = engine_stdout_fd = -1;
    }
    // Copies that programs the engine starts do not inherit.
    const int host = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    // Nothing has been opened yet on this failure, so there is nothing to close.
    if (host < 0)
        return false;
    int aside = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    // Only a missing standard error falls back to /dev/null; any other failure is reported.
    if (aside < 0 && errno == EBADF)
        aside = open("/dev/null", O_WRONLY | O_CLOEXEC);  // a host started without standard error
    if (aside < 0) {
        // close may change errno, so the cause of the failure is saved and restored for the
        // caller.
        const int error = errno;
        close(host);
        errno = error;
        return false;
    }
    host_stdout_fd = host;
    engine_stdout_fd = aside;
    return true;
}

// Bytes in one pixel: 16 for ARGB128, 8 for ARGB64, and 4 for every other format value.
int bytes_per_pixel(uint32_t format)
{
    return format == PIXEL_FORMAT_ARGB128 ? 16 : format == PIXEL_FORMAT_ARGB64 ? 8 : 4;
}

// The first call's path is the one loaded; later calls return the same result, loaded or failed,
// whatever path they pass.
const engine_library &load_engine(const char *path)
{
    std::call_once(engine_once, [path] {
        const char *file = path ? path : CORVID_SHARED_LIBRARY_PATH;
        void *lib = dlopen(file, RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            const char *e = dlerror();
            engine_lib.error = e ? e : "dlopen failed";
            return;
        }
        // Symbols not found stay null. Only main and version are required; the rest are optional
        // and callers check them before use.
        engine_lib.main = reinterpret_cast<quorvane_main_fn>(dlsym(lib, QUORVANE_MAIN_SYMBOL));
        engine_lib.version = reinterpret_cast<quorvane_version_fn>(dlsym(lib, QUORVANE_VERSION_SYMBOL));
        engine_lib.node_listing = reinterpret_cast<get_node_listing_n_fn>(dlsym(lib, NODE_LISTING_SYMBOL));
        engine_lib.error_count =
            reinterpret_cast<get_error_message_count_fn>(dlsym(lib, ERROR_MESSAGE_COUNT_SYMBOL));
        engine_lib.unshown_count =
            reinterpret_cast<get_unshown_message_count_fn>(dlsym(lib, UNSHOWN_MESSAGE_COUNT_SYMBOL));
        engine_lib.message_count = reinterpret_cast<get_message_count_fn>(dlsym(lib, MESSAGE_COUNT_SYMBOL));
        engine_lib.lost_count = reinterpret_cast<get_lost_message_count_fn>(dlsym(lib, LOST_MESSAGE_COUNT_SYMBOL));
        engine_lib.kept_count = reinterpret_cast<get_kept_message_count_fn>(dlsym(lib, KEPT_MESSAGE_COUNT_SYMBOL));
        engine_lib.error_log_path = reinterpret_cast<get_error_log_path_fn>(dlsym(lib, ERROR_LOG_PATH_SYMBOL));
        engine_lib.plugin_controls = reinterpret_cast<get_plugin_controls_fn>(dlsym(lib, PLUGIN_CONTROLS_SYMBOL));
        engine_lib.use_build_config_dir =
            reinterpret_cast<use_build_config_dir_fn>(dlsym(lib, USE_BUILD_CONFIG_DIR_SYMBOL));
        engine_lib.machine_hive_failure =
            reinterpret_cast<get_machine_hive_failure_fn>(dlsym(lib, MACHINE_HIVE_FAILURE_SYMBOL));
        if (!engine_lib.main || !engine_lib.version)
            engine_lib.error = "the engine's entry points are missing";
    });
    return engine_lib;
}

// Each call opens the module again and nothing here closes it; a failed dlopen leaves every
// pointer null and the error set.
plugin_module load_plugin_module(const std::string &path)
{
    plugin_module m;
    m.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!m.handle) {
        const char *e = dlerror();
        m.error = e ? e : "dlopen failed";
        return m;
    }
    typedef const plugin_descriptor *(*descriptor_fn)();
    typedef const char *(*counted_name_fn)();
    // The descriptor and counted-name functions, when present, are called once here and their
    // returned pointers kept as they are.
    if (auto d = reinterpret_cast<descriptor_fn>(dlsym(m.handle, PLUGIN_MODULE_DESCRIPTOR_SYMBOL)))
        m.descriptor = d();
    if (auto n = reinterpret_cast<counted_name_fn>(dlsym(m.handle, PLUGIN_MODULE_COUNTED_NAME_SYMBOL)))
        m.counted_name = n();
    m.entry = reinterpret_cast<plugin_module_entry_fn>(dlsym(m.handle, PLUGIN_MODULE_ENTRY_SYMBOL));
    m.version = reinterpret_cast<quorvane_version_fn>(dlsym(m.handle, QUORVANE_VERSION_SYMBOL));
    // loaded() is declared in hostsim.h; the error text names the three parts it is expected to
    // need.
    if (!m.loaded())
        m.error = "the module's descriptor, entry or version is missing";
    return m;
}

// Zero-filled buffer owned by the layer. Example: width 720 in ARGB32 with padding 8 gives 720 x 4
// + 8 = 2888 row bytes; a height of zero or less gives an empty buffer and a null data pointer.
std::unique_ptr<layer> make_layer(int width, int height, uint32_t format, int row_padding)
{
    auto l = std::make_unique<layer>();
    int bpp = bytes_per_pixel(format);
    l->world.width = width;
    l->world.height = height;
    l->world.row_bytes = width * bpp + row_padding;
    l->pixels.assign((size_t)l->world.row_bytes * (size_t)(height > 0 ? height : 0), 0);
    l->world.data = l->pixels.empty() ? nullptr : l->pixels.data();
    // Sizes are cast to 16 bits here with no range check, unlike make_unfilled_layer.
    l->world.extent_hint = {0, 0, (int16_t)height, (int16_t)width};
    // Only ARGB64 sets the deep flag; ARGB128 is described by host_format alone.
    l->world.world_flags = format == PIXEL_FORMAT_ARGB64 ? WORLD_FLAG_DEEP : 0;
    l->world.host_format = format;
    return l;
}

// Like make_layer but without padding and without filling: the pixels start undefined. Returns
// null for a size of zero or less, beyond 16-bit range, or when the allocation fails.
std::unique_ptr<layer> make_unfilled_layer(int width, int height, uint32_t format)
{
    const int bpp = bytes_per_pixel(format);
    if (width <= 0 || height <= 0 || width > INT16_MAX || height > INT16_MAX)
        return nullptr;
    const size_t row_bytes = (size_t)width * (size_t)bpp;
    uint8_t *data = new (std::nothrow) uint8_t[row_bytes * (size_t)height];
    if (!data)
        return nullptr;
    auto l = std::make_unique<layer>();
    l->unfilled.reset(data);
    l->world.width = width;
    l->world.height = height;
    l->world.row_bytes = (int32_t)row_bytes;
    l->world.data = data;
    l->world.extent_hint = {0, 0, (int16_t)height, (int16_t)width};
    l->world.world_flags = format == PIXEL_FORMAT_ARGB64 ? WORLD_FLAG_DEEP : 0;
    l->world.host_format = format;
    return l;
}

// Names used in the published_lines listing; types not listed come out as "unknown".
const char *param_type_name(int32_t type)
{
    switch (type) {
    case PARAM_LAYER: return "layer";
    case PARAM_SLIDER_FIXED: return "slider";
    case PARAM_ANGLE: return "angle";
    case PARAM_CHECKBOX: return "checkbox";
    case PARAM_COLOR: return "color";
    case PARAM_POINT: return "point";
    case PARAM_POPUP: return "popup";
    case PARAM_GROUP_START: return "group_start";
    case PARAM_GROUP_END: return "group_end";
    default: return "unknown";
    }
}

// The descriptor points into the plugin's own strings, so the plugin must stay where make_unique
// put it for as long as the descriptor is used.
std::unique_ptr<plugin> make_plugin(const std::string &name, const std::vector<std::string> &definitions,
                                    float version, bool custom)
{
    auto p = std::make_unique<plugin>();
    p->name = name;
    p->definitions = definitions;
    // Pointers are taken from the copies stored in p, not from the caller's vector, and the array
    // ends with a null entry.
    for (const std::string &d : p->definitions)
        p->def_ptrs.push_back(d.c_str());
    p->def_ptrs.push_back(nullptr);
    p->doc = name + " documentation";
    p->desc.name = p->name.c_str();
    p->desc.n_effects = (uint8_t)definitions.size();
    p->desc.custom = custom ? 1 : 0;
    p->desc.def_strings = p->def_ptrs.data();
    p->desc.second_strings = nullptr;
    p->desc.doc = p->doc.c_str();
    p->desc.version = version;
    return p;
}

// ---- host_sim -------------------------------------------------------------------------------

host_sim::host_sim(const host_profile &profile, const char *library_path)
    : profile_(profile), engine_(load_engine(library_path))
{
    // The newest sim becomes active, so callbacks go to it until another sim calls into the
    // engine.
    active_sim = this;
    live_sims.push_back(this);
}

// Uses the given entry points directly instead of loading a library; engine_.error stays empty.
host_sim::host_sim(const host_profile &profile, quorvane_main_fn main, quorvane_version_fn version)
    : profile_(profile)
{
    engine_.main = main;
    engine_.version = version;
    active_sim = this;
    live_sims.push_back(this);
}

// Calls go to the module's entry instead of an engine main, and the module's descriptor is copied
// into desc_ when it has one.
host_sim::host_sim(const host_profile &profile, const plugin_module &module) : profile_(profile)
{
    engine_.version = module.version;
    engine_.error = module.error;
    module_entry_ = module.entry;
    if (module.descriptor)
        desc_ = *module.descriptor;
    active_sim = this;
    live_sims.push_back(this);
}

// Two-pass read: first into 4096 bytes; if the reported length does not fit, the buffer grows to
// length + 1 and the call is repeated. Example: length 5000 gives a 5001-byte buffer, trimmed to
// 5000 characters. A library without the symbol gives an empty path.
std::string error_log_path(const engine_library &engine)
{
    if (!engine.error_log_path)
        return "";
    std::string path(4096, '\0');
    const size_t length = engine.error_log_path(path.data(), path.size());
    if (length >= path.size()) {
        path.assign(length + 1, '\0');
        engine.error_log_path(path.data(), path.size());
    }
    path.resize(std::min(length, path.size() - 1));
    return path;
}

std::string host_sim::engine_error_log_path() const { return error_log_path(engine_); }

// Every handle still in the table is freed here, including ones the engine never disposed.
host_sim::~host_sim()
{
    if (active_sim == this)
        active_sim = nullptr;
    for (size_t i = 0; i < live_sims.size(); i++)
        if (live_sims[i] == this) {
            live_sims.erase(live_sims.begin() + (ptrdiff_t)i);
            break;
        }
    for (auto &h : handles_)
        std::free(h.second->master);
}

host_sim *host_sim::active() { return active_sim; }

// Instance n is passed as reference n + 2, so instance -1 (no instance) becomes 1 and instance 0
// becomes 2; inst_of reverses it.
host_effect_ref host_sim::ref_for(int inst) { return reinterpret_cast<host_effect_ref>((intptr_t)inst + 2); }
int host_sim::inst_of(host_effect_ref ref) const { return (int)((intptr_t)ref - 2); }

void host_sim::notify(const char *callback)
{
    if (on_callback)
        on_callback(callback);
}

// The handle is the address of the master pointer inside the heap record, so it stays stable while
// the map changes and *h yields the block. A zero size still allocates one byte but reports size
// 0; a failed allocation returns null and records nothing.
host_handle host_sim::new_handle(uint64_t size)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto rec = std::make_unique<handle_rec>();
    rec->master = std::calloc(1, size ? size : 1);
    rec->size = size;
    rec->lock_count = 0;
    if (!rec->master)
        return nullptr;
    host_handle h = &rec->master;
    handles_[h] = std::move(rec);
    handles_made_++;
    return h;
}

// Lock counts nest; an unknown handle gives null and changes no counter.
void *host_sim::lock_handle(host_handle h)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto it = handles_.find(h);
    if (it == handles_.end())
        return nullptr;
    it->second->lock_count++;
    return it->second->master;
}

// Unlocking an unknown handle, or one with no lock outstanding, only counts a bad unlock.
void host_sim::unlock_handle(host_handle h)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto it = handles_.find(h);
    if (it == handles_.end() || it->second->lock_count <= 0) {
        bad_unlock_++;
        return;
    }
    it->second->lock_count--;
}

// A null or unknown handle, including one already disposed, only counts a bad dispose; a locked
// handle is freed all the same.
void host_sim::dispose_handle(host_handle h)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto it = h ? handles_.find(h) : handles_.end();
    if (it == handles_.end()) {
        bad_dispose_++;
        return;
    }
    std::free(it->second->master);
    handles_.erase(it);
}

bool host_sim::owns(host_handle h) const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return handles_.count(h) != 0;
}

uint64_t host_sim::handle_size(host_handle h)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto it = handles_.find(h);
    return it == handles_.end() ? 0 : it->second->size;
}

// A snapshot: live handles, how many have a lock outstanding, the bad-call counters and every
// handle made so far.
handle_stats host_sim::handles() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    handle_stats s;
    s.live = (int)handles_.size();
    for (auto &h : handles_)
        if (h.second->lock_count > 0)
            s.locked++;
    s.bad_dispose = bad_dispose_;
    s.bad_unlock = bad_unlock_;
    s.made = handles_made_;
    return s;
}

// The engine must add controls in order: index must equal the count already published, which
// starts at 1 because params_setup places the input layer at index 0. An index equal to
// refuse_index_ gets refuse_err_ instead.
int32_t host_sim::add_param(host_effect_ref, int32_t index, param_def *def)
{
    notify("add_param");
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (index == refuse_index_)
        return refuse_err_;
    if (!def || index != (int32_t)published_.size())
        return HOST_ERR_BAD_CALLBACK_PARAM;
    // The name is forced to end within its array, so a name filling the buffer is cut by one
    // character.
    param_def copy = *def;
    copy.name[PARAM_NAME_SIZE - 1] = 0;
    if (copy.param_type == PARAM_POPUP) {
        // The pop-up item text is copied into a string the sim owns; the strings are held by
        // unique_ptr so their c_str pointers survive the vector growing.
        published_texts_.push_back(std::make_unique<std::string>(def->u.popup.names ? def->u.popup.names : ""));
        copy.u.popup.names = published_texts_.back()->c_str();
    }
    if (copy.param_type == PARAM_CHECKBOX)
        copy.u.checkbox.label = nullptr;
    published_.push_back(copy);
    return 0;
}

// Builds an instance's own control values from the published list. Without an input, a 720 x 486
// ARGB32 layer is made; index 0 is always a layer showing that input.
void host_sim::instance_from_published(instance &in)
{
    in.values = published_;
    if (!in.input)
        in.input = make_layer(720, 486, PIXEL_FORMAT_ARGB32);
    if (in.values.empty())
        in.values.push_back(param_def{});
    in.values[0].param_type = PARAM_LAYER;
    in.values[0].u.layer.world = in.input->world;
    for (param_def &d : in.values)
        value_as_applied(d, in.input->world);
    // The pointer array is rebuilt only after values is final, because a push_back before it could
    // move the elements.
    in.pointers.clear();
    for (param_def &d : in.values)
        in.pointers.push_back(&d);
}

// Widened to 64 bits before multiplying; integer division truncates. Example: a default of 50 on a
// 720-pixel layer gives 360, and 33 on a 486-pixel layer gives 160.
void value_as_applied(param_def &d, const layer_world &layer)
{
    // A point's default is in percent of the layer; its value, as a host keeps it, in pixels
    // from the layer's top left.
    if (d.param_type == PARAM_POINT) {
        d.u.point.x_value = (int32_t)((int64_t)d.u.point.x_default * layer.width / 100);
        d.u.point.y_value = (int32_t)((int64_t)d.u.point.y_default * layer.height / 100);
    }
}

// Order of preference: a non-empty clip for the index at that time, then the instance input for
// index 0, then the layer control's own world; otherwise null.
const layer_world *host_sim::layer_at(int inst, int index, int32_t time, int32_t time_step)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (inst < 0 || inst >= (int)instances_.size())
        return nullptr;
    instance &in = *instances_[inst];
    auto clip = in.clips.find(index);
    if (clip != in.clips.end() && !clip->second.empty())
        return &clip->second[clip_frame(clip->second.size(), time, time_step, in.clip_start)]->world;
    if (index == 0 && in.input)
        return &in.input->world;
    if (index >= 0 && index < (int)in.values.size() && in.values[index].param_type == PARAM_LAYER)
        return &in.values[index].u.layer.world;
    return nullptr;
}

int32_t host_sim::checkout_param(host_effect_ref ref, int32_t index, int32_t what_time, int32_t time_step,
                                 param_def *out)
{
    notify("checkout_param");
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // A reference with no instance, such as 1 during params setup, reads the published definitions
    // instead.
    int i = inst_of(ref);
    const std::vector<param_def> *values = &published_;
    if (i >= 0 && i < (int)instances_.size())
        values = &instances_[i]->values;
    // Every refusal, whatever its cause, is counted.
    if (index < 0 || index >= (int)values->size() || !out) {
        checkouts_.refused++;
        return HOST_ERR_BAD_CALLBACK_PARAM;
    }
    *out = (*values)[index];
    if (out->param_type == PARAM_LAYER)
        if (const layer_world *w = layer_at(i, index, what_time, time_step))
            out->u.layer.world = *w;   // the layer as it is at that time
    checkouts_.checkouts++;
    return 0;
}

// Records each request's id and rectangle, then remembers the layer under that id for
// checkout_layer_pixels. A missing layer still succeeds, with an all-zero result.
int32_t host_sim::checkout_layer(host_effect_ref ref, int32_t index, int32_t checkout_id, const render_request *req,
                                 int32_t what_time, int32_t time_step, checkout_result *result)
{
    notify("checkout_layer");
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const int i = inst_of(ref);
    if (i < 0 || i >= (int)instances_.size() || !req || !result)
        return HOST_ERR_BAD_CALLBACK_PARAM;
    smart_calls.pre_render_ids.push_back(checkout_id);
    smart_calls.pre_render_rects.push_back(req->rect);
    // Input i of the effect is host control i: the extra layers follow the effect's own.
    const layer_world *w = layer_at(i, index, what_time, time_step);
    *result = checkout_result{};
    if (!w || !w->data)
        return 0;   // no layer: nothing to render from
    instances_[i]->smart_checkouts[checkout_id] = *w;
    result->max_result_rect = long_rect{0, 0, w->width, w->height};
    // The result is the request clipped to the layer. Example: request {-10,-10,100,100} on a 50 x
    // 40 layer gives {0,0,50,40}.
    result->result_rect = intersect(req->rect, result->max_result_rect);
    result->ref_width = w->width;
    result->ref_height = w->height;
    return 0;
}

// The id is recorded even when the call is refused. The pointer handed out points into
// smart_checkouts and stays valid only until smart_render clears that map.
int32_t host_sim::checkout_layer_pixels(host_effect_ref ref, int32_t checkout_id, layer_world **pixels)
{
    notify("checkout_layer_pixels");
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const int i = inst_of(ref);
    smart_calls.render_ids.push_back(checkout_id);
    if (i < 0 || i >= (int)instances_.size() || !pixels) {
        smart_calls.refused++;
        return HOST_ERR_BAD_CALLBACK_PARAM;
    }
    auto it = instances_[i]->smart_checkouts.find(checkout_id);
    if (it == instances_[i]->smart_checkouts.end()) {
        smart_calls.refused++;
        return HOST_ERR_BAD_CALLBACK_PARAM;
    }
    *pixels = &it->second;
    return 0;
}

// Succeeds only while smart_render is inside the render call, the one time smart_output_ is set.
int32_t host_sim::checkout_output(host_effect_ref, layer_world **output)
{
    notify("checkout_output");
    if (!output || !smart_output_)
        return HOST_ERR_BAD_CALLBACK_PARAM;
    *output = smart_output_;
    return 0;
}

int32_t host_sim::checkin_layer_pixels(host_effect_ref, int32_t)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    smart_calls.checkins++;
    return 0;
}

// Runs pre-render, then render only if pre-render succeeded. The request covers the output's own
// rectangle; example: origin (10,20) and size 100 x 50 gives {10,20,110,70}. Bit depth is 32, 16
// or 8 by output format.
int32_t host_sim::smart_render(int inst, layer_world *output)
{
    if (!output || inst < 0 || inst >= (int)instances_.size())
        return HOST_ERR_BAD_CALLBACK_PARAM;
    instances_[inst]->smart_checkouts.clear();
    pre_render_input request{};
    request.output_request.rect = long_rect{output->origin_x, output->origin_y, output->origin_x + output->width,
                                            output->origin_y + output->height};
    request.output_request.channel_mask = CHANNEL_MASK_ARGB;
    request.bit_depth = output->host_format == PIXEL_FORMAT_ARGB128 ? 32
                        : output->host_format == PIXEL_FORMAT_ARGB64 ? 16 : 8;
    pre_render_output answer{};
    pre_render_extra pre{&request, &answer, &pre_render_table};
    int32_t err = call(CMD_SMART_PRE_RENDER, inst, false, nullptr, &pre);
    // The answered rectangles are kept for tests even when pre-render fails.
    smart_calls.result_rect = answer.result_rect;
    smart_calls.max_result_rect = answer.max_result_rect;
    if (err == 0) {
        request.pre_render_data = answer.pre_render_data;
        smart_render_extra render{&request, &smart_render_table};
        smart_output_ = output;
        err = call(CMD_SMART_RENDER, inst, false, nullptr, &render);
        smart_output_ = nullptr;
    }
    // The plug-in's own data is freed through its own deleter, whether or not render ran.
    if (answer.delete_pre_render_data && answer.pre_render_data)
        answer.delete_pre_render_data(answer.pre_render_data);
    // Cleared again so no checked-out world outlives this render.
    instances_[inst]->smart_checkouts.clear();
    return err;
}

int32_t host_sim::checkin_param(host_effect_ref, param_def *)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    checkouts_.checkins++;
    return 0;
}

int32_t host_sim::register_ui(host_effect_ref, custom_ui_info *info)
{
    notify("register_ui");
    // Only registrations asking for exactly the comp-and-layer event mask are counted; every call
    // succeeds.
    if (info && info->values[CUSTOM_UI_EVENT_MASK] == CUSTOM_UI_EVENTS_COMP_AND_LAYER)
        ui_registrations_++;
    return 0;
}

int32_t host_sim::abort_check(host_effect_ref)
{
    notify("abort");
    return abort_answer_;
}

// Only a suite the profile lists, by both name and version, is handed out; the out pointer is
// nulled first so a refusal leaves null. A listed suite without its own table still gets the
// opaque one.
int32_t host_sim::acquire_suite(const char *name, int32_t version, const void **suite)
{
    notify("acquire_suite");
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    *suite = nullptr;
    for (auto &s : profile_.suites) {
        if (s.first == name && s.second == version) {
            *suite = suite_table(name, version);
            suites_out_++;
            return 0;
        }
    }
    return HOST_ERR_BAD_CALLBACK_PARAM;
}

// Any listed name and version lowers the count, whether or not it was acquired before.
int32_t host_sim::release_suite(const char *name, int32_t version)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (auto &s : profile_.suites)
        if (s.first == name && s.second == version) {
            suites_out_--;
            return 0;
        }
    return HOST_ERR_BAD_CALLBACK_PARAM;
}

// Fixed defaults: a 720 x 486 frame, time scale 30, steps of 1. For an instance, width and height
// come from its input layer, which instance_from_published always sets.
in_data host_sim::make_in_data(int inst)
{
    in_data in{};
    in.inter = &inter_table;
    in.utils = &utils_table;
    in.effect_ref = ref_for(inst);
    in.version_major = profile_.version_major;
    in.version_minor = profile_.version_minor;
    in.appl_id = profile_.appl_id;
    in.current_time = current_time_;
    in.time_step = 1;
    in.local_time_step = 1;
    in.time_scale = 30;
    in.total_time = total_time_;
    in.width = 720;
    in.height = 486;
    in.extent_hint = {0, 0, 486, 720};
    in.downsample_x = {1, 1};
    in.downsample_y = {1, 1};
    in.pixel_aspect_ratio = {1, 1};
    in.global_data = global_data_;
    if (inst >= 0 && inst < (int)instances_.size()) {
        instance &i = *instances_[inst];
        in.sequence_data = i.sequence_data;
        in.num_params = (int32_t)i.values.size();
        in.width = i.input->world.width;
        in.height = i.input->world.height;
    } else {
        in.num_params = (int32_t)published_.size();
    }
    // Without the basic suite in the profile the engine has no way to acquire suites.
    in.suites = profile_.basic_suite ? &basic_table : nullptr;
    return in;
}

namespace {

// With CORVID_FRAME_DIGESTS naming a file, every rendered frame appends one line to it: the
// program, the frame's size and a hash of its pixels. Two builds that render the same frames give
// the same lines once sorted, which is how a change that must not touch a single output byte is
// checked across every test that renders through the host. Frames a test cancels part-way, and
// renders under a file-size limit (where the line may or may not fit), are left out: whether
// they are there would depend on timing.
void record_frame_digest(const layer_world *world)
{
    // The path is read once per process; a variable set later is not seen.
    static const char *const path = std::getenv("CORVID_FRAME_DIGESTS");
    if (!path || !world || !world->data)
        return;
    rlimit size_limit{};
    if (getrlimit(RLIMIT_FSIZE, &size_limit) == 0 && size_limit.rlim_cur != RLIM_INFINITY)
        return;
    static std::mutex lock;
    const int bytes_per_pixel = world->host_format == PIXEL_FORMAT_ARGB128  ? 16
                                : world->host_format == PIXEL_FORMAT_ARGB64 ? 8
                                                                             : 4;
    // 64-bit FNV-1a over each row's pixel bytes only, so row padding never affects the digest.
    uint64_t hash = 1469598103934665603ull;
    for (int y = 0; y < world->height; y++) {
        const unsigned char *row = static_cast<const unsigned char *>(world->data) + (size_t)y * world->row_bytes;
        for (size_t x = 0; x < (size_t)world->width * bytes_per_pixel; x++)
            hash = (hash ^ row[x]) * 1099511628211ull;
    }
    // The program name falls back to "?" when it cannot be read.
    char program[64] = "?";
    if (FILE *comm = std::fopen("/proc/self/comm", "r")) {
        if (std::fgets(program, sizeof program, comm))
            program[std::strcspn(program, "\n")] = '\0';
        std::fclose(comm);
    }
    // Appends from several threads are serialised so lines do not interleave.
    std::lock_guard<std::mutex> guard(lock);
    if (FILE *out = std::fopen(path, "a")) {
        std::fprintf(out, "%s %dx%d %016llx\n", program, world->width, world->height,
                     (unsigned long long)hash);
        std::fclose(out);
    }
}

}  // namespace

// Precondition: engine_loaded() is true; otherwise -1 comes back without calling anything. The out
// record starts with the incoming global and sequence data, so a plug-in that leaves them alone
// keeps them.
int32_t host_sim::call_with(int32_t command, in_data &in, int inst, param_def **params, layer_world *output,
                            void *extra)
{
    if (!engine_loaded())
        return -1;
    // Callbacks made during this call find this sim.
    active_sim = this;
    out_data out{};
    out.global_data = in.global_data;
    out.sequence_data = in.sequence_data;
    int32_t result;
    {
        const engine_stdout_aside aside;
        // A module's entry, when set, is called in place of the engine main and gets no
        // descriptor.
        result = module_entry_ ? module_entry_(command, &in, &out, params, output, extra)
                               : engine_.main(&desc_, command, &in, &out, params, output, extra);
    }
    // The host takes what the plug-in handed back.
    if (command == CMD_GLOBAL_SETUP || command == CMD_GLOBAL_SETDOWN)
        global_data_ = out.global_data;
    // Sequence data is taken back only after the four sequence commands, and only for a real
    // instance.
    if (inst >= 0 && inst < (int)instances_.size() &&
        (command == CMD_SEQUENCE_SETUP || command == CMD_SEQUENCE_RESETUP || command == CMD_SEQUENCE_FLATTEN ||
         command == CMD_SEQUENCE_SETDOWN))
        instances_[inst]->sequence_data = out.sequence_data;
    // Only successful renders are hashed; a smart render hashes the output smart_render set.
    if (command == CMD_RENDER && result == 0)
        record_frame_digest(output);
    else if (command == CMD_SMART_RENDER && result == 0)
        record_frame_digest(smart_output_);
    // The last call's records are kept for tests and for params_setup's check.
    in_ = in;
    out_ = out;
    return result;
}

// Before the call, index 0 and every layer control with a clip are set to the picture at the
// current time; other layer controls keep their world.
int32_t host_sim::call(int32_t command, int inst, bool with_params, layer_world *output, void *extra)
{
    in_data in = make_in_data(inst);
    param_def **params = nullptr;
    if (inst >= 0 && inst < (int)instances_.size()) {
        instance &i = *instances_[inst];
        // The layer controls show their pictures at the current time.
        for (size_t k = 0; k < i.values.size(); k++)
            if (i.values[k].param_type == PARAM_LAYER && (k == 0 || i.clips.count((int)k)))
                if (const layer_world *w = layer_at(inst, (int)k, in.current_time, in.local_time_step))
                    i.values[k].u.layer.world = *w;
        if (with_params)
            params = i.pointers.data();
    }
    return call_with(command, in, inst, params, output, extra);
}

int32_t host_sim::global_setup() { return call(CMD_GLOBAL_SETUP, -1, false); }

int32_t host_sim::params_setup()
{
    // Index 0 is published first so the engine's add_param calls start at index 1.
    published_.clear();
    published_texts_.clear();
    param_def layer0{};
    layer0.param_type = PARAM_LAYER;
    published_.push_back(layer0);   // index 0 is the host's own input layer
    int32_t r = call(CMD_PARAMS_SETUP, -1, false);
    // A mismatch between controls added and the count the plug-in reports is only printed, and
    // only after a successful setup.
    if ((int)published_.size() != out_.num_params && r == 0)
        std::fprintf(stderr, "hostsim: %d controls published, %d reported\n", (int)published_.size(),
                     out_.num_params);
    return r;
}

int32_t host_sim::global_setdown() { return call(CMD_GLOBAL_SETDOWN, -1, false); }
int32_t host_sim::about() { return call(CMD_ABOUT, -1, false); }

// The instance is stored before sequence setup so the call can find it; its index is returned even
// if setup fails.
int host_sim::new_instance(std::unique_ptr<layer> input, int32_t *setup_result)
{
    auto in = std::make_unique<instance>();
    in->input = std::move(input);
    instance_from_published(*in);
    instances_.push_back(std::move(in));
    int i = (int)instances_.size() - 1;
    const int32_t r = sequence_setup(i);
    if (setup_result)
        *setup_result = r;
    return i;
}

int32_t host_sim::sequence_setup(int i) { return call(CMD_SEQUENCE_SETUP, i); }
int32_t host_sim::sequence_resetup(int i) { return call(CMD_SEQUENCE_RESETUP, i); }
int32_t host_sim::sequence_flatten(int i) { return call(CMD_SEQUENCE_FLATTEN, i); }
int32_t host_sim::sequence_setdown(int i) { return call(CMD_SEQUENCE_SETDOWN, i); }

// A copy of the instance's sequence data bytes; no handle, or one not in this sim's table, gives
// an empty vector.
std::vector<uint8_t> host_sim::save_sequence(int i)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    host_handle h = instances_.at(i)->sequence_data;
    auto it = h ? handles_.find(h) : handles_.end();
    if (it == handles_.end())
        return {};
    const uint8_t *p = static_cast<const uint8_t *>(it->second->master);
    return std::vector<uint8_t>(p, p + it->second->size);
}

// Replaces the sequence data with a fresh handle holding the bytes; empty bytes leave the instance
// with none.
void host_sim::restore_sequence(int i, const std::vector<uint8_t> &bytes)
{
    instance &in = *instances_.at(i);
    if (in.sequence_data)
        dispose_handle(in.sequence_data);
    in.sequence_data = nullptr;
    if (bytes.empty())
        return;
    host_handle h = new_handle(bytes.size());
    std::memcpy(*h, bytes.data(), bytes.size());
    in.sequence_data = h;
}

namespace {

// A 16.16 fixed value as decimal text. Example: 98304 gives "1.5", -65536 gives "-1".
std::string fixed16_text(int32_t v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", v / 65536.0);
    return buf;
}

}  // namespace

// The control at popup_index, asked for without an entry, lists the effect names; otherwise the
// entry is found by host index, must lie within the controls array, and its items come from the
// parallel popup_items array. Index 0 and unknown controls give no items.
std::vector<std::string> popup_items(const plugin_controls *pc, const effect_control_entry *entry, int host_index)
{
    std::vector<std::string> items;
    if (!pc)
        return items;
    if (!entry && host_index > 0 && host_index == pc->popup_index) {
        for (int k = 0; k < pc->n_effects; k++)
            items.push_back(pc->effect_names[k] ? pc->effect_names[k] : "");
        return items;
    }
    for (int i = 0; !entry && host_index > 0 && i < pc->n_controls; i++)
        if (pc->controls[i].host_index == host_index)
            entry = &pc->controls[i];
    if (!entry || !pc->popup_items || entry < pc->controls || entry >= pc->controls + pc->n_controls)
        return items;
    const effect_popup_items &own = pc->popup_items[entry - pc->controls];
    for (int k = 0; k < own.count; k++)
        items.push_back(own.items[k] ? own.items[k] : "");
    return items;
}

namespace {

std::string as_shown(const text_shown &shown, const std::string &text) { return shown ? shown(text) : text; }

}  // namespace

// Escapes only double quotes, after the shown transform has been applied.
std::string quoted(const text_shown &shown, const std::string &text)
{
    std::string out = "\"";
    for (char c : as_shown(shown, text))
        out += c == '"' ? std::string("\\\"") : std::string(1, c);
    return out + "\"";
}

std::string settable_text(const param_def &d, bool whole_number, const std::vector<std::string> *items,
                          const text_shown &shown)
{
    // The engine takes floor(v + 0.5) of a whole-number slider's single-precision value.
    std::string value = control_value_text(d);
    // Example: a value of 163840 (2.5) gives floor(3.0) = 3; 157286 (about 2.4) gives 2.
    if (whole_number && d.param_type == PARAM_SLIDER_FIXED) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.0f", std::floor((double)(float)(d.u.slider.value / 65536.0) + 0.5));
        value = buf;
    }
    std::string name = d.name;
    // Spaces become underscores so the name reads as one word before the equals sign.
    std::replace(name.begin(), name.end(), ' ', '_');
    name = as_shown(shown, name);
    // A layer input is given a picture: its file's name is the value.
    if (d.param_type == PARAM_LAYER && !name.empty())
        return name + "=FILE.png (a layer input: " +
            (d.u.layer.world.data ? "a " + std::to_string(d.u.layer.world.width) + " x " +
                     std::to_string(d.u.layer.world.height) + " picture given)"
                                  : std::string("no picture given)"));
    // Controls with no value text, such as group markers, give no settable text.
    if (value.empty())
        return "";
    std::string out = name + "=" + value;
    switch (d.param_type) {
    case PARAM_SLIDER_FIXED:
        out += " (" + fixed16_text(d.u.slider.valid_min) + " to " + fixed16_text(d.u.slider.valid_max) + ", slider " +
            fixed16_text(d.u.slider.slider_min) + " to " + fixed16_text(d.u.slider.slider_max) + ")";
        break;
    case PARAM_ANGLE: out += " (degrees)"; break;
    case PARAM_POINT: out += " (layer pixels)"; break;
    case PARAM_COLOR: out += " (R,G,B from 0 to 1)"; break;
    case PARAM_CHECKBOX: out += " (0 or 1)"; break;
    case PARAM_POPUP:
        out += " (item " + value + " of " + std::to_string(d.u.popup.num_choices);
        // The item text is added only for a value from 1 to the item count.
        if (items && d.u.popup.value >= 1 && (size_t)d.u.popup.value <= items->size())
            out += ", " + quoted(shown, (*items)[(size_t)d.u.popup.value - 1]);
        out += ")";
        break;
    default: break;
    }
    return out;
}

std::string host_sim::describe_published(int inst) const
{
    std::string out;
    for (const std::string &line : published_lines(inst))
        out += line + '\n';
    return out;
}

std::vector<std::string> host_sim::published_lines(int inst, const text_shown &shown) const
{
    // Built as strings: a pop-up's item list has no length limit.
    std::vector<std::string> lines;
    // Marks which host indices the plug-in declares whole-number, ignoring indices outside the
    // published list.
    std::vector<bool> whole(published_.size());
    const plugin_controls *pc = effect_controls();
    for (int i = 0; pc && i < pc->n_controls; i++)
        if (pc->controls[i].is_integer && pc->controls[i].host_index >= 0 &&
            (size_t)pc->controls[i].host_index < whole.size())
            whole[(size_t)pc->controls[i].host_index] = true;
    for (size_t i = 0; i < published_.size(); i++) {
        // The definition as published, with the value the instance holds.
        const param_def &d = inst >= 0 ? instances_.at((size_t)inst)->values.at(i) : published_[i];
        std::string &out = lines.emplace_back();
        char buf[512];
        std::snprintf(buf, sizeof buf, "%zu %s id=%d ", i, param_type_name(d.param_type), d.id);
        out += buf;
        out += quoted(shown, d.name);
        std::snprintf(buf, sizeof buf, " ui=0x%x flags=0x%x", (unsigned)d.ui_flags, (unsigned)d.flags);
        out += buf;
        switch (d.param_type) {
        case PARAM_SLIDER_FIXED:
            std::snprintf(buf, sizeof buf, " value=%d valid=%d..%d slider=%d..%d precision=%d display=%d",
                          d.u.slider.value, d.u.slider.valid_min, d.u.slider.valid_max, d.u.slider.slider_min,
                          d.u.slider.slider_max, d.u.slider.precision, d.u.slider.display_flags);
            out += buf;
            break;
        case PARAM_ANGLE: out += " value=" + std::to_string(d.u.angle.value); break;
        case PARAM_CHECKBOX: out += " value=" + std::to_string(d.u.checkbox.value); break;
        case PARAM_COLOR:
            std::snprintf(buf, sizeof buf, " argb=%d,%d,%d,%d", d.u.color.value.alpha, d.u.color.value.red,
                          d.u.color.value.green, d.u.color.value.blue);
            out += buf;
            break;
        case PARAM_POINT:
            out += " x=" + std::to_string(d.u.point.x_value) + " y=" + std::to_string(d.u.point.y_value);
            break;
        case PARAM_POPUP:
            out += " value=" + std::to_string(d.u.popup.value) + " choices=" + std::to_string(d.u.popup.num_choices) +
                " items=" + quoted(shown, d.u.popup.names ? d.u.popup.names : "");
            break;
        default:
            break;
        }
        // Items are looked up by host index, so controls without an entry get none and the pop-up
        // index gets the effect names.
        const std::vector<std::string> items = popup_items(pc, nullptr, (int)i);
        const std::string settable = settable_text(d, whole[i], &items, shown);
        // The settable form is appended after " => " only when there is one.
        out += (settable.empty() ? "" : " => ") + settable;
    }
    return lines;
}

}  // namespace hostsim
