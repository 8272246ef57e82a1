// corvid: run from the command line, installs the custom effects into the plug-in folders.
#include "installer/installer_globals.h"
#include "installer/installer_main.h"
#include "runtime/abort.h"
#include "runtime/config_dir.h"
#include "platform/standard_descriptors.h"

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace {

// A corvid of the build tree takes the build's copy of the configuration directory, as the
// build's qhost does, unless the registry names one, and the build's plug-in folder when
// install_dirs.txt is missing; the plug-ins it installs load the build's engine. An installed
// copy keeps the folders of its install.
void use_the_builds_directory()
{
#if defined(CORVID_BUILD_PROGRAM_DIR) && defined(CORVID_BUILD_CONFIG_DIR) && defined(CORVID_BUILD_PLUGIN_DIR) && \
    defined(CORVID_BUILD_ENGINE)
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path self = fs::canonical("/proc/self/exe", ec);
    if (ec)
        return;
    const fs::path built = fs::canonical(CORVID_BUILD_PROGRAM_DIR, ec);
    if (ec || self.parent_path() != built)
        return;
    installer.build_plugin_dir = CORVID_BUILD_PLUGIN_DIR;
    installer.home_engine = CORVID_BUILD_ENGINE;
    installer.home_config_dir = CORVID_BUILD_CONFIG_DIR;
    // Also where its settings are missing, which is then said: the directory fixed at configure
    // time would be another install's, while the plug-ins made here load the build's engine.
    use_build_config_dir(CORVID_BUILD_CONFIG_DIR);
#endif
}

}  // namespace

int main(int argc, char **argv, char **envp)
{
    // Started with a standard descriptor closed, the first file corvid opens (a plug-in's
    // temporary) would take its number and receive the lines meant for the terminal.
    if (!open_closed_standard_descriptors()) {
        std::perror("corvid: can't open /dev/null in place of a closed standard descriptor");
        return 1;
    }
    // A file-size limit then fails the write that passes it, which is reported and its temporary
    // removed, rather than killing corvid with the temporary left behind.
    std::signal(SIGXFSZ, SIG_IGN);
    // An engine abort has been reported already; end with the failure code, not a crash.
    try {
        use_the_builds_directory();
        return installer_main(argc, argv, envp);
    } catch (const QuorvaneAbortException &) {
        return 1;
    }
}
