#pragma once

// The definition reader's inner routines: assignments, expressions, calls, vectors, modifiers.
// Each returns 0 for success, 1 when it met the closing parenthesis instead of its construct,
// and -1 after it reported the error itself.

#include "genotype/genotype.h"

int read_genotype_assignment(genotype *g);
int goto_def(const char *name, genotype *g);
int read_expression_node(genotype *g, int i);
int read_function_call_node(genotype *g, int i);
int read_vector_literal(genotype *g, int i);
int read_genotype_modifiers(genotype *g);

// 1 when the array was reallocated. Fails (-1, after a level-8 message) when the array would pass
// MAX_GENOTYPE_NODES.
int grow_genotype_nodes(genotype *g, int extra);

// Skips to the next form that opens with "(" and "def_effect" or "define"; true with its name
// token (READER_TOKEN_SIZE bytes).
bool find_next_form(char *name);

// A definition number: true and the value when the token starts with one.
bool parse_definition_number(const char *token, double *value);
// The fixed-point constant of a number (x 4096, rounded half away from zero).
int32_t fixed_from_number(double v);
// True when the token would read as a number (refused as an assignment target).
bool looks_like_number(const char *token);
// True for the six delimiter characters.
bool is_delimiter_token(const char *token);
// A decimal integer at the start of the token, one sign allowed: true with its value (and, when
// asked, whether the sign was a '+'). Digits past nine keep the value out of every range.
bool parse_leading_integer(const char *token, long *value, bool *plus = nullptr);

// A copy of the text with the engine's checked allocation; null for null.
char *copy_text(const char *s);
