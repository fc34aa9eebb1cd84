// The columns of the billcfg memory table, in declaration order: its part of the one
// column list (config/catalogue_column_list.h). No include guard.
quilm_memory_table(billcfg)
quilm_column(name, "name", no, no)
quilm_column(data, "data", no, no)
quilm_column(rates, "rates", no, no)
quilm_memory_table_end(billcfg)
