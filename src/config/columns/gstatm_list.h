// The columns of the gstatm disk table, in declaration order: its part of the one
// column list (config/catalogue_column_list.h). No include guard.
quilm_disk_table(gstatm)
quilm_column(month, "month", idx, no)
quilm_column(group, "group", idx, no)
quilm_column(content, "content", no, no)
quilm_disk_table_end(gstatm)
