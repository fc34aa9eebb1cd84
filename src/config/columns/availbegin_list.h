// The columns of the availbegin memory table, in declaration order: its part of the one
// column list (config/catalogue_column_list.h). No include guard.
quilm_memory_table(availbegin)
quilm_column(domain, "domain", idx, no)
quilm_column(user, "user", idx, no)
quilm_column(group, "group", idx, no)
quilm_column(begin, "begin", no, no)
quilm_column(activity, "activity", idx, no)
quilm_memory_table_end(availbegin)
