#include "installer/installer_main.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

#include "installer/installer_globals.h"
#include "installer/option_parser.h"
#include "installer/plugin_copy.h"
#include "genotype/custom_effects.h"
#include "runtime/config_dir.h"

namespace {

// Where custom effects go when install_dirs.txt is missing.
const char default_plugin_dir[] = CORVID_DEFAULT_PLUGIN_DIR;
// File name ending of an installed plug-in.
const char plugin_file_suffix[] = ".so";

// One entry per line; a carriage return before the line end is not part of the entry, as for
// a file written on a system with two-character line ends.
template <typename Sink>
void read_lines(std::istream &in, Sink add)
{
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        add(line);
    }
}

} // namespace

void read_install_dirs(const std::string &path)
{
    std::ifstream in(path);
    if (!in) {
        std::cerr << "Can't open installer history file " << path << std::endl;
        installer.install_dirs.emplace_back(default_plugin_dir);
        return;
    }
    read_lines(in, [](const std::string &line) { installer.install_dirs.push_back(line); });
}

void read_old_names(const std::string &path)
{
    std::ifstream in(path);
    if (!in) {
        if (installer.verbose)
            std::cerr << "Can't open old-names file " << path << " (OK)" << std::endl;
        return;
    }
    read_lines(in, [](const std::string &line) { installer.old_names.insert(line); });
}

int installer_main(int argc, char **argv, char **envp)
{
    (void)envp;
    const char *program = argc > 0 && argv && argv[0] ? argv[0] : "corvid";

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
            std::fprintf(stderr, "Usage: %s [-v(erbose)]", program);
            std::exit(1);
        }
    }

    const int count = maybe_get_custom_genotype_infos();
    const std::string config_dir = get_config_dir();

    read_install_dirs(config_dir + "/install_dirs.txt");

    if (installer.old_names_given) {
        read_old_names(installer.old_names_path);
        if (installer.verbose) {
            std::cout << "Read old names from " << installer.old_names_path << ":" << std::endl;
            for (const std::string &name : installer.old_names)
                std::cout << name << ", ";
            std::cout << std::endl;
        }
    }

    if (installer.verbose)
        std::printf("Reading %s/q_config.text: %d customs...\n", config_dir.c_str(), count);

    const std::string template_path = config_dir + "/CustomAE.tmpl";
    for (int i = 0; i < count; ++i) {
        const custom_genotype_info *info = get_custom_genotype_info_n(i);
        if (info == nullptr)
            break;
        const std::string name(info->name, strnlen(info->name, sizeof info->name));
        if (installer.verbose)
            std::printf("Custom %d: %s (%d inputs)\n", i, name.c_str(), info->ninputs);
        if (installer.old_names_given && installer.old_names.count(name) == 0) {
            if (installer.verbose)
                std::cout << "Ignoring " << name << ", not in oldnames list." << std::endl;
            continue;
        }
        for (const std::string &folder : installer.install_dirs) {
            copy_and_patch(template_path, folder + "/" + name + plugin_file_suffix, name);
            std::cout << "Installed custom plugin " << name << std::endl;
        }
    }

    free_custom_genotype_infos();
    return 0;
}
