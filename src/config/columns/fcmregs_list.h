// The columns of the fcmregs memory table, in declaration order: its part of the one
// column list (config/catalogue_column_list.h). No include guard.
quilm_memory_table(fcmregs)
quilm_column(token, "token", idx, no)
quilm_column(ref, "ref", no, no)
quilm_column(device, "device", idx, no)
quilm_column(ts, "ts", no, no)
quilm_column(domain, "domain", idx, no)
quilm_column(user, "user", idx, no)
quilm_column(ua, "ua", no, no)
quilm_memory_table_end(fcmregs)
