#pragma once

// A private registry and configuration directory for the engine of one test program, made when
// the program's tests start and removed when they end.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "support/files.h"

// The flare, glare and film-type libraries of the source data folder, copied into the
// configuration directory (an after-set-up step of the programs that render light nodes).
inline void copy_light_libraries(const private_config &c)
{
    for (const char *f : {"q_lensflares.text", "q_glares.text", "q_filmtypes.text"})
        std::filesystem::copy_file(std::string(CORVID_SOURCE_DATA_DIR) + "/" + f, c.config + "/" + f);
}

struct engine_environment : ::testing::Environment {
    std::string prefix;
    std::string settings;
    std::function<void(const private_config &)> after_setup;   // e.g. forgetting cached folders
    private_config made;

    engine_environment(std::string prefix_, std::string settings_,
                       std::function<void(const private_config &)> after = {})
        : prefix(std::move(prefix_)), settings(std::move(settings_)), after_setup(std::move(after)) {}

    void SetUp() override
    {
        made = make_private_config(prefix, settings);
        if (after_setup)
            after_setup(made);
    }
    void TearDown() override { remove_private_config(made); }
};

// The private configuration of the programs that render nodes of every family: no update checks,
// the worker pool on, square pixels, the light libraries copied in.
inline engine_environment *add_render_environment(const char *prefix)
{
    auto *e = new engine_environment(
        prefix, "enable_update_checks: 0\nmulti_process_enable: 1\nforce_pixel_aspect_ratio: 0\n", copy_light_libraries);
    ::testing::AddGlobalTestEnvironment(e);
    return e;
}

// The same, with the whole source data folder (libraries and stamps) copied in but its settings
// file: for the programs that render the documented examples, some of which draw stamps.
inline engine_environment *add_data_folder_environment(const char *prefix)
{
    auto *e = new engine_environment(
        prefix, "enable_update_checks: 0\nmulti_process_enable: 1\nforce_pixel_aspect_ratio: 0\n",
        [](const private_config &c) {
            for (const auto &entry : std::filesystem::directory_iterator(CORVID_SOURCE_DATA_DIR))
                if (entry.path().filename() != "q_config.text")
                    std::filesystem::copy(entry.path(), std::filesystem::path(c.config) / entry.path().filename(),
                                          std::filesystem::copy_options::recursive);
        });
    ::testing::AddGlobalTestEnvironment(e);
    return e;
}
