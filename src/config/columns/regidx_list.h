// The columns of the regidx memory table, in declaration order: its part of the one
// column list (config/catalogue_column_list.h). No include guard.
quilm_memory_table(regidx)
quilm_column(user, "user", idx, no)
quilm_column(reg, "reg", idx, no)
quilm_column(event, "event", idx, no)
quilm_memory_table_end(regidx)
