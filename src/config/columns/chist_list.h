// The columns of the chist disk table, in declaration order: its part of the one
// column list (config/catalogue_column_list.h). No include guard.
quilm_disk_table(chist)
quilm_column(n, "n", idx, no)
quilm_column(m, "m", no, no)
quilm_column(e, "e", idx, no)
quilm_column(u, "u", idx, no)
quilm_column(l, "l", idx, no)
quilm_column(d, "d", idx, no)
quilm_column(r, "r", idx, no)
quilm_column(s, "s", no, no)
quilm_disk_table_end(chist)
