#include "nodes/light/light_libraries.h"

// No library reader is built yet: every library is empty.
int get_library_entry_names(int, const char *const **names)
{
    if (names)
        *names = nullptr;
    return 0;
}
