// The argument sweep: every node of the registered table, each argument that is not an image in
// turn at a set of extreme values (then all of them at once), the others at ordinary values, as a
// one-node definition rendered through the simulated host over a generated frame. Each render
// runs in a child process that the parent watches: a render over the time limit or the peak
// resident memory limit, or one that crashes or stops on a sanitizer report, is listed with its
// definition and the run fails. A render the engine refuses (a reader or node error) is counted,
// not a failure.
//
// The ctest shards run it on a small frame (and so under the sanitizers in CI); scripts/sweep runs
// it at 1920x1080 on a release build. See usage() for the options.
//
// Why a child process per batch watched from outside: a limit must hold whatever the render does
// (spin, allocate, stop on a sanitizer report), so the watcher cannot be inside it; setrlimit on
// the address space does not work under AddressSanitizer (its shadow reserves terabytes), while
// the resident set read from /proc works in every build. The child resets its peak (clear_refs
// 5) before each render and reports the peak after it; the parent polls the resident set and
// kills the child at once past the limit, and kills it past the time limit.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "genotype/defuns.h"
#include "genotype/definition_reader.h"
#include "host/commands.h"
#include "host/node_families.h"
#include "hostsim.h"
#include "runtime/messages.h"
#include "runtime/runtime_state.h"
#include "support/files.h"

namespace fs = std::filesystem;

namespace {

// ---- options ------------------------------------------------------------------------------

struct options {
    int width = 64, height = 48;
    int shard = 0, shards = 1;      // this run takes the nodes i with i % shards == shard
    int jobs = 1;                   // children at once
    int batch = 0;                  // renders per child; 0: one child per node
    double time_limit = 10;         // seconds: a render over it is listed
    double mem_limit_mb = 1024;     // peak resident memory: a render over it is listed
    double kill_factor = 3;         // a render is stopped at this multiple of a limit
    std::string only;               // nodes of this name only (empty: all)
    bool list = false;              // print the definitions, render nothing
    bool verbose = false;           // print every render's time and memory
    bool one_slot = false;          // the engine without its worker pool
    bool broad_first = false;       // every node's ordinary and all-at-once renders before the rest
};

void usage()
{
    std::fprintf(stderr,
                 "usage: sweep [--size WxH] [--shard K/N] [--jobs J] [--batch B] [--time-limit S]\n"
                 "             [--mem-limit MB] [--kill-factor F] [--node NAME] [--one-slot] [--list]\n"
                 "             [--broad-first] [--verbose]\n"
                 "Renders every node with each argument in turn at extreme values; lists the renders\n"
                 "over S seconds or MB of peak resident memory (stopped at F times either), and those\n"
                 "that crash, each as it ends. Exit 1 when any render is listed. An interrupt (SIGINT,\n"
                 "SIGTERM) stops the run and prints the summary of the renders done.\n");
}

bool parse_options(int argc, char **argv, options &o)
{
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        auto next = [&]() -> const char * { return i + 1 < argc ? argv[++i] : nullptr; };
        const char *v = nullptr;
        if (a == "--list") {
            o.list = true;
        } else if (a == "--one-slot") {
            o.one_slot = true;
        } else if (a == "--broad-first") {
            o.broad_first = true;
        } else if (a == "--verbose") {
            o.verbose = true;
        } else if (!(v = next())) {
            return false;
        } else if (a == "--size") {
            if (std::sscanf(v, "%dx%d", &o.width, &o.height) != 2 || o.width < 1 || o.height < 1)
                return false;
        } else if (a == "--shard") {
            if (std::sscanf(v, "%d/%d", &o.shard, &o.shards) != 2 || o.shards < 1 || o.shard < 1 ||
                o.shard > o.shards)
                return false;
            o.shard--;
        } else if (a == "--jobs") {
            o.jobs = std::max(1, std::atoi(v));
        } else if (a == "--batch") {
            o.batch = std::max(0, std::atoi(v));
        } else if (a == "--time-limit") {
            o.time_limit = std::atof(v);
        } else if (a == "--mem-limit") {
            o.mem_limit_mb = std::atof(v);
        } else if (a == "--kill-factor") {
            o.kill_factor = std::max(1.0, std::atof(v));
        } else if (a == "--node") {
            o.only = v;
        } else {
            return false;
        }
    }
    return o.time_limit > 0 && o.mem_limit_mb > 0;
}

// ---- the cases ----------------------------------------------------------------------------

// The extreme values, as a definition spells them. Several read as the same fixed-point number
// (1e30, 1e999 and 1e9 all saturate); they are kept once, by that number.
const char *const extreme_texts[] = {
    "0", "-1", "1e30", "-1e30", "524287", "-524288", "1e999", "1e9", "-1e-6",
    "0.000244140625", "-0.000244140625", "65536", "-65536", "4096", "2048",
};

struct sweep_case {
    int node;                 // index in the node table
    std::string label;        // node, argument, value
    std::string definition;
};

// An element-count-e expression of the input.
std::string image_of(int e)
{
    switch (e) {
    case 1: return "(ave_element Source)";
    case 2: return "(coerce_to (ave_element Source) [0 0])";
    case 3: return "(remove_alpha Source)";
    default: return "(coerce_to_v4 Source)";   // the input has three elements without an alpha
}
}

// A constant of e elements, every element the value.
std::string constant_of(const std::string &value, int e)
{
    if (e == 1)
        return value;
    std::string s = "[";
    for (int k = 0; k < e; k++)
        s += (k ? " " : "") + value;
    return s + "]";
}

// Arguments that take a picture although their rows do not declare them images: they are given
// the input and not swept. Depth and kernel arguments are given the input too, and swept.
const char *const picture_names[] = {"image", "source", "mask", "matte", "front", "back", "clip"};
const char *const depth_names[] = {"zbuffer", "z_buffer", "kernel"};

template <size_t N>
bool named_in(const std::string &name, const char *const (&names)[N])
{
    return std::find_if(std::begin(names), std::end(names), [&](const char *n) { return name == n; }) != std::end(names);
}

// The combination with the most elements in its arguments (the first of those), so that vector
// arguments are swept as vectors.
uint32_t widest_combo(const fun_info &f)
{
    uint32_t best = f.combo_codes[0];
    int most = -1;
    for (int c = 0; c < f.combo_count; c++) {
        int sum = 0;
        for (int j = 0; j < f.arg_number; j++)
            sum += combo_arg_elnum(f.combo_codes[c], j);
        if (sum > most) {
            most = sum;
            best = f.combo_codes[c];
        }
    }
    return best;
}

// The definition whose dest is the expression (of e elements) made four.
std::string define(const std::string &expression, int e)
{
    const std::string dest = e == 4   ? expression
                             : e == 2 ? "(coerce_to_v4 (coerce_to_v3 " + expression + "))"
                                      : "(coerce_to_v4 " + expression + ")";
    return "(define Q_Sweep (Source) (rgba_ok) dest = " + dest + ")";
}

std::vector<sweep_case> make_cases()
{
    register_engine_nodes();
    std::vector<std::string> values;
    std::vector<int32_t> seen;
    for (const char *t : extreme_texts) {
        double d = 0;
        if (!parse_definition_number(t, &d))
            continue;
        const int32_t fixed = fixed_from_number(d);
        if (std::find(seen.begin(), seen.end(), fixed) != seen.end())
            continue;
        seen.push_back(fixed);
        values.push_back(t);
    }

    std::vector<sweep_case> cases;
    for (int i = 0; i < registered_fun_count(); i++) {
        const fun_info &f = *fun_info_at(i);
        const uint32_t combo = widest_combo(f);
        const int result = combo_result_elnum(combo);
        // The arguments at their ordinary values: images from the input, coordinates the pixel's
        // own, anything else one half.
        std::vector<std::string> ordinary((size_t)f.arg_number);
        std::vector<int> swept;
        for (int j = 0; j < f.arg_number; j++) {
            const int e = combo_arg_elnum(combo, j);
            const std::string name = f.arg_names[j] ? f.arg_names[j] : "";
            if ((f.arg_kinds[j] & ARG_KIND_IMAGE) || named_in(name, picture_names)) {
                ordinary[(size_t)j] = image_of(e);
                continue;
            }
            swept.push_back(j);
            if (named_in(name, depth_names))
                ordinary[(size_t)j] = image_of(e);
            else if ((f.arg_kinds[j] & ARG_KIND_COORDS) && e == 2)
                ordinary[(size_t)j] = "xy";
            else
                ordinary[(size_t)j] = constant_of(name == "boxes" ? "4" : "0.5", e);   // a grid needs boxes
        }
        auto call = [&](const std::vector<std::string> &args) {
            std::string s = std::string("(") + f.name;
            for (const std::string &a : args)
                s += " " + a;
            return s + ")";
        };
        auto arg_name = [&](int j) { return f.arg_names[j] ? f.arg_names[j] : "arg" + std::to_string(j); };
        cases.push_back({i, std::string(f.name) + " ordinary", define(call(ordinary), result)});
        for (const std::string &v : values) {
            for (int j : swept) {
                std::vector<std::string> args = ordinary;
                args[(size_t)j] = constant_of(v, combo_arg_elnum(combo, j));
                cases.push_back({i, std::string(f.name) + " " + arg_name(j) + "=" + v, define(call(args), result)});
            }
            if (swept.size() > 1) {
                std::vector<std::string> args = ordinary;
                for (int j : swept)
                    args[(size_t)j] = constant_of(v, combo_arg_elnum(combo, j));
                cases.push_back({i, std::string(f.name) + " all=" + v, define(call(args), result)});
            }
        }
    }
    return cases;
}

// ---- the child: renders -------------------------------------------------------------------

// The first messages of the current render (a refused render's reasons, shown with --verbose).
char last_message[120];

int silent_handler(int, const char *text)
{
    const size_t used = std::strlen(last_message);
    std::snprintf(last_message + used, sizeof last_message - used, "%s%s", used ? " | " : "", text ? text : "");
    for (char *c = last_message; *c; c++)
        if (*c == '\n')
            *c = ' ';
    return 0;
}

private_config config;
bool config_owner = false;   // the parent removes the folder, not its children

void remove_config()
{
    if (config_owner)
        remove_private_config(config);
}

// A configuration folder of the run's own with the authored libraries and stamps, removed when the
// parent exits; the children share it.
void make_config(bool one_slot)
{
    config = make_private_config("corvid-sweep", std::string("enable_update_checks: 0\nmulti_process_enable: ") +
                                                     (one_slot ? "0" : "1") + "\nforce_pixel_aspect_ratio: 0\n");
    config_owner = true;
    std::atexit(remove_config);
    std::error_code ec;
    for (const char *f : {"q_lensflares.text", "q_glares.text", "q_filmtypes.text"})
        fs::copy_file(std::string(CORVID_SOURCE_DATA_DIR) + "/" + f, config.config + "/" + f, ec);
    fs::copy(std::string(CORVID_SOURCE_DATA_DIR) + "/stamps", config.config + "/stamps", fs::copy_options::recursive, ec);
}

// Smooth gradients with bright discs and a soft alpha, so that thresholds, glows and mattes all
// have something to find.
std::unique_ptr<hostsim::layer> input_layer(int w, int h)
{
    auto in = hostsim::make_layer(w, h, PIXEL_FORMAT_ARGB64, 16);
    const int r = std::max(2, std::min(w, h) / 8);
    for (int y = 0; y < h; y++) {
        uint16_t *row = reinterpret_cast<uint16_t *>(in->pixels.data() + (size_t)y * in->world.row_bytes);
        for (int x = 0; x < w; x++) {
            const int dx = x % (4 * r) - 2 * r, dy = y % (4 * r) - 2 * r;
            const bool disc = dx * dx + dy * dy < r * r;
            row[4 * x] = (uint16_t)(16384 + (16384 * (int64_t)x) / w);
            row[4 * x + 1] = disc ? 32768 : (uint16_t)((32768 * (int64_t)x) / w);
            row[4 * x + 2] = disc ? 32768 : (uint16_t)((32768 * (int64_t)y) / h);
            row[4 * x + 3] = (uint16_t)(((x * 7 + y * 13) % 64) * 512);
        }
    }
    return in;
}

volatile sig_atomic_t interrupted = 0;

void on_interrupt(int) { interrupted = 1; }

int64_t status_kb(pid_t pid, const char *field)
{
    std::ifstream in("/proc/" + (pid ? std::to_string(pid) : std::string("self")) + "/status");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':')
            return std::atoll(line.c_str() + n + 1);
    return 0;
}

// Resets the peak resident set to the current one.
void reset_peak()
{
    const int fd = open("/proc/self/clear_refs", O_WRONLY);
    if (fd < 0)
        return;
    if (write(fd, "5", 1) != 1) {
    }
    close(fd);
}

struct record {
    int32_t kind;   // 1 begun, 2 ended
    int32_t index;
    int32_t result; // the host's code (ended)
    int32_t unused;
    double seconds;
    int64_t peak_kb;
    char message[120];
};

void send(int fd, const record &r)
{
    if (write(fd, &r, sizeof r) != (ssize_t)sizeof r)
        _exit(3);
}

// Renders cases [from, to) and reports each on fd.
[[noreturn]] void child(const options &o, const std::vector<sweep_case> &cases, size_t from, size_t to, int fd)
{
    set_message_handler(silent_handler);
    runtime_state.plugin_handler_install_pending = 0;   // keep the silent handler
    if (!std::freopen("/dev/null", "w", stdout))        // parameter warnings
        _exit(3);
    for (size_t i = from; i < to; i++) {
        set_message_handler(silent_handler);   // the global set-down puts the console one back
        send(fd, {1, (int32_t)i, 0, 0, 0, 0, {}});
        last_message[0] = 0;
        reset_peak();
        const auto start = std::chrono::steady_clock::now();
        int32_t result = -1;
        {
            hostsim::host_sim sim(*hostsim::find_profile("after_effects"), quorvane_main, quorvane_version);
            auto plugin = hostsim::make_plugin("Q_Sweep", {cases[i].definition});
            sim.set_descriptor(plugin->desc);
            if ((result = sim.global_setup()) == 0) {
                if ((result = sim.params_setup()) == 0) {
                    const int inst = sim.new_instance(input_layer(o.width, o.height));
                    sim.inst(inst).values[0].u.layer.world = sim.inst(inst).input->world;
                    auto output = hostsim::make_layer(o.width, o.height, PIXEL_FORMAT_ARGB64, 8);
                    if ((result = sim.call(CMD_FRAME_SETUP, inst, true)) == 0)
                        result = sim.call(CMD_RENDER, inst, true, &output->world);
                    sim.sequence_setdown(inst);
                }
                sim.global_setdown();
            }
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        record done{2, (int32_t)i, result, 0, seconds, status_kb(0, "VmHWM"), {}};
        std::memcpy(done.message, last_message, sizeof done.message);
        send(fd, done);
    }
    close(fd);
    config_owner = false;
    std::exit(0);
}

// ---- the parent: children, limits, the list -----------------------------------------------

struct outcome {
    enum kind_t { NOT_RUN, RENDERED, REFUSED, OVER_TIME, OVER_MEMORY, STOPPED, CRASHED } kind = NOT_RUN;
    double seconds = 0;
    double peak_mb = 0;
    std::string detail;
};

struct running {
    pid_t pid = -1;
    int fd = -1;
    size_t next = 0, to = 0;     // the cases it has left
    long current = -1;           // begun, not ended
    std::chrono::steady_clock::time_point started;
    std::string buffer;
    bool killed = false;
};

pid_t spawn(const options &o, const std::vector<sweep_case> &cases, running &r)
{
    int p[2];
    if (pipe(p) != 0)
        return -1;
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        child(o, cases, r.next, r.to, p[1]);
    }
    close(p[1]);
    r.pid = pid;
    r.fd = p[0];
    r.current = -1;
    r.buffer.clear();
    r.killed = false;
    return pid;
}

std::string describe_status(int status)
{
    if (WIFSIGNALED(status))
        return std::string("killed by signal ") + std::to_string(WTERMSIG(status)) + " (" +
               strsignal(WTERMSIG(status)) + ")";
    if (WIFEXITED(status))
        return "exited with " + std::to_string(WEXITSTATUS(status));
    return "stopped";
}

}  // namespace

int main(int argc, char **argv)
{
    options o;
    if (!parse_options(argc, argv, o)) {
        usage();
        return 2;
    }
    const std::vector<sweep_case> all = make_cases();
    std::vector<size_t> mine;
    for (size_t i = 0; i < all.size(); i++)
        if (all[i].node % o.shards == o.shard && (o.only.empty() || o.only == fun_info_at(all[i].node)->name))
            mine.push_back(i);
    if (o.list) {
        for (size_t i : mine)
            std::printf("%s\t%s\n", all[i].label.c_str(), all[i].definition.c_str());
        return 0;
    }
    make_config(o.one_slot);
    // The shard's cases, in batches of one node (or of o.batch renders).
    std::vector<sweep_case> cases;
    for (size_t i : mine)
        cases.push_back(all[i]);
    if (o.broad_first) {
        // A run cut short has still seen every node.
        std::stable_partition(cases.begin(), cases.end(), [](const sweep_case &c) {
            return c.label.find(" ordinary") != std::string::npos || c.label.find(" all=") != std::string::npos;
        });
        o.batch = std::max(o.batch, 1);
    }
    std::vector<std::pair<size_t, size_t>> batches;
    for (size_t i = 0; i < cases.size();) {
        size_t j = i + 1;
        while (j < cases.size() && (o.batch ? j - i < (size_t)o.batch : cases[j].node == cases[i].node))
            j++;
        batches.push_back({i, j});
        i = j;
    }

    std::vector<bool> seen_node((size_t)registered_fun_count());
    size_t nodes = 0;
    for (const sweep_case &c : cases)
        if (!seen_node[(size_t)c.node]) {
            seen_node[(size_t)c.node] = true;
            nodes++;
        }
    std::vector<outcome> out(cases.size());
    const double kill_seconds = o.time_limit * o.kill_factor;
    const int64_t kill_kb = (int64_t)(o.mem_limit_mb * o.kill_factor * 1024);
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<running> slots((size_t)o.jobs);
    size_t next_batch = 0;

    signal(SIGINT, on_interrupt);
    signal(SIGTERM, on_interrupt);
    size_t ended = 0;
    auto list = [&](size_t i) {
        const outcome &c = out[i];
        const char *what = c.kind == outcome::OVER_TIME     ? "time"
                           : c.kind == outcome::OVER_MEMORY ? "memory"
                           : c.kind == outcome::CRASHED     ? "crash"
                                                            : "not run";
        std::printf("%-6s %8.2f s %8.1f MB  %s%s%s\n         %s\n", what, c.seconds, c.peak_mb, cases[i].label.c_str(),
                    c.detail.empty() ? "" : ": ", c.detail.c_str(), cases[i].definition.c_str());
        std::fflush(stdout);
    };
    auto finish = [&](running &r, outcome::kind_t kind, const std::string &detail) {
        if (r.current >= 0) {
            outcome &c = out[(size_t)r.current];
            c.kind = kind;
            c.detail = detail;
            c.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - r.started).count();
            r.next = (size_t)r.current + 1;
            ended++;
            if (kind != outcome::RENDERED && kind != outcome::REFUSED)
                list((size_t)r.current);
        }
        close(r.fd);
        r.pid = -1;
        r.fd = -1;
        r.current = -1;
    };

    for (;;) {
        if (interrupted) {
            for (running &r : slots)
                if (r.pid >= 0) {
                    kill(r.pid, SIGKILL);
                    waitpid(r.pid, nullptr, 0);
                    r.pid = -1;
                }
            break;
        }
        // Start children for the free slots: the rest of a stopped child's batch first.
        for (running &r : slots) {
            if (r.pid >= 0)
                continue;
            if (r.next >= r.to) {
                if (next_batch == batches.size())
                    continue;
                r.next = batches[next_batch].first;
                r.to = batches[next_batch].second;
                next_batch++;
            }
            if (spawn(o, cases, r) < 0) {
                std::perror("sweep: fork");
                return 2;
            }
        }
        std::vector<pollfd> fds;
        std::vector<running *> owners;
        for (running &r : slots)
            if (r.pid >= 0) {
                fds.push_back({r.fd, POLLIN, 0});
                owners.push_back(&r);
            }
        if (fds.empty())
            break;
        poll(fds.data(), fds.size(), 20);
        for (size_t k = 0; k < fds.size(); k++) {
            running &r = *owners[k];
            if (fds[k].revents & (POLLIN | POLLHUP)) {
                char buf[4096];
                const ssize_t n = read(r.fd, buf, sizeof buf);
                if (n > 0) {
                    r.buffer.append(buf, (size_t)n);
                    while (r.buffer.size() >= sizeof(record)) {
                        record rec;
                        std::memcpy(&rec, r.buffer.data(), sizeof rec);
                        r.buffer.erase(0, sizeof rec);
                        if (rec.kind == 1) {
                            r.current = rec.index;
                            r.started = std::chrono::steady_clock::now();
                            continue;
                        }
                        outcome &c = out[(size_t)rec.index];
                        c.seconds = rec.seconds;
                        c.peak_mb = (double)rec.peak_kb / 1024;
                        c.kind = rec.result == 0 ? outcome::RENDERED : outcome::REFUSED;
                        if (c.seconds > o.time_limit)
                            c.kind = outcome::OVER_TIME;
                        else if (c.peak_mb > o.mem_limit_mb)
                            c.kind = outcome::OVER_MEMORY;
                        if (o.verbose)
                            std::printf("%8.3f s %8.1f MB %4d  %s%s%.120s\n", c.seconds, c.peak_mb, rec.result,
                                        cases[(size_t)rec.index].label.c_str(), rec.result ? ": " : "",
                                        rec.result ? rec.message : "");
                        r.current = -1;
                        r.next = (size_t)rec.index + 1;
                        if (c.kind == outcome::OVER_TIME || c.kind == outcome::OVER_MEMORY)
                            list((size_t)rec.index);
                        if (++ended % 500 == 0)
                            std::fprintf(stderr, "sweep: %zu of %zu renders\n", ended, cases.size());
                    }
                    continue;
                }
                // The child has closed its end: done, or it died.
                int status = 0;
                waitpid(r.pid, &status, 0);
                const bool clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
                if (r.killed)
                    finish(r, out[(size_t)std::max(0L, r.current)].kind, out[(size_t)std::max(0L, r.current)].detail);
                else if (!clean || r.current >= 0) {
                    // A report at exit (a leak) is laid on the last render of the child.
                    if (r.current < 0 && r.next > 0)
                        r.current = (long)r.next - 1;
                    finish(r, outcome::CRASHED, describe_status(status));
                }
                else
                    finish(r, outcome::RENDERED, "");
                continue;
            }
            if (r.current < 0 || r.killed)
                continue;
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - r.started).count();
            const int64_t rss = status_kb(r.pid, "VmRSS");
            outcome &c = out[(size_t)r.current];
            c.peak_mb = std::max(c.peak_mb, (double)rss / 1024);   // as far as polling sees
            if (elapsed > kill_seconds) {
                c.kind = outcome::OVER_TIME;
                c.detail = "stopped after " + std::to_string((int)kill_seconds) + " s";
            } else if (rss > kill_kb) {
                c.kind = outcome::OVER_MEMORY;
                c.detail = "stopped at " + std::to_string(rss / 1024) + " MB";
            } else {
                continue;
            }
            kill(r.pid, SIGKILL);
            r.killed = true;
        }
    }

    // The list and the summary.
    int rendered = 0, refused = 0, listed = 0;
    double slowest = 0, largest = 0;
    std::string slowest_label, largest_label;
    for (size_t i = 0; i < cases.size(); i++) {
        const outcome &c = out[i];
        if (c.seconds > slowest) {
            slowest = c.seconds;
            slowest_label = cases[i].label;
        }
        if (c.peak_mb > largest) {
            largest = c.peak_mb;
            largest_label = cases[i].label;
        }
        switch (c.kind) {
        case outcome::RENDERED: rendered++; continue;
        case outcome::REFUSED: refused++; continue;
        default: break;
        }
        if (c.kind != outcome::NOT_RUN)
            listed++;
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (ended < cases.size())
        std::printf("sweep stopped early: %zu of %zu renders done\n", ended, cases.size());
    std::printf("sweep %dx%d: %zu renders of %zu nodes in %.0f s: %d rendered, %d refused, %d over %.0f s or "
                "%.0f MB or crashed; slowest %.2f s (%s), largest %.0f MB (%s)\n",
                o.width, o.height, cases.size(), nodes, wall, rendered, refused, listed, o.time_limit,
                o.mem_limit_mb, slowest, slowest_label.c_str(), largest, largest_label.c_str());
    return listed ? 1 : (ended < cases.size() ? 2 : 0);
}
