// The columns of the orbits memory table, in declaration order: its part of the one
// column list (config/catalogue_column_list.h). No include guard.
quilm_memory_table(orbits)
quilm_column(name, "name", no, no)
quilm_column(moh, "moh", no, no)
quilm_column(reminder, "reminder", no, no)
quilm_column(destination, "destination", no, no)
quilm_column(msg, "msg", no, no)
quilm_column(groups, "groups", no, no)
quilm_memory_table_end(orbits)
