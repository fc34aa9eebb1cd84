// The columns of the extlog disk table, in declaration order: its part of the one
// column list (config/catalogue_column_list.h). No include guard.
quilm_disk_table(extlog)
quilm_column(u, "u", idx, no)
quilm_column(d, "d", idx, no)
quilm_column(t, "t", no, no)
quilm_column(a, "a", idx, no)
quilm_column(w, "w", idx, no)
quilm_column(m, "m", idx, no)
quilm_disk_table_end(extlog)
