#pragma once

// Widget clauses of param-info lists and the genotype's widget items built from them.

#include "genotype/genotype.h"

// After the keyword "widget": 0, 1 after a syntax error, or the tokenizer's non-zero result.
int read_widget_enable(genotype *g, param *p);

// Makes one record at the head of the param's list; every text is copied. default_state: 0 off,
// 1 on, -1 not given.
widget_enable *add_widget_enable(const char *widget_name, param *p, const char *widget_type,
                                 const char *part_name, int instance, int wenable_number,
                                 int wenable_here, const char *enable_name, int default_state);

// Gathers the enables of the current effect into g's widget items; returns their number.
int build_genotype_widgets(genotype *g);

// 0 on hosts that cannot show widgets.
int host_supports_widgets();

// The base kind of a widget type name, or null when the type is unknown.
const char *widget_base_kind(const char *widget_type);
// The naming part of a base kind, or null (none, or an unknown kind).
const char *widget_kind_naming_part(const char *kind);
// True when a part name stands for the naming part (itself or one of its aliases).
bool part_matches_naming_part(const char *part, const char *naming_part);

// Frees a list of enables with their texts (a copied enable lends its texts).
void free_widget_enables(widget_enable *e);
