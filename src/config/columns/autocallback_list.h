// The columns of the autocallback memory table, in declaration order: its part of the one
// column list (config/catalogue_column_list.h). No include guard.
quilm_memory_table(autocallback)
quilm_column(fuser, "fuser", no, no)
quilm_column(tuser, "tuser", no, no)
quilm_column(number, "number", no, no)
quilm_column(ts, "ts", no, no)
quilm_column(active, "active", no, no)
quilm_memory_table_end(autocallback)
