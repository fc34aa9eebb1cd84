// The columns of the cells memory table, in declaration order: its part of the one
// column list (config/catalogue_column_list.h). No include guard.
quilm_memory_table(cells)
quilm_column(number, "number", idx, no)
quilm_column(user, "user", idx, no)
quilm_column(out, "out", no, no)
quilm_memory_table_end(cells)
