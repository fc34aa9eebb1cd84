// The columns of the groups memory table, in declaration order: its part of the one
// column list (config/catalogue_column_list.h). No include guard.
quilm_memory_table(groups)
quilm_column(name, "name", no, no)
quilm_column(domain, "domain", idx, no)
quilm_column(flag, "flag", no, no)
quilm_column(owner, "owner", idx, no)
quilm_column(data, "data", no, no)
quilm_column(members, "members", no, no)
quilm_memory_table_end(groups)
