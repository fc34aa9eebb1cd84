// The columns of the smsopting disk table, in declaration order: its part of the one
// column list (config/catalogue_column_list.h). No include guard.
quilm_disk_table(smsopting)
quilm_column(d, "d", idx, no)
quilm_column(p, "p", idx, no)
quilm_column(n, "n", no, no)
quilm_column(r, "r", idx, no)
quilm_column(s, "s", no, no)
quilm_column(w, "w", no, no)
quilm_column(e, "e", no, no)
quilm_disk_table_end(smsopting)
