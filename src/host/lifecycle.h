#pragma once

// Release of a Globals record's contents, genotype clones for instances, and the services of
// other subsystems that the set-up commands call.

#include "genotype/host_services.h"
#include "genotype/render_images.h"
#include "host/globals.h"

// Steps of the release (1 genotypes, 2 temporary-image sets, 3 effect table reference,
// 4 owned definition texts, 5 widget list, 6 the record itself), run from `first` to `last`.
void release_globals_contents(Globals *g, int first, int last);

// A copy of the genotype for one effect instance: owns its records, shares its texts.
genotype *clone_genotype_for_sequence(const genotype *g);

// 1 when the host says it is a render engine, 0 when not or it cannot say, -1 when unavailable.
int query_render_engine(in_data *in);

// The effect table's count of records sharing it.
void retain_effect_table(struct effect_table *t);
// Drops one reference; frees the table with the last one.
void release_effect_table(struct effect_table *t);

// Widget lists of instances (the widget framework).
WidgetList *build_widget_list(genotype *g, WidgetList *previous);
void free_widget_list(WidgetList *list);

// The start of the weekly update check and the periodic hook that calls it.
void maybe_start_update_check();
void periodic_check();

// The genotype's cached output element count after a selection that found no combination for
// some node (also the value that forces the next update to redo everything): such a genotype is
// not rendered.
enum : int { COMBOS_INVALID = 0xff };
void update_node_combos(genotype *g, int with_temp_images);
node *select_node_combos(genotype *g);

// Keeps the engine's module loaded for the life of the process (once).
void keep_engine_module_loaded();
