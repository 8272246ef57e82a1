// Fuzzes the definition reader and the custom-effect readers with arbitrary text: forms, inputs,
// modifiers, assignments, expressions, param-info lists and widget clauses must be read within
// their bounds, refused with a message or aborted cleanly, and leave nothing allocated behind.

#include "genotype/custom_effects.h"
#include "genotype/defuns.h"
#include "genotype/definition_reader.h"
#include "genotype/effect_table.h"
#include "genotype/genotype_state.h"
#include "runtime/reader.h"
#include "genotype/widget_enable.h"
#include "host/globals.h"
#include "runtime/abort.h"
#include "runtime/messages.h"
#include "runtime/tables.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

int silent_handler(int, const char *) { return 0; }

Globals plugin;
std::string custom_path;

// Every form of the text as an effect of one plug-in, then its effect table and widgets.
void read_as_plugin(const std::string &text)
{
    init_globals_record(&plugin);
    plugin.plugin_name = "Fuzz";
    host_context.current_globals = &plugin;
    try {
        reader_source_guard guard;
        open_reading_from_string(text.c_str());
        char name[READER_TOKEN_SIZE];
        int n = 0;
        while (n < 4 && find_next_form(name)) {
            genotype *g = read_genotype(name);
            if (g)
                plugin.genotypes[n++] = g;
        }
        plugin.n_effects = int16_t(n);
        if (n > 0) {
            plugin.effect_table = put_effect_in_table(plugin.plugin_name);
            int f[4];
            get_effect_node_flags(&f[0], &f[1], &f[2], &f[3]);
            get_first_effect_from_table(plugin.effect_table);
            build_genotype_widgets(plugin.genotypes[0]);
        }
    } catch (const QuorvaneAbortException &) {
    }
    for (genotype *&g : plugin.genotypes) {
        free_genotype(g);
        g = nullptr;
    }
    free_effect_table(plugin.effect_table);
    plugin.effect_table = nullptr;
    host_context.current_globals = nullptr;
}

// The same text as a settings file with custom effects.
void read_as_custom_file(const uint8_t *data, size_t size)
{
    FILE *f = std::fopen(custom_path.c_str(), "wb");
    if (!f)
        return;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    custom_genotype_info *infos = nullptr;
    int n = get_custom_genotype_infos(custom_path.c_str(), &infos);
    std::string first = n > 0 ? infos[0].name : "";
    std::free(infos);

    init_globals_record(&plugin);
    host_context.current_globals = &plugin;
    try {
        read_custom_effect_by_index(int(size % 3), custom_path.c_str());
    } catch (const QuorvaneAbortException &) {
    }
    try {
        if (!first.empty())
            read_custom_effect_by_name(custom_path.c_str(), first.c_str());
    } catch (const QuorvaneAbortException &) {
    }
    free_genotype(plugin.genotypes[0]);
    plugin.genotypes[0] = nullptr;
    host_context.current_globals = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    setenv("QUORVANE_MACHINE_REGISTRY", "/nonexistent/registry.ini", 1);
    setenv("XDG_CONFIG_HOME", "/nonexistent", 1);
    set_message_handler(silent_handler);
    // The parameter warnings print on standard output; keep the fuzzer's output readable.
    if (!std::freopen("/dev/null", "w", stdout))
        return 0;
    ensure_tables_and_globals();
    char tmpl[] = "/tmp/fuzz_genotype_XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd >= 0)
        close(fd);
    custom_path = tmpl;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    std::string text((const char *)data, size);  // the string source ends at the first NUL
    read_as_plugin(text);
    read_as_plugin("(define F " + text);
    read_as_custom_file(data, size);
    return 0;
}
