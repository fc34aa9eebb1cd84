// The columns of the user_alias memory table, in declaration order: its part of the one
// column list (config/catalogue_column_list.h). No include guard.
quilm_memory_table(user_alias)
quilm_column(user, "user", idx, no)
quilm_column(domain, "domain", idx, no)
quilm_column(name, "name", idx, no)
quilm_column(display, "display", no, no)
quilm_column(text, "text", no, no)
quilm_column(wav, "wav", no, no)
quilm_column(comment, "comment", no, no)
quilm_column(type, "type", idx, no)
quilm_column(trunk, "trunk", idx, no)
quilm_column(areas, "areas", no, no)
quilm_memory_table_end(user_alias)
