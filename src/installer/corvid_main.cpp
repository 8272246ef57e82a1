// corvid: run from the command line, installs the custom effects into the plug-in folders.
#include "installer/installer_main.h"
#include "runtime/abort.h"

int main(int argc, char **argv, char **envp)
{
    // An engine abort has been reported already; end with the failure code, not a crash.
    try {
        return installer_main(argc, argv, envp);
    } catch (const QuorvaneAbortException &) {
        return 1;
    }
}
