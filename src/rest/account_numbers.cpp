#include "rest/account_numbers.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "calls/call_control.h"
#include "config/account_change.h"
#include "config/account_hooks.h"
#include "config/account_numbers.h"
#include "config/accounts.h"
#include "config/columns/user_alias.h"
#include "config/columns/users.h"
#include "config/event_log.h"
#include "config/groups.h"
#include "config/tenant_delete.h"
#include "core/file.h"
#include "core/format.h"
#include "core/int_set.h"
#include "core/log.h"
#include "core/str.h"
#include "media/wav_format.h"
#include "media/media_files.h"
#include "media/wav_file.h"
#include "rest/audio_range_replies.h"
#include "rest/rest_body.h"
#include "rest/rest_query.h"
#include "storage/table.h"
#include "util/json.h"
#include "web/http_request.h"

namespace {

void unsupported(rest_reply& reply) { reply.unsupported_text(str("REST: Unsupported call")); }

str recording_path(int n) { return format_text("recordings/alias%d.wav", {format_arg_int(n)}); }

bool number_of(int account, int n) {
    return n > 0 && user_alias::rows.exists(n) && user_alias::rows.get(n, user_alias::user).to_int() == account;
}

void caches_refresh(int tenant) {
    group_cache_rebuild(tenant);
    mailbox_group_cache_clear(tenant);
}

void send_list(rest_reply& reply, int account) {
    int primary = users::rows.get(account, users::alias).to_int();
    str out("{");
    bool first = true;
    for (int row : user_alias::rows.find_all(user_alias::user, str(account))) {
        if (!first) out += ',';
        first = false;
        out += format_text("%j:{\"user\":%d,\"primary\":%s,\"name\":%j,\"display\":%j,\"text\":%j,\"wav\":%j,\"comment\":%j}",
                           {format_arg_str(str(row)), format_arg_int(account),
                            format_arg_str(str(row == primary ? "true" : "false")),
                            format_arg_str(user_alias::rows.get(row, user_alias::name)),
                            format_arg_str(user_alias::rows.get(row, user_alias::display)),
                            format_arg_str(user_alias::rows.get(row, user_alias::text)),
                            format_arg_str(user_alias::rows.get(row, user_alias::wav)),
                            format_arg_str(user_alias::rows.get(row, user_alias::comment))});
    }
    out += '}';
    reply.json_ok(out);
}

void send_recording(http_request& c, rest_reply& reply, int account, int n) {
    str file = number_of(account, n) ? user_alias::rows.get(n, user_alias::wav) : str();
    if (file.empty() || !media_path_allowed(file) || !send_wav_file(c, file)) reply.not_found();
}

// The one reading of a JSON body: every member it uses with its type.
bool read_number_body(const str& body, json_value& object, rest_body_error& error) {
    return rest_body_read(body, rest_body_shape::object,
                          {{"primary", rest_field_type::boolean},
                           {"display", rest_field_type::string, field_limit::account_name},
                           {"text", rest_field_type::string, field_limit::free_text},
                           {"comment", rest_field_type::string, field_limit::free_text},
                           {"wav", rest_field_type::string, field_limit::free_text}},
                          object, error);
}

// text, comment and wav; wav only cleared or set to the number's own recording.
void apply_cells(int n, const json_value& object) {
    if (object.has_string(str("text"))) user_alias::rows.set(n, user_alias::text, object.get_string(str("text")), false, false);
    if (object.has_string(str("comment")))
        user_alias::rows.set(n, user_alias::comment, object.get_string(str("comment")), false, false);
    if (object.has_string(str("wav"))) {
        str wav = object.get_string(str("wav"));
        if (wav.empty() || wav == recording_path(n)) user_alias::rows.set(n, user_alias::wav, wav, false, false);
    }
}

bool primary_asked(const json_value& object) {
    return object.has_bool(str("primary")) && object.get_bool(str("primary"), false);
}

// An upload that is no acceptable recording answers 0 and leaves the number's
// working recording as it was.
void upload_recording(rest_reply& reply, int tenant, int n, const str& body) {
    if (!wav_data_acceptable(body)) return reply.json_ok(str("0"));
    str path = recording_path(n);
    if (!write_file(body, path)) {
        LOG_AT(log_general, 2, tenant, format_text("Cannot write %s", {format_arg_str(path)}));
        return reply.json_ok(str("0"));
    }
    user_alias::rows.set(n, user_alias::wav, path, true, true);
    media_file_invalidate_quiet(tenant, path);
    caches_refresh(tenant);
    reply.json_ok(str(n));
}

void change_number(rest_reply& reply, int tenant, int account, int n, const str& body) {
    json_value object;
    rest_body_error error;
    if (!read_number_body(body, object, error)) return reply.body_refused(error);
    if (primary_asked(object)) users::rows.set(account, users::alias, str(n), true, true);
    if (object.has_string(str("display"))) {
        str display = object.get_string(str("display"));
        str name = account_normalize_phone_number(tenant, display);
        if (!name.empty() && user_alias::rows.find(user_alias::domain, str(tenant), user_alias::name, name) <= 0) {
            user_alias::rows.set(n, user_alias::name, name, false, false);
            user_alias::rows.set(n, user_alias::display, display, false, false);
        }
    }
    apply_cells(n, object);
    user_alias::rows.save_row(n, true);
    caches_refresh(tenant);
    reply.json_ok(str(n));
}

void add_number(rest_reply& reply, int tenant, int account, const str& body) {
    json_value object;
    rest_body_error error;
    if (!read_number_body(body, object, error)) return reply.body_refused(error);
    str display = object.get_string(str("display"));
    str name = account_normalize_phone_number(tenant, display);
    if (name.empty() || user_alias::rows.find(user_alias::user, str(account), user_alias::name, name) > 0)
        return unsupported(reply);
    int id = account_alias_add(tenant, account, name, primary_asked(object));
    if (id > 0) {
        apply_cells(id, object);
        user_alias::rows.set(id, user_alias::display, display, false, false);
        user_alias::rows.save_row(id, true);
    }
    caches_refresh(tenant);
    reply.json_ok(str(id > 0 ? id : 0));
}

void delete_number(const rest_call& request, rest_reply& reply, int tenant, int n) {
    if (!number_of(request.account, n) || user_alias::rows.find_all(user_alias::user, str(request.account)).size() < 2)
        return unsupported(reply);
    str name = user_alias::rows.get(n, user_alias::name);
    user_alias_delete(n);
    extlog_add_for_domain(tenant, request.origin(), format_text("Delete account number %j", {format_arg_str(name)}));
    reply.json_ok(str("true"));
}

}  // namespace

void rest_account_alias(const rest_call& request, rest_reply& reply) {
    int n = request.segment(4).to_int();
    int tenant = account_domain_id(request.account);
    if (!request.tenant_admin()) return reply.permission_denied();
    if (request.method == "GET") {
        str format;
        query_args1(request.query, "format", format);
        if (format == "wav") return send_recording(request.connection, reply, request.account, n);
        return send_list(reply, request.account);
    }
    if (request.method == "DELETE") return delete_number(request, reply, tenant, n);
    if (request.method == "PUT" || request.method == "POST") {
        if (!number_of(request.account, n)) return add_number(reply, tenant, request.account, request.body);
        if (request.content_type.field(0, ';').trim(str(" \t\r\n")).to_lower() == "audio/wav")
            return upload_recording(reply, tenant, n, request.body);
        return change_number(reply, tenant, request.account, n, request.body);
    }
    unsupported(reply);
}
