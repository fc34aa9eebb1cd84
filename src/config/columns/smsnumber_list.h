// The columns of the smsnumber memory table, in declaration order: its part of the one
// column list (config/catalogue_column_list.h). No include guard.
quilm_memory_table(smsnumber)
quilm_column(domain, "domain", idx, no)
quilm_column(name, "name", no, no)
quilm_column(number, "number", idx, no)
quilm_column(policy, "policy", no, no)
quilm_column(provider, "provider", no, no)
quilm_column(prefix, "prefix", idx, no)
quilm_column(destination, "destination", no, no)
quilm_column(source, "source", no, no)
quilm_column(global, "global", idx, no)
quilm_memory_table_end(smsnumber)
