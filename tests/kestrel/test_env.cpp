/*
 * Gives the test program one private temporary home, made on the first call to test_home, which
 * points the user and machine registry variables into it and clears proxy and update settings from
 * the environment. A global gtest environment, registered during static initialization, creates
 * the folder before the tests and removes it afterwards.
 */
#include "kestrel/test_env.h"

#include "frontend/update_check.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

class isolated_environment : public ::testing::Environment {
public:
    void SetUp() override { test_home(); }
    void TearDown() override
    {
        std::string command = "rm -rf '" + test_home() + "'";
        if (system(command.c_str()) != 0) fprintf(stderr, "could not remove %s\n", test_home().c_str());
    }
};

const bool registered = [] {
    ::testing::AddGlobalTestEnvironment(new isolated_environment);
    return true;
}();

}  // namespace

const std::string &test_home()
{
    // The function-local static runs this setup once, so the environment changes happen only on
    // the first call.
    static const std::string home = [] {
        char pattern[] = "/tmp/kestrel-tests-XXXXXX";
        if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
        std::string dir = pattern;
        setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
        setenv("QUORVANE_MACHINE_REGISTRY", (dir + "/machine/registry.ini").c_str(), 1);
        // Loopback addresses bypass any proxy, so requests to local_server stay on this machine.
        setenv("NO_PROXY", "127.0.0.1,localhost", 1);
        for (const char *name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY",
                                 "all_proxy", "QUORVANE_UPDATE_SILENT", "QUORVANE_UPDATE_URL"})
            unsetenv(name);
        return dir;
    }();
    return home;
}

std::string user_hive_file()
{
    return test_home() + "/config/Brelmok/registry.ini";
}

void clear_user_hive()
{
    unlink(user_hive_file().c_str());
}

std::string expected_update_form()
{
    char machine_id[32], os_version[128];
    compute_machine_id(machine_id);
    get_os_version_text(os_version);
    std::string os = os_version;
    // Only the first dot is escaped, and the OS version text must contain at least one dot, or
    // replace throws.
    os.replace(os.find('.'), 1, "%2e");
    return "product=a&version=2%2e090&version%5fname=2%2e09&os=Windows&os%5fversion=" + os +
           "&machine%5fid=" + machine_id + "&processor%5farch=x86";
}
