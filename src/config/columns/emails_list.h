// The columns of the emails disk table, in declaration order: its part of the one
// column list (config/catalogue_column_list.h). No include guard.
quilm_disk_table(emails)
quilm_column(adr, "adr", idx, no)
quilm_column(body, "body", no, no)
quilm_column(retry, "retry", no, no)
quilm_column(domain, "domain", no, no)
quilm_column(to, "to", no, no)
quilm_column(addresses, "addresses", no, no)
quilm_column(header, "header", no, no)
quilm_disk_table_end(emails)
