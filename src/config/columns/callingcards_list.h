// The columns of the callingcards memory table, in declaration order: its part of the one
// column list (config/catalogue_column_list.h). No include guard.
quilm_memory_table(callingcards)
quilm_column(display, "display", no, no)
quilm_column(block_cid, "block_cid", no, no)
quilm_column(num_id, "num_id", no, no)
quilm_column(intern, "intern", no, no)
quilm_column(callback, "callback", no, no)
quilm_column(balthres, "balthres", no, no)
quilm_column(autodial, "autodial", no, no)
quilm_memory_table_end(callingcards)
