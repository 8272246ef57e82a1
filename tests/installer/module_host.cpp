// A host in miniature for the tests: it loads installed custom plug-in modules as a compositing
// host does, each by its path into the global scope of this fresh process, which has nothing of
// the engine loaded, and drives each through the module's own entry: global and parameter
// set-up, one instance over qhost's test pattern, frame 0 rendered at the defaults.
//
//   module_host [--engine ENGINE] OUT_FOLDER MODULE...
//
// --engine loads that engine first, into the global scope, as a host already holding another
// install's plug-ins does. For module N (from 1) it prints "module N: PATH", the published
// controls as `qhost params` lists them, and "rendered OUT_FOLDER/N.png", the frame written as
// `qhost render` writes one; or "failed: WHAT (error CODE): THE MODULE'S MESSAGE". Exit 0 when
// every module rendered, else 1.
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <memory>
#include <string>

#include "hostsim.h"
#include "qhost_png.h"

namespace {

int host_module(const std::string &path, const std::string &out_path)
{
    const hostsim::plugin_module module = hostsim::load_plugin_module(path);
    if (!module.loaded()) {
        std::printf("failed: load: %s\n", module.error.c_str());
        return 1;
    }
    hostsim::host_sim sim(*hostsim::find_profile("after_effects"), module);
    const auto refused = [&sim](const char *what, int32_t code) {
        std::printf("failed: %s (error %d): %s\n", what, code, sim.last_out().return_msg);
        return 1;
    };
    if (const int32_t r = sim.global_setup())
        return refused("global set-up", r);
    if (const int32_t r = sim.params_setup())
        return refused("parameter set-up", r);
    std::fputs(sim.describe_published().c_str(), stdout);
    int32_t r = 0;
    const int inst = sim.new_instance(qhost::test_pattern(), &r);
    if (r != 0)
        return refused("sequence set-up", r);
    const hostsim::layer &input = *sim.inst(inst).input;
    const int width = input.world.width, height = input.world.height;
    const std::unique_ptr<hostsim::layer> output = hostsim::make_layer(width, height, input.world.host_format);
    for (const int32_t command : {CMD_FRAME_SETUP, CMD_RENDER}) {
        in_data in = sim.make_in_data(inst);
        in.current_time = 0;
        in.width = width;
        in.height = height;
        in.extent_hint = {0, 0, (int16_t)height, (int16_t)width};
        r = sim.call_with(command, in, inst, sim.inst(inst).pointers.data(),
                          command == CMD_RENDER ? &output->world : nullptr, nullptr);
        if (r != 0)
            return refused(command == CMD_RENDER ? "render" : "frame set-up", r);
    }
    std::string error;
    if (!qhost::write_png(out_path, *output, qhost::DEFAULT_PNG_LEVEL, error)) {
        std::printf("failed: write: %s\n", error.c_str());
        return 1;
    }
    std::printf("rendered %s\n", out_path.c_str());
    sim.sequence_setdown(inst);
    sim.global_setdown();
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    int arg = 1;
    if (arg + 1 < argc && std::strcmp(argv[arg], "--engine") == 0) {
        void *engine = dlopen(argv[arg + 1], RTLD_NOW | RTLD_GLOBAL);
        const auto version = engine ? reinterpret_cast<quorvane_version_fn>(dlsym(engine, QUORVANE_VERSION_SYMBOL))
                                    : nullptr;
        if (!version) {
            std::fprintf(stderr, "module_host: cannot load the engine %s: %s\n", argv[arg + 1], dlerror());
            return 2;
        }
        std::printf("engine %s: %.2f\n", argv[arg + 1], (double)version());
        arg += 2;
    }
    if (argc - arg < 2) {
        std::fprintf(stderr, "usage: module_host [--engine ENGINE] OUT_FOLDER MODULE...\n");
        return 2;
    }
    const std::string out_folder = argv[arg++];
    int code = 0;
    for (int n = 1; arg < argc; ++arg, ++n) {
        std::printf("module %d: %s\n", n, argv[arg]);
        code |= host_module(argv[arg], out_folder + "/" + std::to_string(n) + ".png");
        std::fflush(stdout);
    }
    return code;
}
