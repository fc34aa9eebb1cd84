// The columns of the admins memory table, in declaration order: its part of the one
// column list (config/catalogue_column_list.h). No include guard.
quilm_memory_table(admins)
quilm_column(name, "name", idx, no)
quilm_column(display, "display", no, no)
quilm_column(domain, "domain", idx, no)
quilm_column(password, "password", no, enc)
quilm_column(email, "email", no, no)
quilm_column(phone, "phone", no, no)
quilm_column(api, "api", no, no)
quilm_column(type, "type", no, no)
quilm_column(adr, "adr", no, no)
quilm_memory_table_end(admins)
