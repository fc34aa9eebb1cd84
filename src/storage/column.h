// A column named in code: its text and its number among its table's
// declarations, both fixed at compile time, so that a misspelt column is an
// unknown identifier instead of a new, silently empty cell. The named columns
// of each catalogue table are in its header (config/columns/users.h...); a
// name that arrives at run time becomes a column through column_named
// (storage/table.h, disk_table.h).
#pragma once

struct column {
    const char* text;
    int length;
    // Place in the table's declaration order; -1 for a name the table lacks.
    // A table checks the number against its own declarations and looks the
    // text up when they differ, so a table declared in another order still
    // reads the right cell.
    int number;
};
