/*
 * Gives a script context its global objects console, JSON and system, and implements the natives
 * for logging, JSON, timeouts, reload and version itself. The system object is built from the
 * table system_rows, whose other functions come from the neighbouring native modules. A timeout
 * lives in two places under one id: its timer in timeouts(), its function in the stash object
 * "timeout". Each entry also holds one use of the heap's context and a charge on its owner's
 * budget, so whichever of native_clear_timeout and js_timeout_fire removes the entry must give
 * back both.
 */
#include "script/js_natives.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "core/timer.h"
#include "core/version.h"
#include "script/call_contexts.h"
#include "script/js_cert_natives.h"
#include "script/js_crypto_natives.h"
#include "script/js_engine.h"
#include "script/js_file_natives.h"
#include "script/js_hooks.h"
#include "script/js_http_natives.h"
#include "script/js_mongo_natives.h"
#include "script/js_mysql_natives.h"
#include "script/js_png_natives.h"
#include "script/js_resource_natives.h"
#include "script/js_sax_natives.h"
#include "script/js_service_natives.h"
#include "script/js_sip_natives.h"
#include "script/js_room_natives.h"
#include "script/js_system_natives.h"
#include "script/js_table_natives.h"
#include "script/js_tenant_natives.h"
#include "script/js_text_natives.h"
#include "script/js_websocket_natives.h"
#include "script/script_memory.h"
#include "script/script_tenant_scope.h"
#include <duktape.h>
#include <map>

namespace {

// One armed timeout. The timer is started inside its map entry and never copied; std::map keeps an
// entry at its address while others come and go.
struct timeout_entry {
    duk_context* ctx = nullptr;
    int owner = 0;   // whose budget beside the heap the entry takes from
    timer fire;
};

// An armed timeout's entry and timer.
constexpr int64_t timeout_entry_bytes = int64_t(sizeof(timeout_entry)) + 128;

std::map<int, timeout_entry>& timeouts() {
    static std::map<int, timeout_entry> m;
    return m;
}

// Ids are shared by all contexts and start at 1, so an id alone doesn't show whose timeout it is;
// native_clear_timeout checks that.
int timeout_counter = 0;

// Joins the arguments with single spaces, so ("a", 1) gives "a 1". The safe conversion turns an
// error thrown by an argument's toString into text, so logging can't throw it into the script. The
// length is passed on, as a script's string may contain zero bytes.
str joined_arguments(duk_context* ctx) {
    str line;
    int n = duk_get_top(ctx);
    for (int i = 0; i < n; i++) {
        if (i) line += ' ';
        duk_size_t len = 0;
        const char* p = duk_safe_to_lstring(ctx, i, &len);
        line += str(p, int(len));
    }
    return line;
}

duk_ret_t native_console_log(duk_context* ctx) {
    // The level is tested first, so with it off the arguments aren't converted and their toString
    // methods don't run.
    if (log_enabled(log_script, 5)) log_message(log_script, 5, 0, joined_arguments(ctx));
    return 0;
}

duk_ret_t native_console_trace(duk_context* ctx) {
    if (log_enabled(log_script, 9)) log_message(log_script, 9, 0, joined_arguments(ctx));
    return 0;
}

duk_ret_t native_json_stringify(duk_context* ctx) {
    // Leaves exactly one value, undefined if there was no argument. The replacer and indentation
    // arguments known from standard JSON have no effect here.
    duk_set_top(ctx, 1);
    duk_json_encode(ctx, 0);
    return 1;
}

duk_ret_t native_json_parse(duk_context* ctx) {
    duk_set_top(ctx, 1);
    // Converts first, as the standard does, so null is read as the text "null" and gives null.
    // Text that isn't valid JSON makes duk_json_decode throw into the script.
    duk_to_string(ctx, 0);
    duk_json_decode(ctx, 0);
    return 1;
}

duk_ret_t native_set_timeout(duk_context* ctx) {
    duk_require_function(ctx, 0);
    // A coroutine's timeout is its heap's: the heap fires it. A finalizer
    // running while its heap is destroyed arms nothing.
    duk_context* heap = js_heap_context(ctx);
    if (!heap) return 0;
    // A delay that is missing or not a number counts as 0, and so does a negative one; the
    // function still runs from the timer, not within this call.
    int ms = duk_is_number(ctx, 1) ? int(duk_get_int(ctx, 1)) : 0;
    if (ms < 0) ms = 0;
    script_memory_hold armed(ctx, "setTimeout", timeout_entry_bytes);
    int id = ++timeout_counter;
    duk_push_global_stash(ctx);
    duk_get_prop_string(ctx, -1, "timeout");
    if (!duk_is_object(ctx, -1)) {
        duk_pop(ctx);
        duk_push_object(ctx);
        duk_dup(ctx, -1);
        duk_put_prop_string(ctx, -3, "timeout");
    }
    duk_dup(ctx, 0);
    // The stash keeps the function from being garbage collected, since the entry in timeouts() is
    // C++ memory that Duktape doesn't see.
    duk_put_prop_index(ctx, -2, duk_uarridx_t(id));
    duk_pop_2(ctx);
    timeout_entry& e = timeouts()[id];
    e.ctx = heap;
    e.owner = armed.owner_of_bytes();
    // The entry now answers for the charge; native_clear_timeout or js_timeout_fire gives it back
    // with the same constant.
    armed.keep();
    js_context_ref(heap, "Timeout");
    // The delay is widened before multiplying: 250 gives 250000, but anything above 2147483 ms
    // would overflow an int. The timer carries only the id, so firing looks the entry up again.
    e.fire.start(control_timer_queue, int64_t(ms) * 1000, callback_argument(&js_timeout_fire, id));
    duk_push_int(ctx, id);
    return 1;
}

// Removes the function without calling it, which lets it be collected. It leaves the value stack
// as it found it.
void drop_stash_timeout(duk_context* ctx, int id) {
    duk_push_global_stash(ctx);
    duk_get_prop_string(ctx, -1, "timeout");
    if (duk_is_object(ctx, -1)) duk_del_prop_index(ctx, -1, duk_uarridx_t(id));
    duk_pop_2(ctx);
}

duk_ret_t native_clear_timeout(duk_context* ctx) {
    if (!duk_is_number(ctx, 0)) return 0;
    int id = duk_get_int(ctx, 0);
    duk_context* heap = js_heap_context(ctx);
    auto it = timeouts().find(id);
    // The heap is compared because ids are shared by all contexts: a script can't cancel another
    // heap's timeout by guessing its number, while a coroutine can cancel one armed elsewhere in
    // its own heap. An id that has fired or was cleared before is ignored, so no use is released
    // twice.
    if (!heap || it == timeouts().end() || it->second.ctx != heap) return 0;
    // The timer is stopped while its entry still exists; the erase below destroys it.
    it->second.fire.cancel();
    script_memory_give(it->second.owner, timeout_entry_bytes);
    timeouts().erase(it);
    drop_stash_timeout(ctx, id);
    // The caller's entry holds a use, so the heap outlives this native.
    js_context_unref(heap, "Timeout");
    return 0;
}

duk_ret_t native_reload(duk_context* ctx) {
    str name = js_get_str(ctx, 0);
    // Another system script would leave its globals, and what the operator
    // wrote into them, to the tenant's script.
    if (script_tenant(ctx) != 0 && !name.empty() && !js_library_script(name))
        script_refuse(ctx, "reload", format_text("%s is a system script", {format_arg_str(name)}));
    if (!name.empty()) js_load_file(ctx, name);
    return 0;
}

duk_ret_t native_version(duk_context* ctx) {
    js_push_str(ctx, version_string());
    return 1;
}

// Stands in for the rows of system_rows without a function. They all share this one, so it reads
// the name from the function object being called: system.dropStats() throws "system.dropStats is
// not available". duk_error doesn't return.
duk_ret_t native_not_available(duk_context* ctx) {
    duk_push_current_function(ctx);
    duk_get_prop_string(ctx, -1, DUK_HIDDEN_SYMBOL("native"));
    const char* name = duk_is_string(ctx, -1) ? duk_get_string(ctx, -1) : "";
    return duk_error(ctx, DUK_ERR_ERROR, "system.%s is not available", name);
}

// Duktape passes a native nothing but its context, so the kind of hash is fixed at compile time.
// The table uses 0 for MD5, 1 for SHA-1, 2 for SHA-256, 3 for SHA-384 and 4 for SHA-512, and the
// functions of one hash must all use the same number.
template <int kind>
duk_ret_t hash_construct(duk_context* ctx) { return js_hash_construct(ctx, kind); }
template <int kind>
duk_ret_t hash_update(duk_context* ctx) { return js_hash_update(ctx, kind); }
template <int kind>
duk_ret_t hash_digest(duk_context* ctx) { return js_hash_digest(ctx, kind); }
template <int kind>
duk_ret_t hash_destruct(duk_context* ctx) { return js_hash_destruct(ctx, kind); }

// A row with a null fn still appears in the system object, but throws when called. With a fixed
// args, Duktape drops surplus arguments and fills missing ones with undefined, so such a native
// can read its indexes without testing the stack's size.
struct native_row {
    const char* name;
    duk_c_function fn;
    int args;
};

// With this the native gets just what the caller passed and has to look at the stack's size
// itself.
constexpr int any = DUK_VARARGS;

// The names are what scripts call, so renaming a row breaks them. A changed argument count moves
// the top of the stack that the native starts with.
const native_row system_rows[] = {
    {"randomBytes", js_random_bytes, any}, {"random", js_random, 2}, {"setTimeout", native_set_timeout, 2},
    {"clearTimeout", native_clear_timeout, 1}, {"createHmac", js_create_hmac, any}, {"createCipher", js_create_cipher, 2},
    {"createSign", js_create_sign, 1}, {"cryptoMd5Construct", hash_construct<0>, 0}, {"cryptoMd5Update", hash_update<0>, 1},
    {"cryptoMd5Digest", hash_digest<0>, 1}, {"cryptoMd5Destruct", hash_destruct<0>, 1}, {"cryptoSha1Construct", hash_construct<1>, 0},
    {"cryptoSha1Update", hash_update<1>, 1}, {"cryptoSha1Digest", hash_digest<1>, 1}, {"cryptoSha1Destruct", hash_destruct<1>, 1},
    {"cryptoSha256Construct", hash_construct<2>, 0}, {"cryptoSha256Update", hash_update<2>, 1}, {"cryptoSha256Digest", hash_digest<2>, 1},
    {"cryptoSha256Destruct", hash_destruct<2>, 1}, {"cryptoSha384Construct", hash_construct<3>, 0}, {"cryptoSha384Update", hash_update<3>, 1},
    {"cryptoSha384Digest", hash_digest<3>, 1}, {"cryptoSha384Destruct", hash_destruct<3>, 1}, {"cryptoSha512Construct", hash_construct<4>, 0},
    {"cryptoSha512Update", hash_update<4>, 1}, {"cryptoSha512Digest", hash_digest<4>, 1}, {"cryptoSha512Destruct", hash_destruct<4>, 1},
    {"setting", js_setting, any}, {"pngCreate", js_png_create, 0}, {"pngDestruct", js_png_destruct, 1}, {"pngSize", js_png_size, 2},
    {"pngColor", js_png_color, any}, {"pngFill", js_png_fill, 5}, {"pngInsert", js_png_insert, any}, {"pngSerialize", js_png_serialize, 0},
    {"pngDonut", js_png_donut, 4}, {"pngGraph", js_png_graph, 9}, {"pngFont", js_png_font, 3}, {"pngWrite", js_png_write, 7},
    {"reload", native_reload, 1}, {"parseSipContact", js_parse_sip_contact, 1}, {"parseSipUri", js_parse_sip_uri, 1},
    {"parseSipRoute", js_parse_sip_route, 2}, {"version", native_version, 0}, {"http", js_http, 1}, {"dns", js_dns, 3},
    {"format", js_format, any}, {"email", js_email, 1}, {"parseEmailAdr", js_parse_email_adr, 1}, {"createAccounts", js_create_accounts, 1},
    {"MySQLQuery", js_mysql_query, 1}, {"MySQLEncode", js_mysql_encode, 1}, {"decodeDataUrl", js_decode_data_url, 1},
    {"encodeDataUrl", js_encode_data_url, 2}, {"encodeCSV", js_encode_csv, 2}, {"date", js_date, any}, {"time", js_time, 0},
    {"timeZone", js_time_zone, any}, {"lang", js_lang, 3}, {"getPage", js_get_page, 3}, {"hasAudioFile", js_has_audio_file, 1},
    {"addAudioFile", js_add_audio_file, 2}, {"startCall", js_start_call, 1}, {"endCall", js_end_call, 4}, {"setCallInfo", js_set_call_info, 2},
    {"tableAddRow", js_table_add_row, 1}, {"tableRemoveRow", js_table_remove_row, 1}, {"tableGet", js_table_get, 2}, {"tableHas", js_table_has, 1},
    {"tableSet", js_table_set, 4}, {"tableFindOID", js_table_find_oid, 2}, {"tableSetTemp", js_table_set_temp, 3}, {"tableCount", js_table_count, any},
    {"tableSearch", js_table_search, any}, {"domainGet", js_domain_get, 2}, {"domainSet", js_domain_set, 3},
    {"domainGlobalNumber", js_domain_global_number, 2}, {"domainLocalNumber", js_domain_local_number, 2}, {"domainDisplayNumber", js_domain_display_number, 2},
    {"domainProcessNumber", js_domain_process_number, 2}, {"globalNumber", js_global_number, 3}, {"localNumber", js_local_number, 3},
    {"displayNumber", js_display_number, 3}, {"processNumber", js_process_number, 1}, {"accountGet", js_account_get, 3},
    {"accountSet", js_account_set, 4}, {"websocketCreate", js_websocket_create, 2}, {"websocketHeader", js_websocket_header, 1},
    {"websocketSend", js_websocket_send, 1}, {"websocketConnect", js_websocket_connect, 0}, {"websocketClose", js_websocket_close, 0},
    {"websocketCallback", js_websocket_callback, 2}, {"websocketDestruct", js_websocket_destruct, 1}, {"websocket", nullptr, 3},
    {"saxWrite", js_sax_write, 3}, {"getEcKeyPair", js_get_ec_key_pair, 0}, {"parseKey", js_parse_key, 1}, {"generateCsr", js_generate_csr, 3},
    {"importCertificate", js_import_certificate, any}, {"certificateValidity", js_certificate_validity, 2}, {"defaultCertificate", js_default_certificate, 0},
    {"hasCertificate", js_has_certificate, 2}, {"deleteCertificate", js_delete_certificate, 2}, {"chainIssuer", js_chain_issuer, 1},
    {"adminNotification", js_admin_notification, 4}, {"getIP", js_get_ip, 1}, {"httpRepresentation", nullptr, 1},
    {"restApi", js_rest_api, 1}, {"guestLoginCallback", js_reply_json, 2}, {"deleteFile", js_delete_file, 1},
    {"writeFile", js_write_file, 2}, {"readFile", js_read_file, any}, {"macInfo", js_mac_info, 0}, {"resource", js_resource, any},
    {"pnpFile", js_pnp_file, 1}, {"softwareUpdate", js_software_update, 1}, {"pbxAddress", js_pbx_address, 1}, {"setLocation", js_set_location, 12},
    {"dropStats", nullptr, 3}, {"findUser", js_find_user, 2}, {"mongoInsert", js_mongo_insert, 3}, {"mongoDatabase", js_mongo_database, 1},
    {"invalidateCache", js_invalidate_cache, 3}, {"roomCheckIn", js_room_check_in, 3}, {"roomCheckOut", js_room_check_out, 2},
    {"roomMove", js_room_move, 4}, {"setPresence", js_set_presence, 1}, {"getGroupMembers", js_get_group_members, 2},
};

constexpr int system_row_count = int(sizeof(system_rows) / sizeof(system_rows[0]));
// Stops the build when a row is added or removed without changing this number too.
static_assert(system_row_count == 128, "the system object has 128 natives");

// duk_put_function_list stops at the entry with a null name, so it has to stay last.
const duk_function_list_entry console_list[] = {
    {"log", native_console_log, DUK_VARARGS}, {"trace", native_console_trace, DUK_VARARGS}, {nullptr, nullptr, 0}};
const duk_function_list_entry json_list[] = {
    {"stringify", native_json_stringify, 1}, {"parse", native_json_parse, 1}, {nullptr, nullptr, 0}};

}  // namespace

// Runs with the global object at the bottom of its stack and sets each finished object on it,
// which replaces Duktape's own JSON object. A Duktape error in here, such as running out of
// memory, isn't caught, so the caller has to provide the protected call.
void js_register_natives_unprotected(duk_context* ctx) {
    duk_push_global_object(ctx);
    duk_push_object(ctx);
    duk_put_function_list(ctx, -1, console_list);
    duk_put_prop_string(ctx, -2, "console");
    duk_push_object(ctx);
    duk_put_function_list(ctx, -1, json_list);
    duk_put_prop_string(ctx, -2, "JSON");
    duk_push_object(ctx);
    for (const native_row& row : system_rows) {
        duk_push_c_function(ctx, row.fn ? row.fn : native_not_available, row.args);
        if (!row.fn) {
            duk_push_string(ctx, row.name);
            // A hidden symbol can't be reached by ordinary script code, so a script can't change
            // the name in the error message.
            duk_put_prop_string(ctx, -2, DUK_HIDDEN_SYMBOL("native"));
        }
        duk_put_prop_string(ctx, -2, row.name);
    }
    duk_put_prop_string(ctx, -2, "system");
    duk_pop(ctx);
}

int js_system_native_count() { return system_row_count; }
// Here and in the two functions below, row runs from 0 to js_system_native_count() - 1 and isn't
// checked.
const char* js_system_native_name(int row) { return system_rows[row].name; }
int js_system_native_args(int row) { return system_rows[row].args; }
// False for a row whose call only throws that it isn't available.
bool js_system_native_built(int row) { return system_rows[row].fn != nullptr; }

namespace {

// The part of a firing that touches the Duktape stack, run by js_timeout_fire through
// js_protected_run. Without a stashed function it does nothing.
void timeout_body(duk_context* ctx, void* udata) {
    int id = *static_cast<int*>(udata);
    duk_push_global_stash(ctx);
    duk_get_prop_string(ctx, -1, "timeout");
    if (!duk_is_object(ctx, -1)) return;
    duk_get_prop_index(ctx, -1, duk_uarridx_t(id));
    // Removed before the call, as a timeout fires once; the copy on the value stack keeps the
    // function alive while it runs.
    duk_del_prop_index(ctx, -2, duk_uarridx_t(id));
    if (!duk_is_function(ctx, -1)) return;
    // An error thrown by the callback ends here, logged, and doesn't leave this body.
    if (duk_pcall(ctx, 0) != DUK_EXEC_SUCCESS) js_log_script_error(ctx, str("Timeout"));
}

}  // namespace

// Called by the timer with the id that native_set_timeout gave it. An id without an entry is
// ignored.
void js_timeout_fire(int id) {
    auto it = timeouts().find(id);
    if (it == timeouts().end()) return;
    duk_context* ctx = it->second.ctx;
    script_memory_give(it->second.owner, timeout_entry_bytes);
    // Entry and charge go before the callback runs. So clearTimeout on its own id finds nothing
    // and can't release the context while it is in use, and a callback that arms itself again gets
    // a new id and a charge of its own.
    timeouts().erase(it);
    bool succeeded = false;
    js_run_end end = js_protected_run(ctx, timeout_body, &id, &succeeded);
    // A refused run gets no message here; its outcome is still passed on below.
    if (!succeeded && end != js_run_end::refused) LOG_AT(log_script, 1, 0, str("JavaScript threw error for timeout"));
    js_call_script_outcome(ctx, end, str("timeout"));
    // The timeout's use goes only after its callback returned.
    js_context_unref(ctx, "Timeout");
}

int js_timeouts_armed() { return int(timeouts().size()); }
