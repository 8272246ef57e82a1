/*
 * Defines the installer's one shared run record and puts it back to its starting values.
 */
#include "installer/installer_globals.h"

installer_globals installer;

void init_installer_globals()
{
    // Assigning a fresh record empties every list and sets option_index to 0, so the next option
    // scan starts over.
    installer = installer_globals{};
}
