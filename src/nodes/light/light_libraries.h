#pragma once

// The names of the entries of the light family's libraries, for the parameter pop-ups.

enum library_kind {
    LIBRARY_LENS_FLARES = 0,
    LIBRARY_GLARES = 1,
    LIBRARY_PRINT_FILMS = 2,
    LIBRARY_NEGATIVE_FILMS = 3,
};

// The number of entry names of the library, with its cached null-terminated name array in
// *names (null when there are none); the library is loaded on first use.
int get_library_entry_names(int kind, const char *const **names);
