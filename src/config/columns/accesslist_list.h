// The columns of the accesslist memory table, in declaration order: its part of the one
// column list (config/catalogue_column_list.h). No include guard.
quilm_memory_table(accesslist)
quilm_column(adr, "adr", no, no)
quilm_column(mask, "mask", no, no)
quilm_column(type, "type", no, no)
quilm_column(comment, "comment", no, no)
quilm_memory_table_end(accesslist)
