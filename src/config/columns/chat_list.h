// The columns of the chat disk table, in declaration order: its part of the one
// column list (config/catalogue_column_list.h). No include guard.
quilm_disk_table(chat)
quilm_column(r, "r", idx, no)
quilm_column(i, "i", no, no)
quilm_column(c, "c", no, no)
quilm_column(t, "t", no, no)
quilm_column(p, "p", no, no)
quilm_column(m, "m", no, no)
quilm_disk_table_end(chat)
