// The columns of the gstath disk table, in declaration order: its part of the one
// column list (config/catalogue_column_list.h). No include guard.
quilm_disk_table(gstath)
quilm_column(hour, "hour", idx, no)
quilm_column(group, "group", idx, no)
quilm_column(content, "content", no, no)
quilm_disk_table_end(gstath)
