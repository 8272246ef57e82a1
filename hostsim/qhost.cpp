// qhost: the simulated host's command line. Each subcommand is a function taking the arguments
// after its name; a new one is a declaration and a row of the table below.
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "qhost_common.h"

// qhost_render.cpp
int qhost_render(int argc, char **argv);
// qhost_widgets.cpp
int qhost_widgets(int argc, char **argv);
int qhost_drag(int argc, char **argv);

namespace {

// qhost params DEFINITION-FILE... [--profile P]: the controls the plug-in publishes.
int qhost_params(int argc, char **argv)
{
    std::vector<std::string> files;
    std::string profile_name = "after_effects";
    for (int i = 0; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--profile") {
            if (i + 1 >= argc)
                return qhost::fail("params", "--profile needs a value");
            profile_name = argv[++i];
        } else if (a.compare(0, 2, "--") == 0) {
            return qhost::fail("params", "unknown option \"" + a + "\"");
        } else {
            files.push_back(a);
        }
    }
    // The older form names the profile after a single file.
    if (files.size() == 2 && hostsim::find_profile(files[1]) && access(files[1].c_str(), F_OK) != 0) {
        profile_name = files[1];
        files.pop_back();
    }
    if (files.empty())
        return qhost::fail("params", "no definition file given");
    const hostsim::host_profile *profile = hostsim::find_profile(profile_name);
    if (!profile)
        return qhost::fail("params", "unknown host profile " + profile_name);
    qhost::session s(*profile);
    const std::string error = s.open(files);
    if (!error.empty())
        return qhost::fail("params", error);
    std::fputs(s.sim.describe_published().c_str(), stdout);
    return 0;
}

int qhost_version(int, char **)
{
    const hostsim::engine_library &lib = hostsim::load_engine();
    if (!lib.loaded())
        return qhost::fail("version", lib.error);
    std::printf("%.2f\n", (double)lib.version());
    return 0;
}

struct subcommand {
    const char *name;
    int (*run)(int argc, char **argv);
    int min_args;   // arguments it needs after its name
    const char *usage;
};

const subcommand subcommands[] = {
    {"params", qhost_params, 1, "qhost params DEFINITION-FILE... [--profile P]"},
    {"version", qhost_version, 0, "qhost version"},
    {"render", qhost_render, 1,
     "qhost render DEFINITION-FILE... [--effect N] [--in IN.png] --out OUT.png [--param NAME=VALUE ...]\n"
     "                    [--time T] [--profile P] [--png-level 0-9] [--time-it]"},
    {"widgets", qhost_widgets, 1,
     "qhost widgets DEFINITION-FILE... [--effect N] [--in IN.png] --overlay OUT.png [--param NAME=VALUE ...]\n"
     "                    [--png-level 0-9]"},
    {"drag", qhost_drag, 1,
     "qhost drag DEFINITION-FILE... [--effect N] --widget N --from X,Y --to X,Y [--in IN.png]\n"
     "                    [--param NAME=VALUE ...]"},
};

int usage()
{
    const char *lead = "usage: ";
    for (const subcommand &c : subcommands) {
        std::fprintf(stderr, "%s%s\n", lead, c.usage);
        lead = "       ";
    }
    return 2;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return usage();
    for (const subcommand &c : subcommands)
        if (std::strcmp(argv[1], c.name) == 0) {
            if (argc - 2 < c.min_args)
                return usage();
            qhost::use_build_configuration();
            return c.run(argc - 2, argv + 2);
        }
    return usage();
}
