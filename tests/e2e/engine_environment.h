// A private registry and configuration directory for the engine of one test program: the
// machine hive names a fresh configuration directory holding the given settings.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

struct engine_environment : ::testing::Environment {
    std::string dir;
    std::string prefix;
    std::string settings;

    engine_environment(std::string prefix_, std::string settings_)
        : prefix(std::move(prefix_)), settings(std::move(settings_)) {}

    void SetUp() override
    {
        std::string pattern = "/tmp/" + prefix + "-XXXXXX";
        dir = mkdtemp(pattern.data()) ? pattern : "/tmp";
        std::filesystem::create_directories(dir + "/config");
        std::ofstream(dir + "/config/q_config.text") << settings;
        std::filesystem::create_directories(dir + "/machine");
        std::ofstream(dir + "/machine/registry.ini")
            << "[Software\\Brelmok\\Quorvane AE\\2.09]\nConfigDir=sz:" << dir << "/config\n";
        setenv("XDG_CONFIG_HOME", (dir + "/user").c_str(), 1);
        setenv("QUORVANE_MACHINE_REGISTRY", (dir + "/machine/registry.ini").c_str(), 1);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
};
