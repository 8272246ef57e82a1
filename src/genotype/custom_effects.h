#pragma once

// Custom effects: definition forms in the settings file, read by name or by position into the
// current Globals, and a quick list of their names and inputs for the installer and the
// host-side modules.

#include "genotype/genotype.h"
#include "runtime/export.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct Globals;

// 84 bytes; this layout crosses the exported interface.
struct custom_genotype_info {
    char name[32];
    int32_t ninputs;
    char inputs[4][12];
};
static_assert(sizeof(custom_genotype_info) == 84, "custom_genotype_info crosses the exports");
static_assert(offsetof(custom_genotype_info, ninputs) == 32, "custom_genotype_info layout");
static_assert(offsetof(custom_genotype_info, inputs) == 36, "custom_genotype_info layout");

// The definition used when a custom effect cannot be found by position.
#define NO_CUSTOM_DEFINITION "(define NoCustom dest = 0)"

Globals *read_custom_effect_by_name(const char *path, const char *name);
genotype *read_custom_effect_by_index(int n, const char *path);
genotype *read_genotype_from_string(const char *text);
const char *ordinal_suffix(int n);
// How a reading of the custom-effect list went: every definition read, the file not opened
// (missing or unreadable), the path naming something other than a regular file, or stopped at
// a definition the reader refused (the records before it are kept). `open_failure` gets why the
// file could not be opened ("not a regular file" or the system's text; "" when it was).
enum class custom_list_status { complete, not_opened, not_a_file, faulty };
int read_custom_genotype_infos(const char *path, custom_genotype_info **array, custom_list_status *status = nullptr,
                               std::string *open_failure = nullptr);
// The status of the cached list's reading (complete before the first reading), and why its file
// could not be opened ("" when it was).
custom_list_status custom_genotype_infos_status();
std::string custom_genotype_infos_open_failure();
const custom_genotype_info *get_custom_genotype_info_cached(int n);
// Teardown: frees the cached list (once).
void free_custom_genotype_cache();

// A definitions file as its parentheses nest, read with the reader's own rules ("//" comments,
// quoted strings): every definition form, "(define NAME" or "(def_effect NAME" at any depth, in
// file order with the line it begins on, and the line where the outermost form still open at the
// end of the file begins (0 when every form is closed).
struct definition_form {
    std::string name;   // cut to the reader's token size
    int line;
};
struct definition_forms {
    std::vector<definition_form> forms;
    int open_form_line = 0;
};
// Reads the open file from its start.
definition_forms scan_definition_forms(std::FILE *f);
// The same of the file at `path`; false when it cannot be opened as a regular file.
bool scan_definition_file(const char *path, definition_forms &out);

CORVID_EXPORT const custom_genotype_info *get_custom_genotype_info_n(int n);
CORVID_EXPORT int get_custom_genotype_infos(const char *path, custom_genotype_info **array);
CORVID_EXPORT int maybe_get_custom_genotype_infos();
CORVID_EXPORT void free_custom_genotype_infos();
