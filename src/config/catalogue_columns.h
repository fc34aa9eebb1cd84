// The column declarations of the table catalogue as plain data: for every
// table, in load order, its columns with their indexed and encrypted flags.
// The loader declares them; the name checks for outside input consult them.
#pragma once

constexpr int catalogue_table_count = 81;

struct column_decl {
    const char* name;
    bool indexed;
    bool encrypted;   // memory tables only
};

struct table_columns {
    const char* table_name;
    const column_decl* columns;
    int count;
};

// Index i is the i-th table of the load order.
extern const table_columns catalogue_columns[catalogue_table_count];
