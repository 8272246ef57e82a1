// Binding the registry's keys to the node families' functions.

#include "genotype/defuns.h"
#include "genotype/genotype_state.h"
#include "runtime/abort.h"
#include "runtime/messages.h"

#include <iterator>
#include <string_view>
#include <unordered_map>

// Each family's table is defined in its own folder; the registry knows them only by name.
extern const family_bindings builtin_bindings;
extern const family_bindings pixel_bindings;
extern const family_bindings blur_bindings;
extern const family_bindings warp_bindings;
extern const family_bindings glow_bindings;
extern const family_bindings warp_node_bindings;
extern const family_bindings light_bindings;
extern const family_bindings fft_bindings;
extern const family_bindings raster_bindings;
extern const family_bindings zap_bindings;
extern const family_bindings defocus_bindings;
extern const family_bindings flare_bindings;
extern const family_bindings film_bindings;

// The array order is the scan order for body_family, and it decides which family a duplicate-key
// message names first.
const family_bindings *const node_families[] = {
    &builtin_bindings,
    &pixel_bindings,
    &blur_bindings,
    &warp_bindings,
    &glow_bindings,
    &warp_node_bindings,
    &light_bindings,
    &fft_bindings,
    &raster_bindings,
    &zap_bindings,
    &defocus_bindings,
    &flare_bindings,
    &film_bindings,
};
const size_t node_family_count = std::size(node_families);

namespace {

// Remembers which family bound a key, only for the duplicate message.
template <class Fn>
struct bound {
    Fn fn;
    const family_bindings *family;
};

template <class Fn>
using key_map = std::unordered_map<std::string_view, bound<Fn>>;

// emplace never overwrites, so a key bound twice, within a family or across two, aborts instead of
// silently winning. The map holds string_views into the tables' own key strings.
template <class Fn>
void add_key(key_map<Fn> &map, const char *key, Fn fn, const family_bindings *family, const char *what)
{
    auto [it, fresh] = map.emplace(key, bound<Fn>{fn, family});
    if (!fresh) {
        report_message(MSG_FATAL, "bind_node_functions: %s key \"%s\" bound by %s and %s.", what, key, it->second.family->family,
                       family->family);
        raise_abort(ABORT_USAGE);
    }
}

// A null key yields null, not the placeholder; a key no table binds yields the placeholder.
template <class Fn>
Fn lookup(const key_map<Fn> &map, const char *key, Fn placeholder)
{
    if (!key) return nullptr;
    auto it = map.find(key);
    return it == map.end() ? placeholder : it->second.fn;
}

}  // namespace

// This works only on entries already registered, since it walks fun_count. It replaces every
// combo_funs, needed_rect_fun and pass_arg_fun that register_node_decl set, so running it again
// gives the same result.
void bind_node_functions()
{
    key_map<node_line_fun> bodies;
    key_map<needed_rect_hook> needed_rects;
    key_map<pass_arg_hook> pass_args;
    for (size_t i = 0; i < node_family_count; i++) {
        const family_bindings *fam = node_families[i];
        for (size_t k = 0; k < fam->body_count; k++)
            add_key(bodies, fam->bodies[k].key, fam->bodies[k].body, fam, "body");
        for (size_t k = 0; k < fam->needed_rect_count; k++)
            add_key(needed_rects, fam->needed_rects[k].key, fam->needed_rects[k].hook, fam, "needed-rect");
        for (size_t k = 0; k < fam->pass_arg_count; k++)
            add_key(pass_args, fam->pass_args[k].key, fam->pass_args[k].hook, fam, "pass-arg");
    }

    node_registry &r = genotype_state.registry;
    for (int i = 0; i < r.fun_count; i++) {
        fun_info &f = r.fun_info_table[i];
        for (int k = 0; k < f.combo_count; k++)
            f.combo_funs[k] = lookup(bodies, f.combo_keys[k], &missing_node_body);
        f.needed_rect_fun = lookup(needed_rects, f.needed_rect_key, &missing_needed_rect);
        f.pass_arg_fun = lookup(pass_args, f.pass_arg_key, &missing_pass_arg);
    }
}

// Returns the first family in node_families order whose body table holds the key; the comparison
// is by string content.
const family_bindings *body_family(const char *key)
{
    if (!key) return nullptr;
    const std::string_view k(key);
    for (size_t i = 0; i < node_family_count; i++) {
        const family_bindings *fam = node_families[i];
        for (size_t j = 0; j < fam->body_count; j++)
            if (k == fam->bodies[j].key) return fam;
    }
    return nullptr;
}
