/*
 * Turns a script's object into a BSON insert command by way of JSON text, and hands the reply back
 * to the script's callback. An insert with a callback gets a request number that is the key in
 * pending(), the key in the stash object "mongodb" and the context string of the command, so
 * insert_answered can find the callback again. Such an entry also holds one use of the heap's
 * context, which insert_answered gives back; an insert without a callback keeps nothing. A second
 * native looks up a database name, with a check for tenants' scripts.
 */
#include "script/js_mongo_natives.h"
#include "clients/bson.h"
#include "clients/mongodb_client.h"
#include "core/format.h"
#include "core/str.h"
#include "config/lookup.h"
#include "script/js_engine.h"
#include "script/script_tenant_scope.h"
#include "util/json.h"
#include <cmath>
#include <duktape.h>
#include <map>

provider<str(const str& tenant_name)> script_database_name("script_database_name", provider_need::required);

namespace {

// Each waiting insert holds a use of its context, released by its reply.
std::map<int, duk_context*>& pending() {
    static std::map<int, duk_context*> m;
    return m;
}
// Counts over the inserts of all contexts, since pending() is one map for all of them; the first
// request is 1.
int request_counter = 0;

str element(const str& name, const json_value& v, int depth);

// Gives the bare elements of an object or array, without the length and end byte of a document,
// which the caller adds. It calls element() for each member, and element() calls back here for
// nested values. A value of another type gives an empty run.
str run_of(const json_value& v, int depth) {
    str run;
    if (v.type() == json_type_object) {
        for (const auto& [name, member] : v.object_members()) run += element(name, member, depth + 1);
    } else if (v.type() == json_type_array) {
        int i = 0;
        // BSON stores an array as a document whose names are the decimal positions, so ["x", "y"]
        // becomes the elements "0" and "1".
        for (const json_value& item : v.array_items()) run += element(format_text("%d", {format_arg_int(i++)}), item, depth + 1);
    }
    return run;
}

// Whole numbers that fit are int32 values, others doubles.
str element(const str& name, const json_value& v, int depth) {
    switch (v.type()) {
    case json_type_string: return bson_string(name, v.text_value());
    case json_type_bool: return bson_bool(name, v.bool_value());
    case json_type_number: {
        double d = v.number_value();
        // The range is tested on the double, before the cast, because casting a double outside
        // int32 is undefined. So 3 becomes an int32, while 2.5 and 2147483648 stay doubles.
        if (std::floor(d) == d && d >= -2147483648.0 && d <= 2147483647.0) return bson_int32(name, int32_t(d));
        return bson_double(name, d);
    }
    case json_type_object:
    case json_type_array:
        // Deeper documents than a reply could render are cut off.
        if (depth > 100) return bson_null(name);
        return bson_subdocument(name, run_of(v, depth), v.type() == json_type_array);
    default: return bson_null(name);
    }
}

struct reply_args {
    int request;
    const str* text;
};

// Takes the callback out of the stash before calling it, so each callback runs at most once and
// its function can be collected afterwards. An error it throws is caught by duk_pcall and logged
// here.
void reply_body(duk_context* ctx, void* udata) {
    const reply_args& a = *static_cast<const reply_args*>(udata);
    duk_push_global_stash(ctx);
    duk_get_prop_string(ctx, -1, "mongodb");
    if (!duk_is_object(ctx, -1)) return;
    duk_get_prop_index(ctx, -1, duk_uarridx_t(a.request));
    duk_del_prop_index(ctx, -2, duk_uarridx_t(a.request));
    if (!duk_is_function(ctx, -1)) return;
    js_push_str(ctx, *a.text);
    if (duk_pcall(ctx, 1) != DUK_EXEC_SUCCESS) js_log_script_error(ctx, str("MongoDB callback"));
}

void insert_answered(const str& context, const str& document) {
    int request = context.to_int();
    auto it = pending().find(request);
    if (it == pending().end()) return;
    duk_context* ctx = it->second;
    // The entry goes before the script runs, so a second reply with this number would find nothing
    // and could not release the context twice.
    pending().erase(it);
    if (js_context_live(ctx)) {
        str text = bson_to_json(document, true);
        reply_args a{request, &text};
        js_protected(ctx, reply_body, &a);
    }
    // Releases the use taken in js_mongo_insert, also when the context was no longer live and no
    // callback ran.
    js_context_unref(ctx, "MongoDB");
}

}  // namespace

duk_ret_t js_mongo_insert(duk_context* ctx) {
    // The system's own database, whose collections every tenant's records share.
    script_require_system(ctx, "mongoInsert");
    // A coroutine's insert is its heap's, which gets the reply. A finalizer
    // running while its heap is destroyed waits for nothing.
    duk_context* heap = js_heap_context(ctx);
    if (!heap) return 0;
    auto it = mongodb_clients().find(str("@"));
    if (it == mongodb_clients().end() || !duk_is_object(ctx, 1)) {
        duk_push_false(ctx);
        return 1;
    }
    str collection = js_get_str(ctx, 0);
    // duk_json_encode replaces the value it encodes, so it works on a copy and argument 1 stays an
    // object. Its JSON rules decide what is stored: members that are undefined or functions are
    // left out, and a Date becomes text.
    duk_dup(ctx, 1);
    str text = str(duk_json_encode(ctx, -1));
    duk_pop(ctx);
    str document = bson_document(run_of(json_value::from_text(text), 0));
    // The command carries the document as element "0" of "documents". The substr drops the 4
    // length bytes in front and the end byte, as bson_subdocument takes bare elements: {a: 1}
    // makes a document of 12 bytes, of which the 7 of its one element remain.
    str command = bson_string(str("insert"), collection) +
                  bson_array(str("documents"), bson_subdocument(str("0"), document.substr(4, document.length() - 5), false));
    int request = ++request_counter;
    bool has_callback = duk_is_function(ctx, 2);
    if (has_callback) {
        duk_push_global_stash(ctx);
        duk_get_prop_string(ctx, -1, "mongodb");
        if (!duk_is_object(ctx, -1)) {
            duk_pop(ctx);
            duk_push_object(ctx);
            duk_dup(ctx, -1);
            duk_put_prop_string(ctx, -3, "mongodb");
        }
        duk_dup(ctx, 2);
        duk_put_prop_index(ctx, -2, duk_uarridx_t(request));
        duk_pop_2(ctx);
        // Entry and context use are in place before send_command, so a reply finds them however
        // early it comes.
        pending()[request] = heap;
        js_context_ref(heap, "MongoDB");
    }
    mongodb_client& client = it->second;
    js_coroutine_call call(ctx);
    client.send_command(client.database + str(".$cmd"), bson_document(command),
                        has_callback ? insert_answered : mongodb_client::ignore_reply,
                        format_text("%d", {format_arg_int(request)}));
    // True says that the command was handed to the client, not that the document was stored; the
    // callback's reply tells that.
    duk_push_true(ctx);
    return 1;
}

duk_ret_t js_mongo_database(duk_context* ctx) {
    str name = js_get_str(ctx, 0);
    // Tenant 0, the system, may ask for any name; a tenant's script must first pass the check
    // against the domain of that name.
    if (script_tenant(ctx) != 0) script_require_tenant(ctx, "mongoDatabase", domain_find_by_name(name));
    js_push_str(ctx, script_database_name(name));
    return 1;
}
