#pragma once

// The part alias tables and primary part lists of the widget kinds.

struct kind_part_tables {
    const char *kind;
    const char *const *aliases;     // groups ending in null, the table in part_table_end
    const char *const *primaries;   // null-ended
};

// The tables of a base kind, or null.
const kind_part_tables *part_tables_of(const char *kind);
