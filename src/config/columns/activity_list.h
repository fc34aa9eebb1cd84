// The columns of the activity memory table, in declaration order: its part of the one
// column list (config/catalogue_column_list.h). No include guard.
quilm_memory_table(activity)
quilm_column(d, "d", idx, no)
quilm_column(u, "u", idx, no)
quilm_column(t, "t", idx, no)
quilm_column(a, "a", no, no)
quilm_column(n, "n", idx, no)
quilm_column(c, "c", no, no)
quilm_column(j, "j", no, no)
quilm_memory_table_end(activity)
