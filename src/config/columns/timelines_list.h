// The columns of the timelines memory table, in declaration order: its part of the one
// column list (config/catalogue_column_list.h). No include guard.
quilm_memory_table(timelines)
quilm_column(domain, "domain", idx, no)
quilm_column(purpose, "purpose", idx, no)
quilm_column(time, "time", no, no)
quilm_column(content, "content", no, no)
quilm_memory_table_end(timelines)
