/*
 * Runs a script's SQL query on a MariaDB connection shared by queries with the same address,
 * database, user and password, and passes the result to the script's callback as plain arrays and
 * objects. The request number ties together the entry in pending(), the callback in the stash
 * object "mysql" and the answer from the client. While a query waits, its entry holds one use of
 * the heap's context and a charge on its owner's memory budget; query_answered gives back both.
 */
#include "script/js_mysql_natives.h"
#include "clients/mariadb_client.h"
#include "core/format.h"
#include "core/str.h"
#include "net/ip_port.h"
#include "script/call_contexts.h"
#include "script/js_engine.h"
#include "script/script_memory.h"
#include "script/script_tenant_scope.h"
#include "util/address.h"
#include <duktape.h>
#include <map>

namespace {

// Each waiting query holds a use of its context, released by its answer,
// and its text from its owner's budget beside the heap.
struct waiting {
    duk_context* ctx = nullptr;
    int owner = 0;
    // Kept as charged, since query_answered must give back the same amount and can't tell later
    // whether the connection was new.
    int64_t bytes = 0;
};

std::map<int32_t, waiting>& pending() {
    static std::map<int32_t, waiting> m;
    return m;
}

// A query's entry and its copy in the connection's queue, besides its text;
// a new connection's own buffers and credentials.
constexpr int64_t query_entry_bytes = 1024;
constexpr int64_t connection_bytes = 16384;
int32_t request_counter = 0;

// Points into the arguments of query_answered, so it is valid only during that call, which runs
// answer_body to its end.
struct answer {
    int32_t request;
    int32_t error;
    const std::vector<mariadb_column>* columns;
    const std::list<mariadb_row>* rows;
};

// Leaves three arguments on the stack for the callback: error, columns, rows. Values reach the
// script as text whatever the column's type, so a row of 7 and NULL becomes ["7", null].
void answer_body(duk_context* ctx, void* udata) {
    const answer& a = *static_cast<const answer*>(udata);
    duk_push_global_stash(ctx);
    duk_get_prop_string(ctx, -1, "mysql");
    if (!duk_is_object(ctx, -1)) return;
    duk_get_prop_index(ctx, -1, duk_uarridx_t(a.request));
    // The callback leaves the stash before it runs and stays reachable on the value stack, so it
    // is called once at most.
    duk_del_prop_index(ctx, -2, duk_uarridx_t(a.request));
    if (!duk_is_function(ctx, -1)) return;
    duk_push_int(ctx, a.error);
    duk_push_array(ctx);
    duk_uarridx_t i = 0;
    for (const mariadb_column& c : *a.columns) {
        duk_push_object(ctx);
        js_set_prop_str(ctx, -1, "name", c.name);
        js_set_prop_str(ctx, -1, "table", c.table);
        js_set_prop_int(ctx, -1, "type", c.type);
        duk_put_prop_index(ctx, -2, i++);
    }
    duk_push_array(ctx);
    i = 0;
    for (const mariadb_row& row : *a.rows) {
        duk_push_array(ctx);
        duk_uarridx_t k = 0;
        for (const mariadb_value& v : row) {
            if (v.null) duk_push_null(ctx);
            else js_push_str(ctx, v.text);
            duk_put_prop_index(ctx, -2, k++);
        }
        duk_put_prop_index(ctx, -2, i++);
    }
    if (duk_pcall(ctx, 3) != DUK_EXEC_SUCCESS) js_log_script_error(ctx, str("MySQL callback"));
}

void query_answered(const str&, int32_t request, int32_t error, const std::vector<mariadb_column>& columns,
                    const std::list<mariadb_row>& rows) {
    auto it = pending().find(request);
    if (it == pending().end()) return;
    duk_context* ctx = it->second.ctx;
    // The charge goes back and the entry is erased before the callback runs, so a callback that
    // sends the next query doesn't still pay for this one.
    script_memory_give(it->second.owner, it->second.bytes);
    pending().erase(it);
    if (js_context_live(ctx)) {
        answer a{request, error, &columns, &rows};
        js_call_script_outcome(ctx, js_protected_run(ctx, answer_body, &a), str("MySQL callback"));
    }
    // Done last, because the context must outlast its callback, and also when the context was no
    // longer live.
    js_context_unref(ctx, "MySQL");
}

}  // namespace

duk_ret_t js_mysql_query(duk_context* ctx) {
    if (!duk_is_object(ctx, 0)) return 0;
    // A coroutine's query is its heap's, which gets the answer. A finalizer
    // running while its heap is destroyed waits for nothing.
    duk_context* heap = js_heap_context(ctx);
    if (!heap) return 0;
    str address = js_get_prop_str(ctx, 0, "address");
    // The database client takes addresses only, no names.
    script_require_outside(ctx, "MySQLQuery", ip_adr_from_text(hostport_host(address)));
    str database = js_get_prop_str(ctx, 0, "database");
    str user = js_get_prop_str(ctx, 0, "username");
    str password = js_get_prop_str(ctx, 0, "password");
    str text = js_get_prop_str(ctx, 0, "query");
    str key = format_text("%s %s %s %s", {format_arg_str(address), format_arg_str(database), format_arg_str(user),
                                          format_arg_str(password)});
    // Read before mariadb_connection_for is called; it decides both the charge and whether the
    // connection still has to be set up below.
    bool created = !mariadb_connections().count(key);
    // A new connection's buffers count with its first query while that waits.
    int64_t bytes = query_entry_bytes + text.length() + (created ? connection_bytes + key.length() : 0);
    script_memory_hold waits(ctx, "MySQLQuery", bytes);
    int32_t request = ++request_counter;
    duk_push_global_stash(ctx);
    duk_get_prop_string(ctx, -1, "mysql");
    if (duk_is_object(ctx, -1)) {
        duk_get_prop_string(ctx, 0, "callback");
        duk_put_prop_index(ctx, -2, duk_uarridx_t(request));
    }
    duk_pop_2(ctx);
    mariadb_connection& c = mariadb_connection_for(key);
    pending()[request] = waiting{heap, waits.owner_of_bytes(), bytes};
    // From here the entry answers for the bytes, and query_answered gives them back.
    waits.keep();
    js_context_ref(heap, "MySQL");
    js_coroutine_call call(ctx);
    if (created) {
        c.set_user(user);
        c.set_password(password);
        c.set_database(database);
        // The first query is handed over before connect, so it is already waiting when the
        // connection comes up. User, password and database are set before both.
        c.query(str(), text, request, query_answered);
        c.connect(address);
    } else {
        c.query(str(), text, request, query_answered);
    }
    return 0;
}

int js_mysql_pending() { return int(pending().size()); }
