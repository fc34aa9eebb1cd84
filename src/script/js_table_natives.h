// Natives of the system object over the system's memory tables, those that
// the lookups by name serve (not the call objects and legs). A row is named by
// an object {table, id}, which tableAddRow, tableFindOID and tableSearch give.
// A system script reaches every such row. A tenant's script reads only the
// rows its tenant owns (as the table catalogue assigns rows to tenants) and
// writes only its tenant's address book; a write that would give a row to
// another owner is refused. Everything else of a tenant it changes through the
// REST resources, with their checks (domainSet, accountSet, restApi).
// Encrypted cells (passwords, keys) are kept from every script: they read as
// undefined and cannot be searched by.
#pragma once
#include "core/registry.h"

class str;

struct duk_hthread;
typedef struct duk_hthread duk_context;
typedef int duk_ret_t;

// The tenant that owns a row of the table (0: the system, or a table the
// catalogue assigns to none). Registered by the root database's naming.
extern provider<int(const str& table_name, int id)> script_table_owner;

// tableAddRow(table): a new row ({table, id}); a tenant's script gets it with
// its tenant in the row's domain column.
duk_ret_t js_table_add_row(duk_context* ctx);
// tableRemoveRow(row): true when the row was there.
duk_ret_t js_table_remove_row(duk_context* ctx);
// tableGet(row, column): the cell's text; undefined for no such row or column.
duk_ret_t js_table_get(duk_context* ctx);
// tableHas(row): whether the row is there.
duk_ret_t js_table_has(duk_context* ctx);
// tableSet(row, column, value, notify): the cell set and the row saved, its
// change announced (replication and the table's watchers) when notify is set;
// true when set.
duk_ret_t js_table_set(duk_context* ctx);
// tableFindOID(table, object id): the row of that root-database object id (24
// hex digits, or the 12 bytes); undefined when none.
duk_ret_t js_table_find_oid(duk_context* ctx);
// tableSetTemp(row, column, value): the cell set in memory only, written with
// the row's next save.
duk_ret_t js_table_set_temp(duk_context* ctx);
// tableCount(table, column, value, ...): the rows whose cells hold the values
// (every row without pairs).
duk_ret_t js_table_count(duk_context* ctx);
// tableSearch(table, column, value, ...): those rows in ascending id.
duk_ret_t js_table_search(duk_context* ctx);
