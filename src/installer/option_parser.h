#pragma once

// Single-letter option scanner for the console program. The option string lists letters, each
// followed by nothing, ":" (required argument) or "::" (optional argument); a leading '+' stops
// at the first non-option entry, a leading '-' hands non-option entries back as option 1, and
// otherwise non-option entries are moved behind the options (unless POSIXLY_CORRECT is set).
// The scan's state lives in the installer record (installer_globals.h).

// Next option letter; 1 for a non-option entry in in-order mode; '?' for an unknown letter;
// ':' for a required argument that is missing; -1 when the options are over.
int get_option(int argc, char **argv, const char *optstring);
int get_option_internal(int argc, char **argv, const char *optstring);

// True for the end of the vector (null) and for an entry that begins with '-'.
bool is_option_or_end(const char *entry);

// The block holds n_nonopts non-option entries followed by n_opts option entries; brings the
// option entries in front, each group keeping its order.
void permute_args(char **block, int n_nonopts, int n_opts);
