// The columns of the dial_plan_entry memory table, in declaration order: its part of the one
// column list (config/catalogue_column_list.h). No include guard.
quilm_memory_table(dial_plan_entry)
quilm_column(id, "id", idx, no)
quilm_column(preference, "preference", no, no)
quilm_column(trunk, "trunk", no, no)
quilm_column(pattern, "pattern", no, no)
quilm_column(replacement, "replacement", no, no)
quilm_column(cmc, "cmc", no, no)
quilm_column(sf, "sf", no, no)
quilm_column(dis, "dis", no, no)
quilm_memory_table_end(dial_plan_entry)
