// The columns of the pnp_parms memory table, in declaration order: its part of the one
// column list (config/catalogue_column_list.h). No include guard.
quilm_memory_table(pnp_parms)
quilm_column(domain, "domain", idx, no)
quilm_column(user, "user", idx, no)
quilm_column(name, "name", idx, no)
quilm_column(value, "value", no, no)
quilm_memory_table_end(pnp_parms)
