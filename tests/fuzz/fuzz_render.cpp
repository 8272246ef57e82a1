// Fuzzes the render path: the bytes are a definition (or, without a "(define", the expression of
// one's dest) rendered on a 32 x 24 frame through the simulated host, with the authored libraries
// and stamps in a private configuration directory. A render that crashes, reads out of bounds,
// takes too long or too much memory is a finding.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "host/commands.h"
#include "hostsim.h"
#include "runtime/messages.h"
#include "runtime/runtime_state.h"

namespace fs = std::filesystem;

namespace {

constexpr int W = 32, H = 24;

int silent_handler(int, const char *) { return 0; }

void write_text(const std::string &path, const std::string &text) { std::ofstream(path) << text; }

std::string private_root;

void remove_private_config()
{
    std::error_code ec;
    fs::remove_all(private_root, ec);
}

// A folder of its own with the authored libraries and stamps, removed at exit; the engine may
// write its log there.
void make_private_config()
{
    char tmpl[] = "/tmp/fuzz_render_XXXXXX";
    if (!mkdtemp(tmpl))
        return;
    private_root = tmpl;
    std::atexit(remove_private_config);
    const std::string root = tmpl, config = root + "/config";
    std::error_code ec;
    fs::create_directories(config, ec);
    fs::create_directories(root + "/user", ec);
    for (const char *f : {"q_lensflares.text", "q_glares.text", "q_filmtypes.text"})
        fs::copy_file(std::string(CORVID_SOURCE_DATA_DIR) + "/" + f, config + "/" + f, ec);
    fs::copy(std::string(CORVID_SOURCE_DATA_DIR) + "/stamps", config + "/stamps", fs::copy_options::recursive, ec);
    write_text(config + "/q_config.text",
               "enable_update_checks: 0\nmulti_process_enable: 1\nforce_pixel_aspect_ratio: 0\n");
    write_text(root + "/registry.ini", "[Software\\Brelmok\\Quorvane AE\\2.09]\nConfigDir=sz:" + config + "\n");
    setenv("QUORVANE_MACHINE_REGISTRY", (root + "/registry.ini").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/user").c_str(), 1);
}

// A 16-bit input with a gradient in every channel and a soft alpha.
std::unique_ptr<hostsim::layer> input_layer()
{
    auto in = hostsim::make_layer(W, H, PIXEL_FORMAT_ARGB64, 16);
    for (int y = 0; y < H; y++) {
        uint16_t *row = reinterpret_cast<uint16_t *>(in->pixels.data() + (size_t)y * in->world.row_bytes);
        for (int x = 0; x < W; x++) {
            row[4 * x] = (uint16_t)(32768 - 600 * y);
            row[4 * x + 1] = (uint16_t)(1000 * x);
            row[4 * x + 2] = (uint16_t)(1300 * y);
            row[4 * x + 3] = (uint16_t)((x * y * 97) & 0x7fff);
        }
    }
    return in;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    make_private_config();
    set_message_handler(silent_handler);
    // Keep this handler: the plug-in's would print every message box on standard error.
    runtime_state.plugin_handler_install_pending = 0;
    // Parameter warnings print on standard output; keep the fuzzer's output readable.
    if (!std::freopen("/dev/null", "w", stdout))
        return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The global set-down puts the console handler back.
    set_message_handler(silent_handler);
    std::string text((const char *)data, size);
    text = text.substr(0, text.find('\0'));
    if (text.find("(define") == std::string::npos)
        text = "(define Q_Fuzz (Source) (rgba_ok) dest = " + text + ")";

    hostsim::host_sim sim(*hostsim::find_profile("after_effects"), quorvane_main, quorvane_version);
    auto plugin = hostsim::make_plugin("Q_Fuzz", {text});
    sim.set_descriptor(plugin->desc);
    if (sim.global_setup() == 0) {
        if (sim.params_setup() == 0) {
            const int inst = sim.new_instance(input_layer());
            sim.inst(inst).values[0].u.layer.world = sim.inst(inst).input->world;
            auto output = hostsim::make_layer(W, H, PIXEL_FORMAT_ARGB64, 8);
            if (sim.call(CMD_FRAME_SETUP, inst, true) == 0)
                sim.call(CMD_RENDER, inst, true, &output->world);
            sim.sequence_setdown(inst);
        }
        sim.global_setdown();
    }
    return 0;
}
