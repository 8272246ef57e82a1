#include "installer/installer_main.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "installer/installer_globals.h"
#include "installer/option_parser.h"
#include "installer/plugin_copy.h"
#include "genotype/custom_effects.h"
#include "runtime/config_dir.h"
#include "platform/printable.h"

namespace {

// Where custom effects go when install_dirs.txt is missing and corvid belongs to no build or
// install of its own.
const char default_plugin_dir[] = CORVID_DEFAULT_PLUGIN_DIR;
// The engine the plug-ins of a corvid that belongs to no build or install load.
const char default_engine[] = CORVID_DEFAULT_ENGINE;
// An install's plug-in folder and engine, under its prefix.
const char install_plugin_folder[] = "/lib/QuorvaneAE/Plug-ins";
const char install_engine[] = "/lib/libcorvid.so";
// File name ending of an installed plug-in.
const char plugin_file_suffix[] = ".so";
// Far beyond any list of folders or names; keeps a wrong file from filling the memory.
const size_t max_list_file_size = size_t(64) << 20;

[[noreturn]] void fail_run(const std::string &text)
{
    std::cout.flush();
    std::cerr << text << std::endl;
    std::exit(1);
}

// One entry per line; a carriage return before the line end is not part of the entry, as for
// a file written on a system with two-character line ends. A last line without a line end
// counts; a final line end adds no entry.
template <typename Sink>
void for_each_line(const std::string &text, Sink add)
{
    size_t start = 0;
    int number = 1;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        const size_t next = end == std::string::npos ? text.size() : end + 1;
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        add(line, number++);
        start = next;
    }
}

} // namespace

void read_install_dirs(const std::string &path)
{
    std::string text;
    regular_open_failure failure = regular_open_failure::none;
    int error = 0;
    if (!read_regular_file(path, text, failure, error, max_list_file_size)) {
        if (failure != regular_open_failure::missing)
            fail_run("Can't read installer history file " + printable(path) + ": " +
                     regular_open_reason(failure, error) + "; nothing installed.");
        std::cerr << "Can't open installer history file " << printable(path) << std::endl;
        // The folder of the build or install this corvid belongs to, found as its configuration
        // directory is: the one fixed at configure time may belong to another install or none.
        const std::string prefix = own_install_prefix();
        std::string folder = default_plugin_dir;
        installer.default_dir_owner = "the default";
        if (!installer.build_plugin_dir.empty()) {
            folder = installer.build_plugin_dir;
            installer.default_dir_owner = "the build's";
        } else if (own_install_too_long()) {
            fail_run("ERROR: this install's path is too long for its plug-in folder to be taken; list the folders "
                     "to install into in " + printable(path) + ", one a line; nothing installed.");
        } else if (!prefix.empty()) {
            folder = prefix + install_plugin_folder;
            installer.default_dir_owner = "this install's";
        }
        std::cerr << "Using " << installer.default_dir_owner << " plug-in folder " << printable(folder) << std::endl;
        installer.install_dirs.push_back(folder);
        return;
    }
    for_each_line(text, [&path](const std::string &line, int number) {
        // An empty folder would put the plug-ins into the file-system root, a relative one
        // wherever the program happens to be started.
        if (line.empty()) {
            std::cerr << "Skipping empty line " << number << " of installer history file " << printable(path)
                      << std::endl;
            return;
        }
        // A NUL byte would end the folder's name there, and the plug-in would be made as a file
        // named by the bytes before it.
        const char *fault = line.find('\0') != std::string::npos ? " holds a NUL byte"
                            : line[0] != '/'                      ? " is not an absolute path"
                                                                  : nullptr;
        if (fault)
            fail_run("Installer history file " + printable(path) + ", line " + std::to_string(number) + ": folder " +
                     printable(line) + fault + "; nothing installed.");
        installer.install_dirs.push_back(line);
    });
}

void read_old_names(const std::string &path)
{
    std::string text;
    regular_open_failure failure = regular_open_failure::none;
    int error = 0;
    // A list that cannot be read would skip every custom effect and still end well.
    if (!read_regular_file(path, text, failure, error, max_list_file_size))
        fail_run("Can't read old-names file " + printable(path) + ": " + regular_open_reason(failure, error) +
                 "; nothing installed.");
    for_each_line(text, [](const std::string &line, int) { installer.old_names.insert(line); });
}

void note_output_line()
{
    if (installer.output_error != 0)
        return;
    // Right after the failed write, errno still tells why; a line the stream kept is written now.
    if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && errno != EPIPE)
        installer.output_error = errno != 0 ? errno : EIO;
}

namespace {

// Whether the pipe or socket at `fd` has no reader left: output lost there is no failure of the
// run, as a closed pipe ends it only where SIGPIPE does.
bool reader_gone(int fd)
{
    pollfd p{fd, POLLOUT, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLERR) != 0;
}

// 0 once the run is over, or 1 when standard output or error lost a line: the installs made stay
// made, and the line says only what was lost (where standard error can take it).
int output_exit_code()
{
    note_output_line();
    const bool message_lost = std::ferror(stderr) && !reader_gone(STDERR_FILENO);
    if (installer.output_error == 0)
        return message_lost ? 1 : 0;
    std::cerr << "ERROR: can't write to standard output: " << std::strerror(installer.output_error)
              << "; some output is lost." << std::endl;
    return 1;
}

// The folder used for want of install_dirs.txt is not made, as a listed one is not; where it
// cannot be used the run ends before the first copy, saying how to go on.
void check_default_dir(const std::string &folder, const std::string &list_path)
{
    if (installer.default_dir_owner.empty())
        return;
    struct stat st {};
    const int error = stat(folder.c_str(), &st) != 0 ? errno : S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    if (error != 0)
        fail_run("ERROR: can't use " + installer.default_dir_owner + " plug-in folder " + printable(folder) + ": " +
                 std::strerror(error) + "; make that folder, or list the folders to install into in " +
                 printable(list_path) + ", one a line; nothing installed.");
}

void print_usage(FILE *to, const char *program)
{
    std::fprintf(to, "Usage: %s [-v(erbose)] [-o old-names-file]\n", printable(program).c_str());
}

// Whether "--help" (or "-h") stands among the options, not as the argument of -o and not after
// the end marker "--". The option parser knows single letters only.
bool help_asked(int argc, char **argv)
{
    for (int i = 1; i < argc && argv[i]; i++) {
        const char *a = argv[i];
        if (std::strcmp(a, "--") == 0)
            return false;
        if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0)
            return true;
        // A group ending in 'o' takes the next entry as its argument.
        const size_t n = std::strlen(a);
        if (a[0] == '-' && n >= 2 && a[n - 1] == 'o' && std::strspn(a + 1, "v") == n - 2)
            i++;
    }
    return false;
}

// The engine and configuration directory the plug-ins installed by this run are set up from, in
// a host that knows nothing of them: this build's, or this install's (its prefix found as its
// configuration directory is), else the prefix's fixed at configure time. A machine hive that
// names a ConfigDir still overrides the directory, in the host as here.
void find_plugin_home()
{
    if (!installer.home_engine.empty())
        return;   // the build's, set at the start
    const std::string prefix = own_install_prefix();
    if (!prefix.empty()) {
        installer.home_engine = prefix + install_engine;
        installer.home_config_dir = default_config_dir();   // none for an install whose path is too long
    } else if (own_install_too_long()) {
        // Too long for the system to tell where the install lies: no engine can be named (left
        // empty), and the one fixed at configure time may be another install's.
    } else {
        installer.home_engine = default_engine;
        installer.home_config_dir = default_config_dir();
    }
}

// Names every custom effect the settings file defines, read or not, when none is installed.
void report_customs_not_installed(const std::string &path)
{
    definition_forms shape;
    if (!scan_definition_file(path.c_str(), shape) || shape.forms.empty())
        return;
    std::string names;
    for (const definition_form &form : shape.forms)
        names += (names.empty() ? "" : ", ") + printable(form.name);
    std::cerr << "Custom effects not installed: " << names << std::endl;
}

// A custom effect's name as the settings file gives it (cut to the record's size).
std::string custom_name(const custom_genotype_info &info)
{
    return std::string(info.name, strnlen(info.name, sizeof info.name));
}

// Every custom effect is installed, or with -o only those the old-names file lists.
bool to_install(const std::string &name)
{
    return !installer.old_names_given || installer.old_names.count(name) != 0;
}

// Names each custom effect to install whose name cannot be installed, and then ends the run
// before any copy: installing the others would drop the refused ones and those after them.
void check_custom_names(int count, const std::string &settings_path)
{
    int refused = 0;
    for (int i = 0; i < count; ++i) {
        const custom_genotype_info *info = get_custom_genotype_info_n(i);
        if (info == nullptr)
            break;
        const std::string name = custom_name(*info);
        const std::string refusal = to_install(name) ? plugin_name_refusal(name) : "";
        if (refusal.empty())
            continue;
        if (refused++ == 0)
            std::cout.flush();
        std::cerr << refusal << std::endl;
    }
    if (refused > 0)
        fail_run("ERROR: can't install the custom effects of " + printable(settings_path) + ": " +
                 std::to_string(refused) + (refused == 1 ? " name" : " names") + " refused; nothing installed.");
}

// A folder list that names no folder (empty, or only empty lines) would install nothing and end
// well; with nothing to install it is no error.
void check_folders_listed(int count, const std::string &list_path)
{
    if (!installer.install_dirs.empty())
        return;
    for (int i = 0; i < count; ++i) {
        const custom_genotype_info *info = get_custom_genotype_info_n(i);
        if (info != nullptr && to_install(custom_name(*info)))
            fail_run("ERROR: installer history file " + printable(list_path) +
                     " lists no folder; list the folders to install into there, one a line; nothing installed.");
    }
}

}  // namespace

int installer_main(int argc, char **argv, char **envp)
{
    (void)envp;
    const char *program = argc > 0 && argv && argv[0] ? argv[0] : "corvid";
    if (help_asked(argc, argv)) {
        print_usage(stdout, program);
        std::printf("Installs every custom effect of q_config.text, as a copy of the template module\n"
                    "CustomAE.tmpl, into each folder listed in install_dirs.txt (both in the configuration\n"
                    "directory); without that file, into the plug-in folder of this build or install, which\n"
                    "must exist. Each copy loads the engine, and reads the configuration directory, of this\n"
                    "build or install, wherever it is put; run corvid again after moving an install.\n"
                    "  -v                  print what is read and installed\n"
                    "  -o old-names-file   install only the customs named in that file, one a line\n"
                    "Exits 1, having installed nothing, when the configuration directory is missing, its\n"
                    "q_config.text cannot be read, a custom definition cannot be read (a form left open is named\n"
                    "with the line it begins on), the old-names file cannot be read, or a custom to install has\n"
                    "a name that cannot be its plug-in file's (one with '/', '..' or a control byte, or longer\n"
                    "than %zu bytes): each such name is said.\n",
                    std::strlen(plugin_name_marker) - 1);
        return output_exit_code();
    }

    for (;;) {
        const int option = get_option(argc, argv, "vo:");
        if (option == -1)
            break;
        if (option == 'v') {
            installer.verbose++;
        } else if (option == 'o' && installer.option_argument != nullptr) {
            installer.old_names_given++;
            installer.old_names_path = installer.option_argument;
        } else {
            print_usage(stderr, program);
            std::exit(1);
        }
    }

    // Without its configuration folder the run would find no customs and no folder list, and
    // end well having installed nothing. With none at all (the lookup has said why), the one
    // fixed at configure time could be another install's.
    const std::string config_dir = get_config_dir();
    if (config_dir.empty())
        fail_run("ERROR: corvid has no configuration directory to read; nothing installed.");
    struct stat folder {};
    const int folder_error = stat(config_dir.c_str(), &folder) != 0 ? errno
                             : S_ISDIR(folder.st_mode)                ? 0
                                                                      : ENOTDIR;
    if (folder_error != 0)
        fail_run("ERROR: can't use the configuration folder " + printable(config_dir) + ": " +
                 std::strerror(folder_error) + "; nothing installed.");

    const int count = maybe_get_custom_genotype_infos();
    // A settings file that is missing, unreadable or not a file would install nothing and end
    // well; a definition the reader refused, or a form left open (the reader has said which),
    // would install some customs and silently drop the rest.
    const custom_list_status status = custom_genotype_infos_status();
    if (status != custom_list_status::complete) {
        report_customs_not_installed(config_dir + "/q_config.text");
        const std::string why = custom_genotype_infos_open_failure();
        fail_run("ERROR: can't read the custom effects of " + printable(config_dir) + "/q_config.text" +
                 (why.empty() ? "" : ": " + why) + "; nothing installed.");
    }

    const std::string list_path = config_dir + "/install_dirs.txt";
    read_install_dirs(list_path);

    if (installer.old_names_given) {
        read_old_names(installer.old_names_path);
        if (installer.verbose) {
            std::cout << "Read old names from " << printable(installer.old_names_path) << ":" << std::endl;
            for (const std::string &name : installer.old_names)
                std::cout << printable(name) << ", ";
            std::cout << std::endl;
            note_output_line();
        }
    }

    if (installer.verbose) {
        std::printf("Reading %s/q_config.text: %d customs...\n", printable(config_dir).c_str(), count);
        note_output_line();
    }

    check_custom_names(count, config_dir + "/q_config.text");
    check_folders_listed(count, list_path);

    find_plugin_home();
    const std::string template_path = config_dir + "/CustomAE.tmpl";
    for (int i = 0; i < count; ++i) {
        const custom_genotype_info *info = get_custom_genotype_info_n(i);
        if (info == nullptr)
            break;
        const std::string name = custom_name(*info);
        if (installer.verbose) {
            std::printf("Custom %d: %s (%d inputs)\n", i, printable(name).c_str(), info->ninputs);
            note_output_line();
        }
        if (!to_install(name)) {
            if (installer.verbose) {
                std::cout << "Ignoring " << printable(name) << ", not in oldnames list." << std::endl;
                note_output_line();
            }
            continue;
        }
        for (const std::string &folder : installer.install_dirs) {
            check_default_dir(folder, list_path);
            copy_and_patch(template_path, folder + "/" + name + plugin_file_suffix, name);
            std::cout << "Installed custom plugin " << printable(name) << std::endl;
            note_output_line();
        }
    }

    free_custom_genotype_infos();
    return output_exit_code();
}
