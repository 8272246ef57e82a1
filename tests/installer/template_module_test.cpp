// The real template module: the corvid program installs copies of it, and the simulated host
// drives each copy, which forwards to the engine with its own descriptor. A patched copy gets
// its custom effect by name; an unpatched template gets the custom effects by position.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "hostsim.h"
#include "run_program.h"
#include "test_support.h"

using namespace installer_test;

namespace {

// Two custom effects that publish different controls, so the one a plug-in got shows.
const char *const settings =
    "multi_process_enable: 1\n"
    "force_pixel_aspect_ratio: 0\n"
    "enable_update_checks: 0\n"
    "(define Custom_Slider (Source)\n"
    "  amount = 0.5 (slider_range 0 2)\n"
    "  dest = (* Source amount))\n"
    "(define Custom_Tint (Source)\n"
    "  tint = [1 0.5 0] (color)\n"
    "  dest = (* Source (element_of tint 0)))\n";

// One configuration for the program run and for the engine of this process.
struct environment : ::testing::Environment {
    std::string root, cfg, plugins;
    void SetUp() override
    {
        char pattern[] = "/tmp/corvid-tmpl-XXXXXX";
        root = mkdtemp(pattern) ? pattern : "/tmp";
        cfg = root + "/cfg";
        plugins = root + "/plugins";
        std::filesystem::create_directories(cfg);
        std::filesystem::create_directories(plugins);
        std::filesystem::create_directories(root + "/user");
        std::filesystem::copy_file(std::string(CORVID_BINARY_DIR) + "/data/CustomAE.tmpl",
                                   cfg + "/CustomAE.tmpl");
        write_file(cfg + "/q_config.text", settings);
        write_file(cfg + "/install_dirs.txt", plugins + "\n");
        write_file(root + "/machine.ini", registry_naming_config_dir(cfg));
        setenv("XDG_CONFIG_HOME", (root + "/user").c_str(), 1);
        setenv("QUORVANE_MACHINE_REGISTRY", (root + "/machine.ini").c_str(), 1);
    }
    void TearDown() override { std::filesystem::remove_all(root); }
};
environment *const env =
    static_cast<environment *>(::testing::AddGlobalTestEnvironment(new environment));

// Loaded as a host would, into the global scope, so copies would collide if a module bound
// its own references to the first copy's symbols.
hostsim::plugin_module load_module(const std::string &path)
{
    hostsim::plugin_module m = hostsim::load_plugin_module(path);
    if (!m.loaded())
        ADD_FAILURE() << m.error;
    return m;
}

// Sets a module up in a fresh simulated host; returns the type of its first published control
// after the input layer, and the plug-in name the engine reported.
void host_module(const hostsim::plugin_module &m, std::string &name, int32_t &first_control)
{
    hostsim::host_sim sim(*hostsim::find_profile("after_effects"), m);
    ASSERT_EQ(sim.global_setup(), 0);
    EXPECT_EQ(sim.last_out().my_version, 1u);  // a custom plug-in
    name = sim.last_out().name;
    ASSERT_EQ(sim.params_setup(), 0) << sim.describe_published();
    ASSERT_GE(sim.published().size(), 2u) << sim.describe_published();
    first_control = sim.published()[1].param_type;
    sim.global_setdown();
    EXPECT_EQ(sim.handles().live, 0);
}

TEST(TemplateModule, TemplateCarriesTheMarker)
{
    const hostsim::plugin_module t = load_module(env->cfg + "/CustomAE.tmpl");
    ASSERT_NE(t.descriptor, nullptr);
    EXPECT_STREQ(t.descriptor->name, marker.c_str());
    EXPECT_EQ(t.descriptor->custom, 1);
    EXPECT_EQ(t.descriptor->n_effects, 1);
    EXPECT_FLOAT_EQ(t.descriptor->version, 2.09f);
    EXPECT_EQ(std::string(t.counted_name, 32), counted(marker));
    ASSERT_NE(t.entry, nullptr);
    ASSERT_NE(t.version, nullptr);
}

TEST(TemplateModule, InstalledCopiesPublishTheirEffectByName)
{
    const program_result r =
        run_corvid({}, env->root + "/machine.ini", env->root + "/user");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Installed custom plugin Custom_Slider\nInstalled custom plugin Custom_Tint\n");

    // The second custom effect first: taken by position it would be the slider effect.
    const hostsim::plugin_module tint = load_module(env->plugins + "/Custom_Tint.so");
    const hostsim::plugin_module slider = load_module(env->plugins + "/Custom_Slider.so");
    ASSERT_NE(tint.descriptor, nullptr);
    ASSERT_NE(slider.descriptor, nullptr);
    EXPECT_STREQ(tint.descriptor->name, "Custom_Tint");
    EXPECT_EQ(std::string(tint.counted_name, 13), "\x0b" "Custom_Tint" + std::string(1, '\0'));
    EXPECT_STREQ(slider.descriptor->name, "Custom_Slider");

    std::string name;
    int32_t control = -1;
    host_module(tint, name, control);
    EXPECT_EQ(name, "Custom_Tint");
    EXPECT_EQ(control, PARAM_COLOR);

    host_module(slider, name, control);
    EXPECT_EQ(name, "Custom_Slider");
    EXPECT_EQ(control, PARAM_SLIDER_FIXED);
}

// An unpatched template takes the custom effects by position. The engine remembers for the
// whole process which way custom plug-ins are read, so this runs in a process of its own.
TEST(TemplateModuleDeathTest, UnpatchedTemplateTakesTheFirstCustomEffect)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const hostsim::plugin_module t = load_module(env->cfg + "/CustomAE.tmpl");
            std::string name;
            int32_t control = -1;
            host_module(t, name, control);
            const bool ok = name == marker && control == PARAM_SLIDER_FIXED &&
                            !::testing::Test::HasFailure();
            std::fprintf(stderr, "name %s, control %d\n", name.c_str(), control);
            // This process made its own configuration; its environment's tear-down never runs.
            std::filesystem::remove_all(env->root);
            std::exit(ok ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "control 2");
}

} // namespace
