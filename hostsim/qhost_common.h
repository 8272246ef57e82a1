#pragma once

// What the qhost subcommands share: a plug-in made of definition files, the host session that
// runs it, the effect pop-up, controls set from NAME=VALUE, and the option reader.

#include <fcntl.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hostsim.h"

namespace qhost {

// Writes "qhost SUBCOMMAND: TEXT" to standard error; answers 1, the exit code of a failure.
int fail(const char *subcommand, const std::string &text);

// Makes stdout and stderr streams that keep the first error a write to descriptor 1 or 2 met, so
// that output lost on a full disk, past the file-size limit or on a failing device is told even
// where the write was buffered and the error found only later. A write the engine makes to
// standard output while it is pointed at standard error counts as standard error's. EPIPE is not
// kept: SIGPIPE ends qhost first, and where it was ignored a closed pipe changes no exit code.
// Call first thing in main.
void check_standard_writes();
// The first errors since the last clear_write_errors, after what is buffered went out: errno's
// value, 0 where all was written.
struct write_errors {
    int out = 0, err = 0;
};
write_errors write_errors_now();
void clear_write_errors();
// `code` when all that `subcommand` (null: qhost itself) wrote went out; else at least 1, having
// said on standard error, where that can take it, that standard output could not be written.
int checked_writes(const char *subcommand, int code);

// Outside text as qhost echoes it to the terminal: control bytes, DEL and bytes from 0x80 up as
// \xNN and the backslash doubled, so that no escape sequence reaches the terminal.
std::string terminal_text(const std::string &s);
// Outside text between double quotes, as terminal_text shows it with its quotes as \": the
// quotes qhost puts around it are told from the text's own.
std::string quoted_text(const std::string &s);
// A text of the engine's (a message it hands the host to show) as qhost writes it where the
// engine writes its own: by the same rule as the engine's terminal lines, terminal_text's save
// that the text's line breaks and tabs stay, and its backslashes (the engine's own text names
// registry keys with them, and escapes some names itself, the hive's path among them).
std::string engine_text(const std::string &s);

// The most qhost reads of a definition file and of the node reference.
// The engine holds at most 4096 nodes of one effect, each token at most 99 characters: a
// definition of that size stays far below the limit.
constexpr size_t MAX_DEFINITION_FILE_BYTES = 4u << 20;
constexpr size_t MAX_REFERENCE_FILE_BYTES = 4u << 20;

// An outside file opened for reading. Only a regular file of at most `max_bytes` is opened: a
// FIFO would block the open or the read for ever, a device such as /dev/zero never ends, and a
// folder reads as nothing. The descriptor is blocking and close-on-exec; -1 on failure, with
// `why` ("it is a FIFO, not a regular file", "it is larger than the M bytes qhost reads of
// WHAT", or the system's text) and `missing` telling whether nothing was there.
struct input_file {
    int fd = -1;
    bool missing = false;
    std::string why;
};
input_file open_input_file(const std::string &path, uint64_t max_bytes, const char *what);

// The whole text of an outside file opened as above; at most max_bytes are taken even when the
// file grows while it is read. False with `why` (and `missing`) when it cannot be read.
bool read_input_file(const std::string &path, size_t max_bytes, const char *what, std::string &text, std::string &why,
                     bool *missing = nullptr);

// Sets the engine's configuration directory up before the engine first looks it up, by asking
// the engine: a qhost of the build tree names the build's copy, which the engine takes wherever
// the machine hive names none it uses; an installed qhost leaves the engine's own default. Call
// after use_installed_engine. The engine's text (as engine_text shows it) when the machine hive
// cannot be read (a folder, a FIFO, a device, a file over its size; a missing one is no error),
// which ends qhost.
std::string use_build_configuration();

// The install prefixes this qhost may belong to, the likelier first: the one reached from the
// path qhost was started by (argv[0], or the PATH search a shell made for it), with symbolic
// links of its folders kept, when that path leads to this very program; then the one of its
// canonical path. Call set_program_path first.
void set_program_path(const char *argv0);
std::vector<std::string> own_prefixes();

// Whether this qhost is the build tree's (then it loads the build's engine).
bool is_build_tree_qhost();

// Makes an installed qhost (one outside the build tree) load the engine installed with it,
// <prefix>/lib/libcorvid.so of the first of own_prefixes() that holds one. Call before the
// engine is loaded. An error text when an installed qhost finds no installed engine: it never
// falls back to the build tree's.
std::string use_installed_engine();

// A signal that would end qhost (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1 ...)
// ends it with exit code 128 + the signal's number, after removing what remove_on_signal names.
// A signal ignored when qhost started stays ignored. Call once, early.
void exit_cleanly_on_signals();

// The file a signal removes while it is named here: a temporary output (a second one where two
// are made before either takes its name), or a file kept aside under a temporary name (put back
// at `restore`, or removed where it cannot be; a second one where two are). A relative path is
// taken from the folder open as `dir_fd`. Null stops naming it. The texts are copied.
enum signal_cleanup_slot {
    CLEANUP_TEMP_OUTPUT,
    CLEANUP_TEMP_SECOND_OUTPUT,
    CLEANUP_KEPT_ASIDE,
    CLEANUP_SECOND_KEPT_ASIDE,
    CLEANUP_SLOTS
};
void remove_on_signal(signal_cleanup_slot slot, const char *path, int dir_fd = AT_FDCWD, const char *restore = nullptr);
// Names in `slot` a new file that takes `name` where nothing stood: a signal removes it, as it
// puts a file kept aside back over the new one at its name, until keep_new_files_on_signal.
void remove_new_on_signal(signal_cleanup_slot slot, const char *name, int dir_fd);
// Whether a signal keeps the new files named by remove_new_on_signal or standing where a file
// kept aside would be put back, and removes the files kept aside instead: one store switches
// every slot at once, so that files made together are kept or undone together.
void keep_new_files_on_signal(bool keep);
// Creates a new file at `name_template` in the folder open as `dir_fd` (the name ending in
// XXXXXX, replaced by the name made) with its name armed in `slot` before the file exists, so
// no signal can leave it behind; -1 and errno on failure.
int create_removed_on_signal(signal_cleanup_slot slot, int dir_fd, std::string &name_template);
// Moves what stands at `name` in the folder open as `dir_fd` (a file, a link, a FIFO) to a new
// name made from `name_template` as above, armed in `slot` to be put back should a signal come:
// 1 when moved, 0 when nothing stands there, -1 and errno when it cannot be moved.
int move_aside_restored_on_signal(signal_cleanup_slot slot, int dir_fd, const std::string &name,
                                  std::string &name_template);
// The permission bits a file opened with `mode` would get under the process's umask: a temporary
// made private is given them before it takes its name.
mode_t permissions_under_umask(mode_t mode);

// Reads the definition files of one plug-in, one effect each, as a host's plug-in module holds
// them (at most MAX_PLUGIN_DEFINITIONS); the plug-in is named after the first file. An error
// text when it cannot.
std::string load_plugin(const std::vector<std::string> &files, std::unique_ptr<hostsim::plugin> &out);

// A host with one plug-in loaded: global set-up and parameter set-up done on `open`, and undone
// (with the instance's sequence set-down) when the session ends.
class session {
public:
    explicit session(const hostsim::host_profile &profile) : sim(profile) {}
    ~session();
    session(const session &) = delete;
    session &operator=(const session &) = delete;

    // Loads the files and sets the plug-in up; an error text when it cannot.
    std::string open(const std::vector<std::string> &files);
    // Makes the effect instance on the layer `input` (the simulated host's default layer when
    // null); an error text when it cannot.
    std::string add_instance(std::unique_ptr<hostsim::layer> input = nullptr);

    hostsim::host_sim sim;
    std::unique_ptr<hostsim::plugin> plugin;
    int inst = -1;

private:
    // `unread` is set when the engine read no definition, which its messages say why.
    std::string set_up(const std::vector<std::string> &files, bool &unread);
    bool global_up_ = false;
};

// The exit code of wrong use: an option, value, effect or control that qhost does not take.
constexpr int EXIT_WRONG_USE = 2;

// Why qhost refuses or fails, and its exit code (none when the code is 0).
struct refusal {
    std::string text;
    int code = 0;
    explicit operator bool() const { return code != 0; }
};
// Writes "qhost SUBCOMMAND: TEXT" to standard error; answers the refusal's code.
int refuse(const char *subcommand, const refusal &r);

// The arguments after a subcommand's name: its definition files and options.
struct command_line {
    std::vector<std::string> files;
    std::vector<std::string> params;                           // --param NAME=VALUE, which may repeat, in order
    std::vector<std::pair<std::string, std::string>> options;  // each other option with its value
    // The option's value ("" for a flag); null when it was not given.
    const char *value(const std::string &option) const;
};
// Reads them: the options that take a value are `with_value`, the others `flags`. Wrong use
// for any other option (any argument starting with "-" other than an option's value is one, "-"
// itself too), a missing value, an empty file name (a definition file's, --in's, --out's or
// --overlay's), an option other than --param given twice, no definition file, or more than a
// plug-in holds.
refusal read_command_line(const char *subcommand, int argc, char **argv, const std::vector<std::string> &with_value,
                          const std::vector<std::string> &flags, command_line &out);

// Sets an effect up as a command line asks: the picture of --in (else the test pattern) as the
// effect's own layer, the plug-in of the definition files with an instance on it, the effect that
// --effect and the effect pop-up pick, and each --param. Notes on clamped values are written to
// standard error.
// `read_ms`, when given, gets the milliseconds spent reading the picture.
refusal start_effect(session &s, const char *subcommand, const command_line &c, double *read_ms = nullptr);

// --png-level's value into `level` when it is given: the zlib level of the PNG written, 0 to 9.
refusal png_level_option(const command_line &c, int &level);

// A number as qhost takes one from its command line: decimal, with an optional sign, point and
// exponent ("-1.5", "2e3"), or "inf"; no blanks, hexadecimal or NaN. False when `text` is none.
bool decimal_number(const std::string &text, double &value);
// A whole number written in decimal digits alone, without a sign ("12"; not "+12", "-0", "1.0"
// or "2e0"); one past the range of a long long reads as its largest.
bool whole_number(const std::string &text, long long &value);

// Picks the effect and sets each NAME=VALUE of `params` on the session's instance, as a host
// would: a value outside the control's valid range is clamped to it, and `notes` gets a line
// saying so. --effect (`effect_arg`, null when not given) names the effect by the pop-up's item
// number (from 1) or the engine's name of it ("_" read as a blank, case set aside as the engine
// compares effect names), else a name that differs from one effect's only in "_" and blanks; the
// effect pop-up, given as a --param, picks it too, wherever it stands, and the two must agree. Every other NAME is a control of the picked effect,
// as the engine lists them, or a host control no effect's control reads (a layer input, which
// takes a PNG file, the effect pop-up, a widget's "Show" box): the exact name first (as the
// definition writes it, or as it is published, "_" read as a blank), a loose one only when it
// fits one control. Wrong use when a name fits none or several, when it is a control of the
// effect no host control stands for (the text says which value it keeps and where from), another
// effect's control, or a layer input the effect does not take, and when a value is not of the
// control's form.
refusal apply_command_line(session &s, const char *effect_arg, const std::vector<std::string> &params,
                           std::vector<std::string> &notes);

// After a frame set-up: a failure when the inputs given did not choose the picked effect (an
// input it needs is not given), naming the effect and the inputs to give; the engine would
// render another effect in its place. `picture` names what is not written ("no picture").
refusal check_rendered_effect(const hostsim::host_sim &sim, const char *picture);

// After check_rendered_effect found the picked effect chosen: a failure when the form that
// renders takes an input that got no layer control (past the plug-in's four input names), which
// could only read as empty; else a line in `notes` for each picture given that the form does
// not read.
refusal check_rendered_form(session &s, const char *picture, std::vector<std::string> &notes);

// The frame at `time` (a frame number) of the session's instance, as a host renders it: frame
// set-up, then the render of the whole picture into `output`, a new layer of the input's size
// and depth; what the engine hands the host to show is written to standard error, and so are
// the notes of check_rendered_form, under `subcommand`. A failure when the inputs given do not
// choose the picked effect or its form (check_rendered_effect, check_rendered_form) or the engine
// gives up; never another effect's picture.
refusal render_frame(session &s, const char *subcommand, double time, const char *picture,
                     std::unique_ptr<hostsim::layer> &output);

// The file-name stem of a path: its last component up to the first dot, the plug-in's name.
std::string plugin_name_of(const std::string &path);

// The exit code of qhost render and qhost widgets when the engine reported an error while it
// made the frame: the picture is written all the same, as a host shows it.
constexpr int EXIT_ENGINE_ERRORS = 3;

// What the engine has reported so far: its count of error messages, how many messages it
// has handed the host to show, how many it held back unshown and how many of those its error log
// did not take, and its count of every message (`counts_messages` false when it does not say).
struct engine_reports {
    uint64_t errors = 0;
    size_t host_messages = 0;
    uint64_t unshown = 0;
    uint64_t lost = 0;
    uint64_t messages = 0;
    bool counts_messages = false;
    // When the call began, on the clock file times are read from: a backup of the error log
    // made since may hold some of the call's messages. (The log's path is not asked for before
    // the call: asking makes the engine look for its configuration before its set-up.)
    int64_t started_ns = 0;
};
engine_reports engine_reports_now(const hostsim::host_sim &sim);
// "" when the engine showed every message since `before`; else how many it held back (past five
// a minute, or from a worker thread) and how many of them the error log (or its backup, where it
// was moved aside meanwhile) still holds, for a text that points at the messages above: "2
// messages were not shown, ...: they are in the error log PATH" (or "in no error log" for those
// the engine could not write there, "in neither" for those whose file a second move aside or
// another program took away).
std::string unshown_messages(const hostsim::host_sim &sim, const engine_reports &before);
// The engine's counts of messages held back and lost, read before a command without a host, and
// after it the note on those the command held back that no answer of its told of, on a line of
// its own on standard error ("qhost render: note: 6 messages were not shown, ..."), so that a
// command that ends well says so too.
engine_reports held_back_now();
void note_untold_messages(const char *subcommand, const engine_reports &before);
// Whether the engine showed any message since `before`, so that a text may point at the
// messages above (true when the engine does not count them).
bool showed_messages(const hostsim::host_sim &sim, const engine_reports &before);
// Writes the messages the engine handed the host since `before` to standard error, where the
// engine writes those it shows itself, as engine_text shows them.
void show_host_messages(const hostsim::host_sim &sim, const engine_reports &before);
// The exit code of a frame whose picture has been written: when the engine reported errors
// since `before`, the last line on standard error says how many, and the answer is
// EXIT_ENGINE_ERRORS; else 0.
int frame_status(const hostsim::host_sim &sim, const engine_reports &before, const char *subcommand,
                 const char *picture);

}  // namespace qhost
