// The exported node listing: every registered node's family, signature and count table, made
// once from the registry (filled here when no host has started the engine yet).

#include <mutex>
#include <string>
#include <vector>

#include "genotype/defuns.h"
#include "genotype/node_signature.h"
#include "host/commands.h"
#include "host/node_families.h"
#include "host/node_listing.h"

namespace {

struct listing {
    std::vector<std::string> texts;   // name, family, signature, counts per node
    std::vector<node_listing_entry> entries;
};

const char *family_of(const char *name)
{
    for (size_t f = 0; f < node_family_count(); f++) {
        const node_family *fam = node_family_at(f);
        for (const node_run &r : fam->runs)
            for (const node_decl &d : *r.decls)
                if (std::string(d.name) == name)
                    return fam->name;
    }
    return "";
}

const listing &node_listing()
{
    static listing l;
    static std::once_flag once;
    std::call_once(once, [] {
        struct engine_lock {
            engine_lock() { lock_engine_mutex(); }
            ~engine_lock() { unlock_engine_mutex(); }
        } lock;
        if (registered_fun_count() == 0)
            register_engine_nodes();
        const int count = registered_fun_count();
        l.texts.reserve(size_t(count) * 4);
        for (int i = 0; i < count; i++) {
            const fun_info &fun = *fun_info_at(i);
            l.texts.push_back(fun.name);
            l.texts.push_back(family_of(fun.name));
            l.texts.push_back(node_signature(fun));
            l.texts.push_back(node_count_table(fun));
        }
        // The texts are in place and no longer move: point the records at them.
        for (size_t i = 0; i + 3 < l.texts.size(); i += 4)
            l.entries.push_back({l.texts[i].c_str(), l.texts[i + 1].c_str(), l.texts[i + 2].c_str(),
                                 l.texts[i + 3].c_str()});
    });
    return l;
}

}  // namespace

CORVID_EXPORT const node_listing_entry *get_node_listing_n(int n)
{
    const listing &l = node_listing();
    if (n < 0 || size_t(n) >= l.entries.size())
        return nullptr;
    return &l.entries[size_t(n)];
}
