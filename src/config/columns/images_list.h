// The columns of the images memory table, in declaration order: its part of the one
// column list (config/catalogue_column_list.h). No include guard.
quilm_memory_table(images)
quilm_column(domain, "domain", idx, no)
quilm_column(user, "user", idx, no)
quilm_column(category, "category", no, no)
quilm_column(content, "content", no, no)
quilm_column(mime, "mime", no, no)
quilm_column(resolution, "resolution", no, no)
quilm_column(modified, "modified", no, no)
quilm_column(version, "version", no, no)
quilm_memory_table_end(images)
