// What the qhost subcommands share (see qhost_common.h).
#include "qhost_common.h"

#include <atomic>
#include <cctype>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <fcntl.h>
#include <random>
#include <unistd.h>

namespace qhost {

namespace {

// The machine hive's key of the engine's settings, and the value naming its configuration
// directory.
constexpr const char *SETTINGS_KEY = "Software\\Brelmok\\Quorvane AE\\2.09";
constexpr const char *CONFIG_DIR_VALUE = "ConfigDir";
constexpr size_t MAX_HIVE_BYTES = 4u << 20;

// The private machine hive of this process, removed when it ends.
std::string private_hive_dir;

void remove_private_hive()
{
    if (private_hive_dir.empty())
        return;
    remove_on_signal(CLEANUP_PRIVATE_HIVE, nullptr);
    remove_on_signal(CLEANUP_PRIVATE_HIVE_DIR, nullptr);
    std::error_code ec;
    std::filesystem::remove_all(private_hive_dir, ec);
    private_hive_dir.clear();
}

// What a signal removes: the handler reads a path only while its slot is armed.
struct cleanup_path {
    char path[PATH_MAX];
    std::atomic<int> armed;
};
cleanup_path cleanup_paths[CLEANUP_SLOTS];
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots");

void on_signal(int number)
{
    // Async-signal-safe calls only.
    for (int slot = 0; slot < CLEANUP_SLOTS; slot++) {
        cleanup_path &c = cleanup_paths[slot];
        if (!c.armed.load(std::memory_order_acquire))
            continue;
        if (slot == CLEANUP_PRIVATE_HIVE_DIR)
            rmdir(c.path);
        else
            unlink(c.path);
    }
    _exit(128 + number);
}

std::string machine_hive_path()
{
    const char *env = std::getenv("QUORVANE_MACHINE_REGISTRY");
    return env && *env ? env : "/etc/Brelmok/registry.ini";
}

// The text of a hive file ("" when it is missing or unreadable).
std::string hive_text(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::string text;
    char chunk[4096];
    while (f && text.size() <= MAX_HIVE_BYTES) {
        f.read(chunk, sizeof chunk);
        text.append(chunk, (size_t)f.gcount());
    }
    return text.size() > MAX_HIVE_BYTES ? std::string() : text;
}

// Whether the hive holds a configuration directory for the engine, as the engine reads it.
bool names_config_dir(const std::string &text)
{
    std::istringstream lines(text);
    std::string line, section;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line.front() == '[') {
            const size_t close = line.rfind(']');
            section = close == std::string::npos || close == 0 ? line.substr(1) : line.substr(1, close - 1);
        } else if (section == SETTINGS_KEY && line.compare(0, std::strlen(CONFIG_DIR_VALUE) + 1,
                                                           std::string(CONFIG_DIR_VALUE) + "=") == 0) {
            return true;
        }
    }
    return false;
}

std::string escaped(const std::string &s)
{
    std::string out;
    for (char c : s) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

std::string simplified(const std::string &s)
{
    std::string out;
    for (char c : s)
        if (c != '_' && c != ' ')
            out += (char)std::tolower((unsigned char)c);
    return out;
}

// The name a definition text gives its effect: the word after "(define".
std::string defined_name(const char *text)
{
    const char *at = text ? std::strstr(text, "(define") : nullptr;
    if (!at)
        return "";
    at += 7;
    while (*at && std::isspace((unsigned char)*at))
        at++;
    const char *end = at;
    while (*end && !std::isspace((unsigned char)*end) && *end != '(' && *end != ')')
        end++;
    return std::string(at, end);
}

// The controls --param can set, by the names it takes.
std::string settable_control_names(const hostsim::host_sim &sim)
{
    std::string names;
    const auto &list = sim.published();
    for (size_t i = 1; i < list.size(); i++)
        switch (list[i].param_type) {
        case PARAM_POPUP:
        case PARAM_CHECKBOX:
        case PARAM_COLOR:
        case PARAM_POINT:
        case PARAM_ANGLE:
        case PARAM_SLIDER_FIXED:
            names += (names.empty() ? "" : ", ") + std::string(list[i].name);
            break;
        default:
            break;
        }
    return names;
}

// Comma-separated numbers; infinities are taken (and clamped by the caller), NaN is not.
bool parse_numbers(const std::string &text, std::vector<double> &values)
{
    std::stringstream ss(text);
    std::string part;
    values.clear();
    while (std::getline(ss, part, ',')) {
        char *end = nullptr;
        const double v = std::strtod(part.c_str(), &end);
        if (end == part.c_str() || *end != 0 || std::isnan(v))
            return false;
        values.push_back(v);
    }
    return !values.empty();
}

std::string number_text(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.10g", v);
    return buf;
}

// `v` limited to lo..hi; `clamped` tells whether it had to be.
double clamp_to(double v, double lo, double hi, bool &clamped)
{
    if (v < lo) {
        clamped = true;
        return lo;
    }
    if (v > hi) {
        clamped = true;
        return hi;
    }
    return v;
}

// A 16.16 value from a number in control units, limited to lo..hi (16.16).
int32_t fixed16_within(double v, int32_t lo, int32_t hi, bool &clamped)
{
    const double f = clamp_to(std::round(v * 65536.0), (double)lo, (double)hi, clamped);
    return (int32_t)f;
}

}  // namespace

void exit_cleanly_on_signals()
{
    for (int number : {SIGINT, SIGTERM}) {
        struct sigaction was {};
        if (sigaction(number, nullptr, &was) == 0 && was.sa_handler == SIG_IGN)
            continue;
        struct sigaction now {};
        now.sa_handler = on_signal;
        sigemptyset(&now.sa_mask);
        sigaction(number, &now, nullptr);
    }
}

void remove_on_signal(signal_cleanup_slot slot, const char *path)
{
    cleanup_path &c = cleanup_paths[slot];
    c.armed.store(0, std::memory_order_release);
    if (!path || std::strlen(path) >= sizeof c.path)
        return;
    std::memcpy(c.path, path, std::strlen(path) + 1);
    c.armed.store(1, std::memory_order_release);
}

int create_removed_on_signal(signal_cleanup_slot slot, std::string &path_template)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    const size_t tail = path_template.size() - 6;
    std::random_device random;
    for (int attempt = 0; attempt < 100; attempt++) {
        for (size_t i = tail; i < path_template.size(); i++)
            path_template[i] = letters[random() % (sizeof letters - 1)];
        // Armed first: a signal between the open and the arming would otherwise leave the file.
        remove_on_signal(slot, path_template.c_str());
        const int fd = open(path_template.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0)
            return fd;
        const int error = errno;
        remove_on_signal(slot, nullptr);
        if (error != EEXIST) {
            errno = error;
            return -1;
        }
    }
    errno = EEXIST;
    return -1;
}

int fail(const char *subcommand, const std::string &text)
{
    std::fprintf(stderr, "qhost %s: %s\n", subcommand, text.c_str());
    return 1;
}

void use_build_configuration()
{
#if defined(QHOST_BUILD_DIR) && defined(QHOST_BUILD_CONFIG_DIR)
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe", ec);
    if (ec)
        return;
    const std::filesystem::path built = std::filesystem::canonical(QHOST_BUILD_DIR, ec);
    if (ec || self.parent_path() != built)
        return;   // an installed copy: the engine's own default holds
    if (!std::filesystem::is_regular_file(std::filesystem::path(QHOST_BUILD_CONFIG_DIR) / "q_config.text", ec))
        return;
    const std::string hive = machine_hive_path();
    const std::string text = hive_text(hive);
    if (names_config_dir(text))
        return;   // the user's registry decides
    // The engine takes its configuration directory from the machine hive: hand it a private
    // copy of that hive which names the build's directory as well.
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qhost-XXXXXX";
    if (!mkdtemp(pattern.data()))
        return;
    private_hive_dir = pattern;
    remove_on_signal(CLEANUP_PRIVATE_HIVE_DIR, private_hive_dir.c_str());
    std::atexit(remove_private_hive);
    const std::string copy = private_hive_dir + "/registry.ini";
    remove_on_signal(CLEANUP_PRIVATE_HIVE, copy.c_str());
    std::ofstream out(copy, std::ios::binary);
    out << text;
    if (!text.empty() && text.back() != '\n')
        out << '\n';
    out << '[' << SETTINGS_KEY << "]\n" << CONFIG_DIR_VALUE << "=sz:" << escaped(QHOST_BUILD_CONFIG_DIR) << '\n';
    out.close();
    if (out)
        setenv("QUORVANE_MACHINE_REGISTRY", copy.c_str(), 1);
#endif
}

void use_installed_engine()
{
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe", ec);
    if (ec)
        return;
#ifdef QHOST_BUILD_DIR
    const std::filesystem::path built = std::filesystem::canonical(QHOST_BUILD_DIR, ec);
    if (!ec && self.parent_path() == built)
        return;  // the build tree's engine
#endif
    // An installed copy: the engine installed with it, wherever the prefix was moved.
    const std::filesystem::path installed = self.parent_path().parent_path() / "lib" / "libcorvid.so";
    if (std::filesystem::is_regular_file(installed, ec))
        hostsim::load_engine(installed.c_str());
}

std::string plugin_name_of(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    const std::string base = path.substr(slash == std::string::npos ? 0 : slash + 1);
    const size_t dot = base.find('.');
    return dot == std::string::npos ? base : base.substr(0, dot);
}

std::string load_plugin(const std::vector<std::string> &files, std::unique_ptr<hostsim::plugin> &out)
{
    if (files.empty())
        return "no definition file given";
    if (files.size() > (size_t)MAX_PLUGIN_DEFINITIONS)
        return std::to_string(files.size()) + " definition files given; a plug-in holds at most " +
               std::to_string((int)MAX_PLUGIN_DEFINITIONS);
    std::vector<std::string> texts;
    for (const std::string &file : files) {
        std::ifstream f(file, std::ios::binary);
        if (!f)
            return "cannot read definition file " + file;
        std::stringstream text;
        text << f.rdbuf();
        texts.push_back(text.str());
    }
    out = hostsim::make_plugin(plugin_name_of(files[0]), texts);
    return "";
}

session::~session()
{
    if (inst >= 0)
        sim.sequence_setdown(inst);
    if (global_up_)
        sim.global_setdown();
}

std::string session::open(const std::vector<std::string> &files)
{
    if (!sim.engine_loaded())
        return sim.engine_error();
    std::string e = load_plugin(files, plugin);
    if (!e.empty())
        return e;
    sim.set_descriptor(plugin->desc);
    int32_t r = sim.global_setup();
    global_up_ = true;
    if (r != 0)
        return "the engine refused the plug-in (error " + std::to_string(r) + ")";
    r = sim.params_setup();
    if (r != 0 || sim.published().empty()) {
        std::string names;
        for (const std::string &f : files)
            names += (names.empty() ? "" : ", ") + f;
        return "the definitions in " + names + " could not be read (error " + std::to_string(r) +
               "); see the messages above";
    }
    return "";
}

std::string session::add_instance(std::unique_ptr<hostsim::layer> input)
{
    // One sequence set-up, as a host makes it when the effect is applied; point controls take
    // their defaults against the layer the effect is applied to.
    int32_t r = 0;
    inst = sim.new_instance(std::move(input), &r);
    if (r != 0)
        return "the instance could not be set up (error " + std::to_string(r) + ")";
    return "";
}

int effect_popup_index(const hostsim::host_sim &sim)
{
    // The pop-up follows the layer controls of the plug-in's extra inputs and, unlike the
    // effects' own controls, is known by its host index.
    const auto &list = sim.published();
    size_t i = 1;
    while (i < list.size() && list[i].param_type == PARAM_LAYER)
        i++;
    if (i < list.size() && list[i].param_type == PARAM_POPUP && list[i].id == (int32_t)i &&
        sim.descriptor().n_effects > 1)
        return (int)i;
    return -1;
}

std::string select_effect(hostsim::host_sim &sim, int inst, const std::string &which)
{
    const int idx = effect_popup_index(sim);
    std::vector<std::string> items;
    if (idx >= 0) {
        std::stringstream names(sim.published()[(size_t)idx].u.popup.names ? sim.published()[(size_t)idx].u.popup.names
                                                                            : "");
        std::string item;
        while (std::getline(names, item, '|'))
            items.push_back(item);
    } else if (sim.descriptor().n_effects == 1 && sim.descriptor().def_strings) {
        // No pop-up for a lone effect: it goes by the name its definition gives it.
        const std::string name = defined_name(sim.descriptor().def_strings[0]);
        if (!name.empty())
            items.push_back(name);
    }
    const int n = idx >= 0 ? sim.published()[(size_t)idx].u.popup.num_choices : 1;
    int k = 0;
    char *end = nullptr;
    const long number = std::strtol(which.c_str(), &end, 10);
    if (end != which.c_str() && *end == 0) {
        if (number < 1 || number > n)
            return "--effect " + which + ": the plug-in has effects 1 to " + std::to_string(n);
        k = (int)number;
    } else {
        for (size_t i = 0; i < items.size() && !k; i++)
            if (simplified(items[i]) == simplified(which))
                k = (int)i + 1;
        if (!k) {
            std::string list;
            for (const std::string &s : items)
                list += (list.empty() ? "" : ", ") + s;
            return "--effect " + which + ": the plug-in has no such effect" +
                   (list.empty() ? std::string() : " (its effects: " + list + ")");
        }
    }
    if (idx >= 0)
        sim.value(inst, idx).u.popup.value = k;
    return "";
}

std::string set_param(hostsim::host_sim &sim, int inst, const std::string &assignment,
                      std::vector<std::string> &notes)
{
    const size_t eq = assignment.find('=');
    if (eq == std::string::npos || eq == 0)
        return "--param needs NAME=VALUE, got \"" + assignment + "\"";
    const std::string shown = assignment.substr(0, eq), name = simplified(shown), value = assignment.substr(eq + 1);
    const auto &list = sim.published();
    for (size_t i = 1; i < list.size(); i++) {
        if (simplified(list[i].name) != name)
            continue;
        param_def &d = sim.value(inst, (int)i);
        std::vector<double> v;
        bool clamped = false;
        std::string range;
        switch (d.param_type) {
        case PARAM_POPUP: {
            if (parse_numbers(value, v)) {
                const double n = std::max<int>(1, d.u.popup.num_choices);
                const double k = clamp_to(std::trunc(v[0]), 1.0, n, clamped);
                d.u.popup.value = (int32_t)k;
                range = "items 1 to " + std::to_string(d.u.popup.num_choices);
                break;
            }
            std::stringstream items(d.u.popup.names ? d.u.popup.names : "");
            std::string item;
            for (int k = 1; std::getline(items, item, '|'); k++)
                if (simplified(item) == simplified(value)) {
                    d.u.popup.value = k;
                    return "";
                }
            return "pop-up " + shown + " has no item \"" + value + "\"";
        }
        case PARAM_CHECKBOX:
            if (!parse_numbers(value, v))
                return "check box " + shown + " takes 0 or 1";
            d.u.checkbox.value = v[0] != 0;
            break;
        case PARAM_COLOR: {
            if (!parse_numbers(value, v) || v.size() != 3)
                return "colour " + shown + " takes R,G,B from 0 to 1";
            uint8_t c[3];
            for (int k = 0; k < 3; k++)
                c[k] = (uint8_t)std::lround(clamp_to(v[(size_t)k], 0.0, 1.0, clamped) * 255);
            d.u.color.value.red = c[0];
            d.u.color.value.green = c[1];
            d.u.color.value.blue = c[2];
            range = "0 to 1 per channel";
            break;
        }
        case PARAM_POINT:
            if (!parse_numbers(value, v) || v.size() != 2)
                return "point " + shown + " takes X,Y in pixels";
            d.u.point.x_value = fixed16_within(v[0], INT32_MIN, INT32_MAX, clamped);
            d.u.point.y_value = fixed16_within(v[1], INT32_MIN, INT32_MAX, clamped);
            range = "-32768 to 32767.99998 pixels";
            break;
        case PARAM_ANGLE:
            if (!parse_numbers(value, v))
                return "angle " + shown + " takes degrees";
            d.u.angle.value = fixed16_within(v[0], INT32_MIN, INT32_MAX, clamped);
            range = "-32768 to 32767.99998 degrees";
            break;
        case PARAM_SLIDER_FIXED: {
            if (!parse_numbers(value, v))
                return "slider " + shown + " takes a number";
            int32_t lo = d.u.slider.valid_min, hi = d.u.slider.valid_max;
            if (lo > hi)
                std::swap(lo, hi);
            d.u.slider.value = fixed16_within(v[0], lo, hi, clamped);
            range = number_text(lo / 65536.0) + " to " + number_text(hi / 65536.0);
            break;
        }
        default:
            return "control " + shown + " cannot be set from the command line";
        }
        if (clamped)
            notes.push_back(shown + "=" + value + " is outside the control's range (" + range +
                            "): clamped to it, as a host does");
        return "";
    }
    const std::string names = settable_control_names(sim);
    return "the definition has no control named \"" + shown + "\"" +
           (names.empty() ? std::string(" (it has none that --param sets)") : " (its controls: " + names + ")");
}

engine_reports engine_reports_now(const hostsim::host_sim &sim)
{
    return {sim.engine_error_count(), sim.vds_info_lines.size()};
}

void show_host_messages(const hostsim::host_sim &sim, const engine_reports &before)
{
    for (size_t i = before.host_messages; i < sim.vds_info_lines.size(); i++)
        std::fprintf(stderr, "%s\n", sim.vds_info_lines[i].c_str());
}

int frame_status(const hostsim::host_sim &sim, const engine_reports &before, const char *subcommand,
                 const char *picture)
{
    // An error the engine only reported leaves the call's result at success; the host's own
    // result must not say so.
    const uint64_t errors = sim.engine_error_count() - before.errors;
    if (errors == 0)
        return 0;
    std::fprintf(stderr,
                 "qhost %s: the engine reported %llu error%s during the render (see above); %s was written as a "
                 "host would show it\n",
                 subcommand, (unsigned long long)errors, errors == 1 ? "" : "s", picture);
    return EXIT_ENGINE_ERRORS;
}

}  // namespace qhost
