// The columns of the dial_plan memory table, in declaration order: its part of the one
// column list (config/catalogue_column_list.h). No include guard.
quilm_memory_table(dial_plan)
quilm_column(name, "name", no, no)
quilm_column(domain, "domain", idx, no)
quilm_column(global, "global", idx, no)
quilm_column(dnc, "dnc", no, no)
quilm_column(glob, "glob", no, no)
quilm_column(starcodes, "starcodes", no, no)
quilm_column(internal, "internal", no, no)
quilm_memory_table_end(dial_plan)
