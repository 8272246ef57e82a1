// qhost: the simulated host's command line.
//   qhost params DEFINITION-FILE [PROFILE]   prints the parameter list the definitions publish
//   qhost version                            prints the engine's version
//   qhost render DEFINITION-FILE ...          renders one frame (see qhost_render.cpp)
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "hostsim.h"

// qhost_render.cpp
int qhost_render(int argc, char **argv);
// qhost_widgets.cpp
int qhost_widgets(int argc, char **argv);
int qhost_drag(int argc, char **argv);

namespace {

int usage()
{
    std::fprintf(stderr, "usage: qhost params DEFINITION-FILE [PROFILE]\n       qhost version\n"
                         "       qhost render DEFINITION-FILE [--in IN.png] --out OUT.png [--param NAME=VALUE ...] [--time T]\n");
    return 2;
}

std::string plugin_name_of(const std::string &path)
{
    std::string base = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
    size_t dot = base.find('.');
    return dot == std::string::npos ? base : base.substr(0, dot);
}

int list_params(const char *file, const char *profile_name)
{
    std::ifstream f(file, std::ios::binary);
    if (!f) {
        std::fprintf(stderr, "qhost: cannot read %s\n", file);
        return 1;
    }
    std::stringstream text;
    text << f.rdbuf();
    const hostsim::host_profile *profile = hostsim::find_profile(profile_name ? profile_name : "after_effects");
    if (!profile) {
        std::fprintf(stderr, "qhost: unknown host profile %s\n", profile_name);
        return 1;
    }
    hostsim::host_sim sim(*profile);
    if (!sim.engine_loaded()) {
        std::fprintf(stderr, "qhost: %s\n", sim.engine_error().c_str());
        return 1;
    }
    auto plugin = hostsim::make_plugin(plugin_name_of(file), {text.str()});
    sim.set_descriptor(plugin->desc);
    int32_t r = sim.global_setup();
    if (r == 0)
        r = sim.params_setup();
    if (r == 0)
        std::fputs(sim.describe_published().c_str(), stdout);
    sim.global_setdown();
    if (r != 0) {
        std::fprintf(stderr, "qhost: the engine answered %d\n", r);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "version") == 0) {
        const hostsim::engine_library &lib = hostsim::load_engine();
        if (!lib.loaded()) {
            std::fprintf(stderr, "qhost: %s\n", lib.error.c_str());
            return 1;
        }
        std::printf("%.2f\n", (double)lib.version());
        return 0;
    }
    if (argc >= 3 && std::strcmp(argv[1], "render") == 0)
        return qhost_render(argc - 2, argv + 2);
    if (argc >= 3 && std::strcmp(argv[1], "widgets") == 0)
        return qhost_widgets(argc - 2, argv + 2);
    if (argc >= 3 && std::strcmp(argv[1], "drag") == 0)
        return qhost_drag(argc - 2, argv + 2);
    if (argc >= 3 && std::strcmp(argv[1], "params") == 0)
        return list_params(argv[2], argc >= 4 ? argv[3] : nullptr);
    return usage();
}
