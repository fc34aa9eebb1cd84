// The columns of the webpages memory table, in declaration order: its part of the one
// column list (config/catalogue_column_list.h). No include guard.
quilm_memory_table(webpages)
quilm_column(name, "name", idx, no)
quilm_column(domain, "domain", idx, no)
quilm_column(user, "user", idx, no)
quilm_column(content, "content", no, no)
quilm_column(original, "original", no, no)
quilm_column(comment, "comment", no, no)
quilm_column(timestamp, "timestamp", no, no)
quilm_memory_table_end(webpages)
