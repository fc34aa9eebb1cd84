/*
 * Lets the script named by a trunk's code supply headers for a call or replace its two numbers.
 * Both entry points read the code, get the trunk's heap with its files loaded from trunk_ready,
 * and run a body under js_protected. The body pushes a global hook with one argument object, fills
 * that object, calls the hook and copies the result into the caller's variables. Heaps are kept
 * per trunk, so globals a script sets can outlast a call. A false return means the trunk has no
 * code; a script that fails still gives true.
 */
#include "script/trunk_scripts.h"
#include "config/accounts.h"
#include "config/columns/trunks.h"
#include "core/format.h"
#include "core/log.h"
#include "core/resource_scope.h"
#include "core/str.h"
#include "script/js_engine.h"
#include "sip/name_addr.h"
#include "storage/table.h"
#include "calls/call_records.h"
#include <duktape.h>
#include <initializer_list>
#include <set>
#include <utility>

namespace {

// Trunk heaps live as long as the process: the table is never destroyed, so
// no exit-time destructor drops the only references to them.
std::map<int, duk_context*>& js_trunk_heaps = *new std::map<int, duk_context*>();

// A code names a file: only letters, digits, "_" and "-" make one.
bool code_is_name(const str& code) {
    // The code becomes part of a file name, so dots and slashes must fail here: "a-1" passes,
    // "../x" does not. An empty code would pass the loop, but both entry points return earlier on
    // one.
    for (int i = 0; i < code.length(); i++) {
        int c = code.at(i);
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// Leaves one new object on top of the stack, with the id as a number under "_id" and the row's
// columns as texts.
template <class R>
void push_object_row(duk_context* ctx, record_store<R>& store, int id) {
    duk_push_object(ctx);
    duk_push_int(ctx, id);
    duk_put_prop_string(ctx, -2, "_id");
    std::map<str, str> row;
    store.get_row(id, row);
    for (const auto& [name, value] : row) js_set_prop_str_named(ctx, -1, name, value);
}

void push_settings(duk_context* ctx, int trunk) {
    duk_push_object(ctx);
    std::map<str, str> row;
    trunks::rows.get_row(trunk, row);
    for (const auto& [name, value] : row) {
        // Secrets and the tenant stay out of the script's reach.
        if (name == "domain" || trunks::rows.is_encrypted(column_named(trunks::rows, name))) continue;
        js_set_prop_str_named(ctx, -1, name, value);
    }
}

// Holds pointers to the entry point's parameters and locals, as number_args does, so it is valid
// only while js_protected runs and a body must not keep any of them.
struct header_args {
    int trunk, account, call;
    bool clip;
    const str *uri, *ani, *cnam, *number;
    std::map<str, str>* headers;
    const str* label;
};

struct number_args {
    int trunk;
    const str *uri, *to, *from, *pai, *ppi, *rpi;
    str *did, *ani;
    const str* label;
};

// A header text a script gave: none holding CR, LF or NUL, which would end
// or split the header in the INVITE.
bool header_text_safe(const str& s) { return !s.contains('\r') && !s.contains('\n') && !s.contains('\0'); }

// Copies the own enumerable properties of the object at the index into the map, replacing entries
// of the same name and leaving the others. A value that is itself an object is read as a display
// name and a URI and written as one address text. A result that is no object adds nothing.
void read_headers(duk_context* ctx, int index, std::map<str, str>& out) {
    if (!duk_is_object(ctx, index)) return;
    index = duk_normalize_index(ctx, index);
    duk_enum(ctx, index, DUK_ENUM_OWN_PROPERTIES_ONLY);
    // duk_next pushes a key and its value above the enumerator, and nothing once it is done. So
    // each turn has to pop two before the next test, and the pop after the loop removes the
    // enumerator.
    while (duk_next(ctx, -1, 1)) {
        str key = js_get_str(ctx, -2);
        str text;
        if (duk_is_object(ctx, -1)) {
            name_addr na;
            na.display_name = js_get_prop_str(ctx, -1, "name");
            na.uri = sip_uri::from_text(js_get_prop_str(ctx, -1, "uri"));
            text = na.to_text();
        } else {
            text = js_get_str(ctx, -1);
        }
        // Popped before the check, so that the continue below also leaves the enumerator on top.
        // The check covers the built address texts too, as their parts come from the script.
        duk_pop_2(ctx);
        if (!header_text_safe(key) || !header_text_safe(text)) {
            LOG_AT(log_script, 2, 0, format_text("Trunk header %s dropped: it holds a line break", {format_arg_str(key)}));
            continue;
        }
        out[key] = text;
    }
    duk_pop(ctx);
}

// Pushes the global function of the name with its one argument, an object
// holding the trunk's settings; false (nothing to call) when the script
// defines no such function.
bool push_hook(duk_context* ctx, const char* name, int trunk) {
    duk_push_global_object(ctx);
    duk_get_prop_string(ctx, -1, name);
    if (!duk_is_function(ctx, -1)) return false;
    // From here the stack ends in the function and its argument, the layout duk_pcall expects. The
    // argument stays on top, so the bodies can add more properties to it at -1.
    duk_push_object(ctx);
    push_settings(ctx, trunk);
    duk_put_prop_string(ctx, -2, "settings");
    return true;
}

// Sets the texts on the object on top of the stack; each pointer is dereferenced, so none may be
// null.
void set_texts(duk_context* ctx, std::initializer_list<std::pair<const char*, const str*>> texts) {
    for (const auto& t : texts) js_set_prop_str(ctx, -1, t.first, *t.second);
}

// Runs the pushed hook; its result stays on the stack.
void call_hook(duk_context* ctx, const str& label) {
    // The 1 is the single argument object. The call takes function and argument off the stack and
    // leaves one value in their place, which is why the bodies look for the result at -1.
    if (duk_pcall(ctx, 1) != DUK_EXEC_SUCCESS) js_log_script_error(ctx, label);
}

void header_body(duk_context* ctx, void* udata) {
    header_args& a = *static_cast<header_args*>(udata);
    if (!push_hook(ctx, "header", a.trunk)) return;
    push_object_row(ctx, cobjs, a.call);
    duk_put_prop_string(ctx, -2, "cobj");
    duk_push_array(ctx);
    // Counts the legs that are kept, not those found, so the array has no holes: of three legs
    // with the second terminated, the first and third get the indexes 0 and 1.
    duk_uarridx_t i = 0;
    for (int leg : legs.find_all(leg_col::call, a.call)) {
        if (legs.get(leg, leg_col::state) == "terminated") continue;
        push_object_row(ctx, legs, leg);
        duk_put_prop_index(ctx, -2, i++);
    }
    duk_put_prop_string(ctx, -2, "legs");
    set_texts(ctx, {{"uri", a.uri}, {"ani", a.ani}, {"cnam", a.cnam}, {"number", a.number}});
    js_set_prop_bool(ctx, -1, "clip", a.clip);
    // Account 0 stands for no account and gives an empty user without a name lookup.
    js_set_prop_str(ctx, -1, "user", a.account ? account_name(a.account) : str());
    call_hook(ctx, *a.label);
    read_headers(ctx, -1, *a.headers);
}

void number_body(duk_context* ctx, void* udata) {
    number_args& a = *static_cast<number_args*>(udata);
    if (!push_hook(ctx, "number", a.trunk)) return;
    set_texts(ctx, {{"uri", a.uri}, {"to", a.to}, {"from", a.from}, {"pai", a.pai}, {"ppi", a.ppi}, {"rpi", a.rpi}});
    call_hook(ctx, *a.label);
    // A result that is no object leaves both numbers as the caller passed them. An object
    // overwrites both, so a hook that changes just one has to return the other as well.
    if (duk_is_object(ctx, -1)) {
        *a.did = js_get_prop_str(ctx, -1, "did");
        *a.ani = js_get_prop_str(ctx, -1, "ani");
    }
}

// The trunk's heap, made on first use and kept; nullptr when the code names
// no file (logged once per code).
duk_context* trunk_heap(int trunk, const str& code) {
    if (!code_is_name(code)) {
        static std::set<str> logged;
        if (logged.insert(code).second)
            LOG_AT(log_script, 2, 0, format_text("Trunk script code %s is not a file name", {format_arg_str(code)}));
        return nullptr;
    }
    // Looked up by trunk and not by code, so a trunk whose code was changed goes on with the same
    // heap.
    auto it = js_trunk_heaps.find(trunk);
    if (it != js_trunk_heaps.end()) return it->second;
    duk_context* ctx = js_new_heap();
    // A heap that could not be made is not stored, so the next call for the trunk tries again.
    if (!ctx) return nullptr;
    js_trunk_heaps[trunk] = ctx;
    // These two are loaded once, when the heap is made; trunk_ready asks for the trunk files on
    // every call.
    js_load_file(ctx, str("polyfills.js"));
    js_load_file(ctx, str("promise.js"));
    return ctx;
}

// Loads the shared file before the trunk's own, so that the latter can build on its definitions or
// replace them. The code "abc" loads "trunks.js" and then "trunk-abc.js".
duk_context* trunk_ready(int trunk, const str& code) {
    duk_context* ctx = trunk_heap(trunk, code);
    if (!ctx) return nullptr;
    js_load_file(ctx, str("trunks.js"));
    js_load_file(ctx, format_text("trunk-%s.js", {format_arg_str(code)}));
    return ctx;
}

}  // namespace

bool js_trunk_headers(int trunk, int account, int call, bool clip, const str& uri, const str& ani, const str& cnam,
                      const str& number, std::map<str, str>& headers) {
    str code = trunks::rows.get(trunk, trunks::code);
    if (code.empty()) return false;
    duk_context* ctx = trunk_ready(trunk, code);
    if (!ctx) return true;
    resource_scope scope("Trunk header", code);
    str label = format_text("Trunk headers %s", {format_arg_str(trunks::rows.get(trunk, trunks::name))});
    header_args a{trunk, account, call, clip, &uri, &ani, &cnam, &number, &headers, &label};
    // What the hook itself throws is already caught in call_hook. This reports what is thrown
    // around it, such as by a getter on the returned object; headers copied before that stay in
    // the map.
    if (!js_protected(ctx, header_body, &a))
        LOG_AT(log_script, 1, 0, format_text("JavaScript threw error for trunk headers %s", {format_arg_str(code)}));
    return true;
}

// Works like js_trunk_headers, but did and ani are both input and output: without a code, a heap
// or a "number" hook they keep the values they came with.
bool js_trunk_caller_id(int trunk, const str& uri_user, const str& to_user, const str& from_user,
                        const str& pai_user, const str& ppi_user, const str& rpi_user, str& did, str& ani) {
    str code = trunks::rows.get(trunk, trunks::code);
    if (code.empty()) return false;
    duk_context* ctx = trunk_ready(trunk, code);
    if (!ctx) return true;
    resource_scope scope("Trunk header", code);
    str label = format_text("Trunk headers %s", {format_arg_str(trunks::rows.get(trunk, trunks::name))});
    number_args a{trunk, &uri_user, &to_user, &from_user, &pai_user, &ppi_user, &rpi_user, &did, &ani, &label};
    if (!js_protected(ctx, number_body, &a))
        LOG_AT(log_script, 1, 0, format_text("JavaScript threw error for trunk caller-ID %s", {format_arg_str(code)}));
    return true;
}

// A trunk counts from its first heap on, as entries are not removed.
int js_trunk_heap_count() { return int(js_trunk_heaps.size()); }
