// The columns of the blocklist memory table, in declaration order: its part of the one
// column list (config/catalogue_column_list.h). No include guard.
quilm_memory_table(blocklist)
quilm_column(type, "type", no, no)
quilm_column(remote, "remote", no, no)
quilm_column(local, "local", no, no)
quilm_column(duration, "duration", no, no)
quilm_column(attempts, "attempts", no, no)
quilm_column(stamp, "stamp", no, no)
quilm_memory_table_end(blocklist)
