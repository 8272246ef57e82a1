/*
 * Test fixture support: SetUp prepares the engine tables, registers nodes, makes a fresh globals
 * record current and turns on node and root-result caching; read keeps each parsed genotype for
 * TearDown to free; the name lookups scan nodes linearly.
 */
#include "test_support.h"

#include "genotype/custom_effects.h"
#include "genotype/defuns.h"
#include "genotype/genotype_state.h"
#include "host/globals.h"
#include "runtime/tables.h"
#include "host/node_families.h"

#include <cstring>

void GenotypeTest::SetUp()
{
    ensure_tables_and_globals();
    register_engine_nodes();
    init_globals_record(&gl);
    host_context.current_globals = &gl;
    genotype_state.node_caching = 1;
    genotype_state.cache_root_result = 1;
}

void GenotypeTest::TearDown()
{
    for (genotype *g : owned)
        free_genotype(g);
    host_context.current_globals = nullptr;
    register_engine_nodes();
}

genotype *GenotypeTest::read(const char *text)
{
    genotype *g = read_genotype_from_string(text);
    // A failed parse returns null and is not kept, so TearDown frees only real genotypes.
    if (g)
        owned.push_back(g);
    return g;
}

int GenotypeTest::index_of(const genotype *g, const char *name)
{
    // Unnamed nodes are skipped; with duplicate names the lowest index wins.
    for (int i = 0; i < g->node_count; i++)
        if (g->nodes[i].node_name && std::strcmp(g->nodes[i].node_name, name) == 0)
            return i;
    return -1;
}

node *GenotypeTest::node_named(genotype *g, const char *name)
{
    int i = index_of(g, name);
    return i < 0 ? nullptr : &g->nodes[i];
}
