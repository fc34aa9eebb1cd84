// The columns of the wipers memory table, in declaration order: its part of the one
// column list (config/catalogue_column_list.h). No include guard.
quilm_memory_table(wipers)
quilm_column(context, "context", idx, no)
quilm_column(name, "name", idx, no)
quilm_column(info, "info", no, no)
quilm_column(domain, "domain", no, no)
quilm_memory_table_end(wipers)
