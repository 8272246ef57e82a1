#pragma once

// The effect table of a plug-in: its effects arranged in columns by the inputs they take, the
// distinct effect names for the effect pop-up, the distinct input names for layer controls,
// and the parameters shared between effects.

#include "genotype/genotype.h"

#include <cstdint>

struct in_data;

enum : int {
    MAX_SHARED_PARAMS = 100,
    SHARED_PARAM_NAME_SIZE = 64,
    SHARED_PARAM_MAX_HOLDERS = 52,
};

struct effect_entry {
    const char *name;       // the table's effect_names slot text; null when it could not be stored
    int32_t effect_index;   // index of the genotype in Globals
    effect_entry *next;
};

struct effect_column {
    uint32_t mask;          // bit j: input name j is one of the column's inputs
    effect_entry *effects;
    effect_column *next;
};

struct effect_table {
    const char *plugin_name;                        // not owned
    effect_column *columns;
    char *input_names[MAX_GENOTYPE_INPUTS];
    char *effect_names[MAX_EFFECTS_PER_PLUGIN];
    int32_t neffect_names;                          // -1 until counted
    int32_t ref_count;                              // records sharing the table (host interface)
    int32_t full;                                   // an effect named an input past the last slot
};

struct shared_param_record {
    char name[SHARED_PARAM_NAME_SIZE];
    param *holder;
    uint8_t holders[SHARED_PARAM_MAX_HOLDERS];
    int32_t nholders;
};

effect_table *put_effect_in_table(const char *plugin_name);
effect_column *add_effect_input_names(effect_table *t, char names[][MAX_INPUT_NAME_LEN + 1],
                                      int count);
void free_effect_table(effect_table *t);

// The table's input slot that input `p` of `g` reads: slot 0, the layer the effect is applied to,
// for its first input; for a further one the plug-in's further input of that name, compared
// ignoring case, whatever order the effects list their inputs in. -1 when the name was not stored
// (too long) or got no slot (the table's input names were full); p itself without a table.
int effect_input_slot(const effect_table *t, const genotype *g, int p);

// Four yes/no results over every function node of every effect of the current Globals:
// float buffer, warps image, filtered warp, remaps time.
void get_effect_node_flags(int *float_buffer, int *warps, int *filtered_warps, int *remaps_time);

void get_first_effect_from_table(effect_table *t);
int check_shared_param_type(param *q);
void check_shared_param_values(genotype *effect);
void collect_shared_params(param **slot, int popup_index);
void check_optional_input_variants();

void select_effect_in_table(int effect_index);
int count_input_names(effect_table *t);
int count_table_effects(effect_table *t);
// The popup index of an effect name (compared ignoring case), -1 when absent.
int effect_popup_index(const effect_table *t, const char *name);
// The effect index that popup index p stands for, -1 (after a level-8 message) when none.
int effect_index_of_popup(const effect_table *t, int popup_index);

int add_effect_column_params(in_data *in, int *param_counter);
int make_effect_popup_string(in_data *in, int *param_counter);
