// The columns of the btmpl memory table, in declaration order: its part of the one
// column list (config/catalogue_column_list.h). No include guard.
quilm_memory_table(btmpl)
quilm_column(name, "name", no, no)
quilm_column(domain, "domain", idx, no)
quilm_column(buttons, "buttons", no, no)
quilm_column(models, "models", no, no)
quilm_column(defaults, "defaults", no, no)
quilm_memory_table_end(btmpl)
