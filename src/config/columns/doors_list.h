// The columns of the doors memory table, in declaration order: its part of the one
// column list (config/catalogue_column_list.h). No include guard.
quilm_memory_table(doors)
quilm_column(display, "display", no, no)
quilm_column(destination, "destination", no, no)
quilm_column(open, "open", no, no)
quilm_column(flag, "flag", no, no)
quilm_memory_table_end(doors)
