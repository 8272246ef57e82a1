// A reading that floods the error log (a settings file of bad lines, a library of broken
// entries): its complaints held and written in bursts against appending them one by one, each
// append opening and closing the log.

#include "platform/registry.h"
#include "runtime/config_dir.h"
#include "runtime/error_log.h"

#include <benchmark/benchmark.h>

#include "bench_method.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

// The log goes to a folder of the benchmark's own, named as the configuration directory.
void use_own_config_dir()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    const std::string root = std::filesystem::temp_directory_path() / ("corvid-log-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(root + "/config");
    setenv("QUORVANE_MACHINE_REGISTRY", (root + "/registry.ini").c_str(), 1);
    char key[REGISTRY_KEY_PATH_SIZE];
    registry_set_string(REGISTRY_MACHINE, format_registry_key_path(nullptr, nullptr, key), "ConfigDir",
                        (root + "/config").c_str());
    forget_config_dir();
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(std::filesystem::path(lookup_config_dir()).parent_path(), ignored);
    });
}

void complaints()
{
    for (int i = 0; i < 2000; i++)
        append_error_log("Illegal value in config file for force_pixel_aspect_ratio: x");
}

void BM_ErrorLogHeldComplaints(benchmark::State &state)
{
    use_own_config_dir();
    const auto held = [] {
        error_log_hold hold;
        complaints();
    };
    const bench_method::paired_result r = bench_method::run_paired(state, held, complaints);
    state.counters["vs_line_by_line"] = r.ratio();
    state.SetItemsProcessed(state.iterations() * 2000);
}
BENCHMARK(BM_ErrorLogHeldComplaints)->Unit(benchmark::kMillisecond);

}  // namespace
