// The columns of the weblogin disk table, in declaration order: its part of the one
// column list (config/catalogue_column_list.h). No include guard.
quilm_disk_table(weblogin)
quilm_column(account, "account", idx, no)
quilm_column(domain, "domain", idx, no)
quilm_column(url, "url", no, no)
quilm_column(address, "address", no, no)
quilm_column(stamp, "stamp", no, no)
quilm_column(failures, "failures", no, no)
quilm_column(success, "success", no, no)
quilm_column(ua, "ua", no, no)
quilm_disk_table_end(weblogin)
