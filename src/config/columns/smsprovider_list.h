// The columns of the smsprovider memory table, in declaration order: its part of the one
// column list (config/catalogue_column_list.h). No include guard.
quilm_memory_table(smsprovider)
quilm_column(domain, "domain", idx, no)
quilm_column(name, "name", no, no)
quilm_column(provider, "provider", no, no)
quilm_column(username, "username", no, no)
quilm_column(password, "password", no, enc)
quilm_column(aadr, "aadr", no, no)
quilm_memory_table_end(smsprovider)
