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

__attribute__((weak)) void get_temp_image_array_i(genotype *, int, int) {}

__attribute__((weak)) int get_library_entry_names(int, const char *const **names)
{
    if (names)
        *names = nullptr;
    return 0;
}

// Genotype-engine services, until its definitions are linked in.
#include "genotype/custom_effects.h"
#include "genotype/defuns.h"
#include "genotype/effect_table.h"
#include "genotype/genotype.h"
#include "genotype/node_tree.h"
#include "genotype/params.h"
#include "genotype/widget_enable.h"

__attribute__((weak)) void free_effect_table(effect_table *t) { std::free(t); }
__attribute__((weak)) void free_genotype(genotype *) {}
__attribute__((weak)) const char *widget_base_kind(const char *) { return nullptr; }
__attribute__((weak)) void init_param_record(param *) {}
__attribute__((weak)) Globals *read_custom_effect_by_name(const char *, const char *) { return nullptr; }
__attribute__((weak)) genotype *read_custom_effect_by_index(int, const char *) { return nullptr; }
__attribute__((weak)) void load_effects_from_strings() {}
__attribute__((weak)) effect_table *put_effect_in_table(const char *) { return nullptr; }
__attribute__((weak)) void get_effect_node_flags(int *, int *, int *, int *) {}
__attribute__((weak)) void get_first_effect_from_table(effect_table *) {}
__attribute__((weak)) void select_effect_in_table(int) {}
__attribute__((weak)) int host_supports_widgets() { return 0; }
__attribute__((weak)) int build_genotype_widgets(genotype *) { return 0; }
__attribute__((weak)) int count_input_names(effect_table *) { return 0; }
__attribute__((weak)) int add_effect_column_params(in_data *, int *) { return 0; }
__attribute__((weak)) int count_table_effects(effect_table *) { return 0; }
__attribute__((weak)) int make_effect_popup_string(in_data *, int *) { return 0; }
__attribute__((weak)) void param_value_to_node_value(param *) {}
__attribute__((weak)) void assign_genotype_image_slots(genotype *) {}
