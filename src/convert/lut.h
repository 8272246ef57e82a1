#pragma once

// Lookup-table files ("lut:" text files named by the settings keys input_lut and output_lut)
// and the engine's input and output tables made from them (conv.luts).

#include <cstdint>
#include <vector>

// Largest entry count a LUT file may declare, and the largest file read: room for that many
// entries of eleven characters with their blanks and comments.
enum { LUT_MAX_ENTRIES = 1 << 20, LUT_MAX_BYTES = 32 << 20 };

// Reads a LUT file: returns the entry count n > 0 with the entries and the largest entry
// (0 when none is positive); 0 when the file cannot be opened (also when it is not a regular
// file or is larger than LUT_MAX_BYTES); -1 on a syntax error. Problems
// are reported at level 7.
int read_lut_file(const char *path, std::vector<int32_t> *entries, int32_t *largest);

// The full-scale value of a table whose largest entry is given: the smallest 2^k - 1 (k >= 1)
// not below it; 0 when the largest entry is 0 or below.
int32_t lut_full_scale(int32_t largest);

// Stores the paths from the settings and sets the given switches (null or empty: not given).
void set_lut_paths(const char *input_path, const char *output_path);

// Reads both files whose given switch is set; a file that cannot be used clears its switch.
void load_lut_files();
// Builds the input tables from the loaded input curve (factor scales the curve; 1.0 keeps it).
void make_input_lut_tables(float factor = 1.0f);
// Builds the output tables from the loaded output entries; without them the byte table holds
// round(i * 255 / 4095) and the 12-bit table the identity.
void make_output_lut_tables(float factor = 1.0f);

// The start-up flow: on the first call since the last release, loads the files, copies the
// given switches into the in-use switches and builds the tables that are in use.
void setup_lut_tables();
// Frees every table and clears the loaded and in-use switches.
void free_lut_tables();
