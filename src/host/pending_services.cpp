// Services of subsystems that may not be linked into a given program yet. Each definition here
// is weak: the owning subsystem's own definition replaces it wherever that is linked in.
#include <cstdlib>

#include "host/lifecycle.h"
#include "host/params_setup.h"

__attribute__((weak)) WidgetList *build_widget_list(genotype *, WidgetList *previous)
{
    return previous;
}

__attribute__((weak)) void free_widget_list(WidgetList *) {}
