// The columns of the certificates memory table, in declaration order: its part of the one
// column list (config/catalogue_column_list.h). No include guard.
quilm_memory_table(certificates)
quilm_column(private_, "private", no, enc)
quilm_column(public_, "public", no, no)
quilm_column(csr, "csr", no, no)
quilm_column(subject, "subject", idx, no)
quilm_column(type, "type", idx, no)
quilm_column(url, "url", no, no)
quilm_memory_table_end(certificates)
