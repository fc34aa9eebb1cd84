// system.MySQLQuery: a script's SQL query on a MariaDB server through the
// MariaDB client; the answer calls the query's callback with the error code
// (0 on success), the columns ({name, table, type}) and the rows (arrays of
// texts, null for SQL NULL).
#pragma once

struct duk_hthread;
typedef struct duk_hthread duk_context;
typedef int duk_ret_t;

duk_ret_t js_mysql_query(duk_context* ctx);
// Queries of all contexts waiting for their answer (statistics).
int js_mysql_pending();
