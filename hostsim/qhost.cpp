// qhost: the simulated host's command line. Each subcommand is a function taking the arguments
// after its name; a new one is a declaration and a row of the table below.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "qhost_common.h"
#include "qhost_png.h"

// qhost_render.cpp
int qhost_render(int argc, char **argv);
// qhost_widgets.cpp
int qhost_widgets(int argc, char **argv);
// Like every subcommand, it is reached only through the table below, which passes it the count and
// the words after its name.
int qhost_drag(int argc, char **argv);
// qhost_nodes.cpp
int qhost_nodes(int argc, char **argv);
// qhost_batch.cpp
int qhost_batch(int argc, char **argv);

namespace {

// qhost params DEFINITION-FILE... [--profile P] [--effect N] [--in IN.png] [--param NAME=VALUE ...]:
// the controls the plug-in publishes, with the values the command line gives them.
int qhost_params(int argc, char **argv)
{
    qhost::command_line c;
    // The four options listed here take values, and the second list is empty; the refusal tests
    // true when anything on the line was wrong.
    qhost::refusal wrong =
        qhost::read_command_line("params", argc, argv, {"--profile", "--in", "--effect", "--param"}, {}, c);
    // value() gives null for an option not given, so a missing --profile falls back to
    // after_effects.
    std::string profile_name = c.value("--profile") ? c.value("--profile") : "after_effects";
    // The older form names the profile after a single file.
    if (!wrong && !c.value("--profile") && c.files.size() == 2 && hostsim::find_profile(c.files[1]) &&
        access(c.files[1].c_str(), F_OK) != 0) {
        // With exactly two files, the second names a known profile and no file stands at that
        // path: "qhost params a.def premiere" plays premiere, but once a file named premiere
        // exists it is read as a second definition file.
        profile_name = c.files[1];
        // The profile's name is dropped from the files so it is not read as a definition.
        c.files.pop_back();
    }
    const hostsim::host_profile *profile = hostsim::find_profile(profile_name);
    // Checked only when the line was otherwise right, so an earlier refusal is the one reported.
    if (!wrong && !profile)
        wrong = {"unknown host profile " + qhost::quoted_text(profile_name) + " (qhost params --help lists them)",
                 qhost::EXIT_WRONG_USE};
    if (wrong)
        return qhost::refuse("params", wrong);
    // The session is made only after every check above has passed, so wrong use exits before any
    // definitions are read.
    qhost::session s(*profile);
    // The values as an instance on the picture holds them: point controls in its pixels.
    if (const qhost::refusal refused = qhost::start_effect(s, "params", c))
        return qhost::refuse("params", refused);
    // Names and pop-up items are the definitions' text: each as a name is shown, a line break in
    // an item too, a quote in a quoted one as \" as the refusals' lists show it.
    for (const std::string &line : s.sim.published_lines(s.inst, qhost::terminal_text))
        std::printf("%s\n", line.c_str());
    // Output that did not reach standard output is caught after return, by checked_writes in
    // qhost_command.
    return 0;
}

// argc counts only the words after "version", so any word at all is refused, and argv[0] is the
// first of them.
int qhost_version(int argc, char **argv)
{
    if (argc > 0)
        return qhost::refuse(
            "version", {"takes no arguments, got " + qhost::quoted_text(argv[0]), qhost::EXIT_WRONG_USE});
    // The engine is loaded only here, after the arguments were checked; a load failure is an
    // ordinary failure, not wrong use.
    const hostsim::engine_library &lib = hostsim::load_engine();
    if (!lib.loaded())
        return qhost::fail("version", qhost::terminal_text(lib.error));
    // Two decimals always: a version of 1.5 prints as "1.50".
    std::printf("%.2f\n", (double)lib.version());
    return 0;
}

// One row per subcommand; run_command uses every field of the row, and print_usage reads the usage
// field of each.
struct subcommand {
    const char *name;
    int (*run)(int argc, char **argv);
    // Compared with the word count after the name before the engine is set up, so too few words
    // give usage and exit 2 at once.
    int min_args;   // arguments it needs after its name
    const char *usage;
    // Printed straight after the usage line and followed by nothing, so the text must end with its
    // own line break.
    const char *options;  // what `qhost NAME --help` adds below the usage
    // Only batch gives its own text; version and nodes need no arguments, so for them it is never
    // printed.
    const char *missing = "no definition file given";  // said when fewer than min_args are given
};

// What --effect and --param say in each subcommand's help.
#define EFFECT_OPTIONS                                                                                                 \
    "  --effect N         the plug-in's effect by number (from 1, in digits alone: \"2\", not \"+2\",\n"               \
    "                     \"2.0\" or \"2e0\") or name, as the engine names it (\"_\" read as a blank,\n"               \
    "                     letter case set aside, as the engine compares them); a name differing in\n"                  \
    "                     \"_\" or blanks only when it fits one effect (a name fitting several is\n"                   \
    "                     refused, naming them). The effect pop-up given as --param Effect=N picks it\n"               \
    "                     too, an item's number or text taken the same way; given both, they must\n"                   \
    "                     agree\n"                                                                                     \
    "  --in IN.png        the picture the effect is applied to (default: a 320 x 240 test pattern)\n"                  \
    "  --param NAME=V     a control, in the form qhost params shows: a decimal number for sliders\n"                   \
    "                     and angles, 0 or 1 for check boxes, X,Y layer pixels for points, R,G,B from\n"               \
    "                     0 to 1 for colours, an item's number (in digits alone, as for --effect) or\n"                \
    "                     text for pop-ups (the text as it is written there first, then with \"_\" read\n"             \
    "                     as a blank; one differing in case, \"_\" or blanks only when it fits one\n"                  \
    "                     item), a PNG file for a layer input (a picture of any size, connected as a\n"                \
    "                     host connects a layer; one an input). Numbers are written in decimal\n"                      \
    "                     (\"-1.5\", \"2e3\", \"inf\"): no blanks, no hex.\n"                                          \
    "                     NAME is a control of the picked effect as the engine lists them\n"                           \
    "                     (the library's get_plugin_controls), else a layer input, the effect pop-up\n"                \
    "                     or a widget's \"Show\" box: the name as the definition writes it first, then\n"              \
    "                     as qhost params shows it, then one differing in case, \"_\" or blanks only\n"                \
    "                     when it fits one control. A control no host control stands for, one only\n"                  \
    "                     another effect reads and an input the effect does not take are refused. An\n"                \
    "                     input named like the effect pop-up (\"Effect\") is told from it by the value:\n"             \
    "                     a number or an effect's name picks the effect, any other value is the\n"                     \
    "                     input's picture file\n"

// Rows are listed in this order by print_usage and matched by exact name; a row whose usage names
// --profile also gets the profile list in its help, which here means params and render only.
const subcommand subcommands[] = {
    {"params", qhost_params, 1,
     "qhost params DEFINITION-FILE... [--profile P] [--effect N] [--in IN.png] [--param NAME=VALUE ...]",
     "The controls the plug-in publishes, one a line: the host's own numbers (16.16 fixed point),\n"
     "then NAME=VALUE as --param takes it, both of the value the effect renders with, applied to the\n"
     "picture: the default or what the options give; a whole-number control shows the whole number\n"
     "the effect uses, a layer input whether a picture is given.\n"
     "  --profile P        the host to play (after_effects unless given)\n" EFFECT_OPTIONS
     "Exits 2 on wrong use and 1 on failures, as render does.\n"},
    {"version", qhost_version, 0, "qhost version", "The engine's version. Exits 2 when given arguments.\n"},
    {"render", qhost_render, 1,
     "qhost render DEFINITION-FILE... [--effect N] [--in IN.png] --out OUT.png [--param NAME=VALUE ...]\n"
     "                    [--time T] [--profile P] [--png-level 0-9] [--time-it]",
     "One frame of the effect over IN.png (default: a 320 x 240 test pattern), written as a PNG.\n" EFFECT_OPTIONS
     "  --out OUT.png      the picture written: a name ending in .png (in any case), - for standard\n"
     "                     output, or a FIFO or device (such as /dev/stdout)\n"
     "  --time T           the frame number, from 0 to 1000000, in decimal digits alone (\"30\", not\n"
     "                     \"+30\", \"30.0\" or \"3e1\")\n"
     "  --profile P        the host to play (after_effects unless given)\n"
     "  --png-level L      zlib level of OUT.png: 0 (stored) to 9 (smallest); 1 (fast) unless given\n"
     "  --time-it          print the time spent reading, in the engine and writing\n"
     "Only regular files are read: a definition file of at most 4 MiB, a PNG of at most 2 GiB + 64 MiB.\n"
     "Exits 0 when the picture is written; 3 when the engine reported an error during the render (the\n"
     "picture is written all the same, as a host shows it, and the last line on standard error says\n"
     "so); 2 on wrong use: an option, value, effect, control or input it does not take, an input given\n"
     "twice, an empty file name, an argument starting with \"-\" that is no option, \"-\" alone too\n"
     "(\"./-x\" names a file -x); 1 on other failures: a file that cannot be read or written,\n"
     "definitions the engine refuses, a picked effect that needs an input not given or one left out\n"
     "(the engine would render another effect in its place) or takes one that got no layer control (a\n"
     "plug-in takes at most four input names), a picture given to such an input, a render the engine\n"
     "gives up on (\"the render failed\"). On 2 and 1 no picture is written. Standard output or error\n"
     "that cannot take what qhost writes there (a full disk, the file-size limit) makes the exit code at\n"
     "least 1: a picture written stays written. A picture given to an input that the form rendering\n"
     "does not take gets a note on standard error.\n"},
    {"widgets", qhost_widgets, 1,
     "qhost widgets DEFINITION-FILE... [--effect N] [--in IN.png] --overlay OUT.png [--param NAME=VALUE ...]\n"
     "                    [--png-level 0-9]",
     "One frame of the effect with the on-screen widgets of the plug-in's first effect drawn over it\n"
     "(a host shows those whichever effect is picked), as the after_effects host draws them at frame 0:\n"
     "--time and --profile are not taken. --effect, --in, --param and --png-level as for render;\n"
     "--overlay OUT.png the picture written, named as render's --out; exit codes as for render.\n"},
    {"drag", qhost_drag, 1,
     "qhost drag DEFINITION-FILE... [--effect N] --from X,Y --to X,Y [--in IN.png]\n"
     "                    [--param NAME=VALUE ...]",
     "Drags the widget whose handle lies under --from to --to (layer pixels, x across, y down),\n"
     "then prints every control as NAME=VALUE[,VALUE...]. --effect, --in and --param as for render;\n"
     "X and Y are whole numbers in digits alone, after a \"-\" left of or above the layer (not \"-0\").\n"
     "It plays the after_effects host and renders no frame: an input the picked effect needs is not\n"
     "asked for, and what the engine reports (shown on standard error) leaves the exit code as it is.\n"
     "Exits 0 when a widget was dragged.\n"
     "Exits 1 when no handle is under --from (the controls are printed as they stand), and on the\n"
     "failures of render before a frame (a file that cannot be read, definitions the engine\n"
     "refuses), and when its output cannot be written; 2 on wrong use, as for render.\n"},
    {"batch", qhost_batch, 2, "qhost batch COMMANDS-FILE OUTPUT-FOLDER",
     "Runs each line of COMMANDS-FILE as a qhost command line (without the word \"qhost\"), one after\n"
     "another in this one process: \"render a.def --out 1.png\". The engine is loaded once and keeps what a\n"
     "host's engine keeps from one render to the next: the host it learnt at the first command (every\n"
     "command plays that host: render and params play after_effects unless --profile names another,\n"
     "widgets and drag after_effects; a command playing another exits 2), its caches, its worker threads,\n"
     "and its count of messages shown (past five in a minute it shows no more, as in a host: the rest are\n"
     "in its error log only, and a line's answer says how many and how many of them the log or its backup\n"
     "still holds, in a note of its own where the line ended well, pointing at the messages above only\n"
     "where it showed some). A line is split into words as a shell splits them:\n"
     "blanks separate words, '...' quotes literally, \"...\" quotes with \\\" \\\\ \\$ and \\` escaped, a\n"
     "backslash outside quotes takes the next character as it is; nothing else is expanded (no variables,\n"
     "globs or redirections), a line ends where it ends (a backslash at its end continues nothing and is\n"
     "dropped: \"a.def\\\" is the word a.def, and a backslash alone there adds no word) and a \"#\" later in a\n"
     "line is a word like any other. Blank lines and lines whose first word begins with \"#\" are passed\n"
     "over. What line N writes to standard output and standard error goes to OUTPUT-FOLDER/N.out and\n"
     "N.err (an existing folder; the files are made anew as regular files of their own, with the\n"
     "permission bits of a new file under the umask: a link, FIFO or file standing at those names is\n"
     "replaced, never written through; a folder there, the commands file itself or a file the user may\n"
     "not replace is refused, and the line's two names are then left as they were), and \"N CODE\" is\n"
     "printed for it, CODE its exit code. A line that cannot be split, holds a NUL byte or is a batch\n"
     "itself exits 2. COMMANDS-FILE is a regular file of at most 64 MiB. Exits with the highest exit code\n"
     "of its lines (0 when each went well); a line whose files did not take all it wrote exits 1, or its\n"
     "own code where higher. A signal while a line's two files take their names leaves the old two (no\n"
     "new file where none stood); once both hold their names they keep what the line wrote. Exits 1 when\n"
     "COMMANDS-FILE cannot be read, an \"N CODE\" line cannot be written, a line's files cannot be made\n"
     "or its standard output and error cannot be pointed at them and back (no descriptor left): the\n"
     "lines after it are not run; 2 on wrong use.\n",
     "a commands file and an output folder are needed"},
    {"nodes", qhost_nodes, 0, "qhost nodes [NAME...]",
     "Without names, every node a definition can call, one a line: its family and its signature,\n"
     "(name argument:counts ...) -> counts, the element counts (1-4) each argument accepts and\n"
     "the result's. With names, each node's signature, the combinations of counts it accepts and\n"
     "its entry of the node reference. Exits 1 when a name is not a node or the output cannot be\n"
     "written, 2 on an option.\n"},
};

void print_usage(FILE *to)
{
    // Seven characters, the same width as the blanks that follow, so later usages line up under
    // the first one.
    const char *lead = "usage: ";
    for (const subcommand &c : subcommands) {
        std::fprintf(to, "%s%s\n", lead, c.usage);
        // Usages that run over two lines carry their own indent in the table.
        lead = "       ";
    }
}

// What was wrong, if known, then the usage: exit code 2.
int usage(const std::string &what_was_wrong = "")
{
    // An empty reason prints the usage alone, as for a bare "qhost".
    if (!what_was_wrong.empty())
        std::fprintf(stderr, "qhost: %s\n", what_was_wrong.c_str());
    print_usage(stderr);
    std::fputs("(qhost --help, or qhost SUBCOMMAND --help, tells more)\n", stderr);
    // 2 is the wrong-use code that every subcommand's help gives.
    return 2;
}

// Only the exact words count: "--help=x" or "-help" are not asking for help.
bool asks_for_help(const char *arg) { return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0; }

// What qhost sets up once per process: signal handling, the engine's output aside, the engine
// and its configuration directory. The error that ends every command, if any.
const std::string &set_up_process(const char *argv0)
{
    // Once per process: batch runs qhost_command for each line, and later calls return the stored
    // result, so a set-up that failed fails every line with the same message.
    static bool done = false;
    static std::string error;
    if (done)
        return error;
    done = true;
    // Signal handling comes first, before anything is set up.
    qhost::exit_cleanly_on_signals();
    // Standard output carries only what qhost writes: the engine's lines go to standard error.
    // Out of descriptors, nothing runs.
    if (!hostsim::send_engine_output_to_stderr()) {
        // errno still holds the reason given by the call that just failed.
        error = std::string("cannot keep the engine's lines off standard output: ") + std::strerror(errno);
        return error;
    }
    qhost::set_program_path(argv0);
    // The configuration is tried only when the engine was found, so the first failure is the one
    // stored.
    error = qhost::use_installed_engine();
    if (error.empty())
        error = qhost::use_build_configuration();
    return error;
}

// A qhost command line; `name` gets the subcommand's name where one runs.
int run_command(int argc, char **argv, const char *&name)
{
    // No subcommand at all: the usage with no reason, exit 2.
    if (argc < 2)
        return usage();
    // The top-level help prints to standard output and exits 0, while usage for wrong use goes to
    // standard error.
    if (asks_for_help(argv[1]) || std::strcmp(argv[1], "help") == 0) {
        std::puts("qhost: a simulated compositing host that drives libcorvid.so from the command line.");
        print_usage(stdout);
        std::puts(
            "Each DEFINITION-FILE holds one effect of the plug-in (at most 49), a regular file of at most 4 MiB.");
        std::puts("qhost SUBCOMMAND --help tells a subcommand's options.");
        return 0;
    }
    for (const subcommand &c : subcommands)
        if (std::strcmp(argv[1], c.name) == 0) {
            // Set before help is handled, so checked_writes can name the subcommand when even its
            // help could not be written.
            name = c.name;
            // A help word anywhere after the name wins over everything else, even as an option's
            // value: "qhost render a.def --out --help" prints render's help.
            for (int i = 2; i < argc; i++)
                if (asks_for_help(argv[i])) {
                    std::printf("usage: %s\n%s", c.usage, c.options);
                    if (std::strstr(c.usage, "--profile")) {
                        std::fputs("host profiles:", stdout);
                        for (const hostsim::host_profile &p : hostsim::host_profiles())
                            std::printf(" %s", p.name.c_str());
                        std::puts("");
                    }
                    return 0;
                }
            // Counts the words after the name: "qhost batch cmds" gives 1, fewer than 2, so the
            // usage is printed with "batch: a commands file and an output folder are needed".
            if (argc - 2 < c.min_args)
                return usage(std::string(c.name) + ": " + c.missing);
            // Reached only once help and the word count have passed, so help and usage never need
            // the engine.
            const std::string &error = set_up_process(argv[0]);
            if (!error.empty())
                return qhost::fail(c.name, error);
            // A batch's lines tell of their own.
            const bool batch = c.run == qhost_batch;
            // A snapshot of the messages the engine has held back so far, compared after the run;
            // batch skips it because each of its lines goes through run_command again and gets a
            // note of its own.
            const qhost::engine_reports before = batch ? qhost::engine_reports{} : qhost::held_back_now();
            // The subcommand sees only the words after its name, with argc counting just those.
            const int code = c.run(argc - 2, argv + 2);
            if (!batch)
                qhost::note_untold_messages(c.name, before);
            return code;
        }
    // No row matched the word, which is quoted back in the reason.
    return usage("unknown subcommand " + qhost::quoted_text(argv[1]));
}

}  // namespace

// One qhost command line, argv[0] the program's path: what main does, and what qhost batch does
// for each of its lines. Output that did not go out whole is a failure.
int qhost_command(int argc, char **argv)
{
    // Stays null when no subcommand ran: the bare usage, the top-level help or an unknown word.
    const char *name = nullptr;
    const int code = run_command(argc, argv, name);
    // May raise the code when standard output or error lost something, so a command that printed
    // its result but could not write it out does not exit 0.
    return qhost::checked_writes(name, code);
}

// Descriptors are checked from 0 up, so when one is closed every lower one is already open, and
// open() returns the lowest free number, which is that descriptor.
int main(int argc, char **argv)
{
    // A standard descriptor closed at the start (a shell's `>&-`) becomes /dev/null, before any
    // file is opened: no file qhost opens takes its number, to be written as standard output or
    // error, or read as standard input.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++)
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF &&
            open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) != fd) {
            // open() failed or landed on another number, so the closed descriptor could not be
            // filled.
            std::fprintf(stderr, "qhost: cannot open /dev/null in place of closed descriptor %d: %s\n", fd,
                         std::strerror(errno));
            // Nothing has run yet: no engine, no files.
            return 1;
        }
    // A write past the file-size limit fails with an error, which is reported and cleans up,
    // instead of ending the process; the engine counts the lines its error log did not take.
    std::signal(SIGXFSZ, SIG_IGN);
    qhost::check_standard_writes();
    // The exit code is the command's own, after checked_writes.
    return qhost_command(argc, argv);
}
