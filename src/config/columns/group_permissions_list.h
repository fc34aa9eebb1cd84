// The columns of the group_permissions memory table, in declaration order: its part of the one
// column list (config/catalogue_column_list.h). No include guard.
quilm_memory_table(group_permissions)
quilm_column(ref, "ref", idx, no)
quilm_column(name, "name", idx, no)
quilm_column(scope, "scope", no, no)
quilm_memory_table_end(group_permissions)
