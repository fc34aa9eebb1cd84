// The columns of the dnsentries memory table, in declaration order: its part of the one
// column list (config/catalogue_column_list.h). No include guard.
quilm_memory_table(dnsentries)
quilm_column(type, "type", idx, no)
quilm_column(adr, "adr", idx, no)
quilm_column(value, "value", no, no)
quilm_memory_table_end(dnsentries)
