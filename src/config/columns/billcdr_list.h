// The columns of the billcdr disk table, in declaration order: its part of the one
// column list (config/catalogue_column_list.h). No include guard.
quilm_disk_table(billcdr)
quilm_column(d, "d", idx, no)
quilm_column(s, "s", no, no)
quilm_column(y, "y", idx, no)
quilm_column(m, "m", no, no)
quilm_column(r, "r", no, no)
quilm_column(c, "c", no, no)
quilm_column(t, "t", no, no)
quilm_column(l, "l", no, no)
quilm_disk_table_end(billcdr)
