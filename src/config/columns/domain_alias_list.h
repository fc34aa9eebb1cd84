// The columns of the domain_alias memory table, in declaration order: its part of the one
// column list (config/catalogue_column_list.h). No include guard.
quilm_memory_table(domain_alias)
quilm_column(domain, "domain", idx, no)
quilm_column(name, "name", idx, no)
quilm_memory_table_end(domain_alias)
