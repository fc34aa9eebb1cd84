// The columns of the login disk table, in declaration order: its part of the one
// column list (config/catalogue_column_list.h). No include guard.
quilm_disk_table(login)
quilm_column(e, "e", idx, no)
quilm_column(g, "g", idx, no)
quilm_column(t, "t", no, no)
quilm_column(d, "d", idx, no)
quilm_column(i, "i", no, no)
quilm_column(a, "a", no, no)
quilm_column(r, "r", no, no)
quilm_disk_table_end(login)
