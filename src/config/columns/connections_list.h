// The columns of the connections memory table, in declaration order: its part of the one
// column list (config/catalogue_column_list.h). No include guard.
quilm_memory_table(connections)
quilm_column(remote, "remote", idx, no)
quilm_column(local, "local", idx, no)
quilm_column(count, "count", no, no)
quilm_column(time, "time", idx, no)
quilm_memory_table_end(connections)
