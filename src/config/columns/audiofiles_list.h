// The columns of the audiofiles memory table, in declaration order: its part of the one
// column list (config/catalogue_column_list.h). No include guard.
quilm_memory_table(audiofiles)
quilm_column(name, "name", no, no)
quilm_column(atype, "atype", no, no)
quilm_column(desc, "desc", no, no)
quilm_column(domain, "domain", idx, no)
quilm_memory_table_end(audiofiles)
