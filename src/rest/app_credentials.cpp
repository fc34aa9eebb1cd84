/*
 * Answers three requests that an app makes for an account: its sign-in credentials, the tenant's
 * prepared chat messages, and its greetings. Each handler checks the caller's right to the account
 * before it looks at the method, so a refused caller learns nothing else. Settings and table cells
 * go straight into JSON replies, while recordings travel as files whose paths come from
 * greeting_file_path. An uploaded recording passes through store_greeting, which tests it before
 * it touches the disk.
 */
#include "rest/app_credentials.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "calls/call_control.h"
#include "calls/web_links.h"
#include "config/account_change.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/tenant_create.h"
#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "features/voicemail/mailbox_greetings.h"
#include "media/wav_file.h"
#include "media/wav_format.h"
#include "rest/audio_range_replies.h"
#include "rest/rest_body.h"
#include "rest/rest_query.h"
#include "rest/token_store.h"
#include "storage/table.h"
#include "util/json.h"
#include "util/json_check.h"

namespace {

// A cell that is no JSON array counts as an empty one, so the reply stays JSON.
str json_array_or_empty(const str& cell) {
    // The completeness test runs first, so a cut-off text such as [1,2 gives [] without being
    // parsed for its type. A complete object such as {"a":1} also gives [], because callers
    // promise their clients an array.
    return json_text_is_complete(cell) && json_value::from_text(cell).type() == json_type_array ? cell : str("[]");
}

// Parameters and letter case are dropped, so "Application/JSON; charset=utf-8" compares equal to
// "application/json".
str media_type_of(const str& content_type) { return content_type.field(0, ';').trim(str(" \t\r\n")).to_lower(); }

// An upload that is no acceptable recording answers false and leaves the
// greeting that plays as it was.
void store_greeting(rest_reply& reply, int account, const str& path, const str& body) {
    int tenant = account_domain_id(account);
    // The test must come before write_file, which would replace the recording that plays now. A
    // refusal is an ordinary JSON reply of false, not an error status, so clients have to read the
    // body.
    if (!wav_data_acceptable(body)) return reply.json_ok(str("false"));
    if (!write_file(body, path)) {
        LOG_AT(log_general, 2, tenant, format_text("Cannot write %s", {format_arg_str(path)}));
        return reply.json_ok(str("false"));
    }
    // The notice also hands the file to replication.
    media_file_invalidate_quiet(tenant, path);
    reply.json_ok(str("true"));
}

}  // namespace

// Gives either a short-lived token or the lasting app password, never both. The token branch
// returns before the password is read, so asking for a token creates no password.
void rest_account_login_cred(const rest_call& request, rest_reply& reply) {
    if (!request.user(request.account)) return reply.permission_denied();
    if (request.method != "GET") return reply.unsupported_text(str("REST: Unsupported call for user"));
    str token;
    query_args1(request.query, "token", token);
    int lifetime = setting_value(setting_email_qrcode).to_int();
    // The address follows the tenant of the signed-in caller, while the token below is issued
    // under the tenant that owns the account. The two can differ when somebody signed in elsewhere
    // asks for the account.
    str url = web_base_url(request.signed_in_tenant());
    // A lifetime of zero or less switches tokens off: even with token=true the request then falls
    // through to the password reply. Clients tell the two replies apart by the member "token" or
    // "loginhash".
    if (token == "true" && lifetime > 0) {
        str issued = app_token_new(account_domain_id(request.account), request.account, lifetime);
        return reply.json_ok(format_text("{\"token\":%j,\"url\":%j,\"duration\":%d}",
                                          {format_arg_str(issued), format_arg_str(url), format_arg_int(lifetime)}));
    }
    str password = account_setting(request.account, extensions::app_pass);
    // The password is made on the first request and stored, so later requests return the same one
    // and apps already set up keep working. Replacing it on each call would lock those apps out.
    if (password.empty()) {
        password = random_alnum_string16();
        account_set_setting(request.account, extensions::app_pass, password);
    }
    reply.json_ok(format_text("{\"loginhash\":%j,\"url\":%j}", {format_arg_str(password), format_arg_str(url)}));
}

void rest_account_msgtempl(const rest_call& request, rest_reply& reply) {
    if (!request.user(request.account)) return reply.permission_denied();
    if (request.method != "GET") return reply.unsupported_text(str("REST: Unsupported call"));
    // The cells are inserted with %s, unquoted, as JSON of their own. That is why both pass
    // through json_array_or_empty: one malformed cell would otherwise break the whole reply,
    // including the other list.
    reply.json_ok(
        format_text("{\"groups\":%s,\"messages\":%s}",
                    {format_arg_str(json_array_or_empty(domains::rows.get(request.tenant, domains::msggrp))),
                     format_arg_str(json_array_or_empty(domains::rows.get(request.tenant, domains::msgpre)))}));
}

// Maps the word by comparing it with a fixed set, so text from the query never becomes part of a
// path. "personal3" leads to the personal greeting "3", while "personal6" or "Name" gives an empty
// path, which callers must treat as an unknown greeting.
str greeting_file_path(const str& greeting, int account) {
    if (greeting == "name") return mailbox_name_recording_path(account);
    if (greeting == "ringback") return mailbox_ringback_recording_path(account);
    for (const char* n : {"1", "2", "3", "4", "5"})
        if (greeting == str("personal") + n) return personal_greeting_path(account, str(n));
    return str();
}

void rest_user_greetings(const rest_call& request, rest_reply& reply) {
    if (!request.user(request.account)) return reply.permission_denied();
    str greeting;
    query_args1(request.query, "greeting", greeting);
    // Worked out before the method is known, because both download and upload need it. It is empty
    // when the query names no greeting, which is normal for the two requests that deal with the
    // prompts setting.
    str path = greeting_file_path(greeting, request.account);
    if (request.method == "GET") {
        // Without a greeting word, GET returns the prompts setting, with {} for an account that
        // has none so that the client can always parse an object.
        if (greeting.empty()) {
            str prompts = account_setting(request.account, extensions::prompts);
            return reply.json_ok(prompts.empty() ? str("{}") : prompts);
        }
        // send_wav_file answers on the connection itself, so the reply object is used only when
        // the word is unknown or the file could not be sent.
        if (path.empty() || !send_wav_file(request.connection, path))
            reply.unsupported_text(str("REST: Unsupported call"));
        return;
    }
    if (request.method == "POST") {
        // The content type decides what a POST means: JSON replaces the prompts setting, whatever
        // greeting the query names, and any other type is taken as the recording for that
        // greeting.
        if (media_type_of(request.content_type) == "application/json") {
            // The mailbox reads these members: a setting it could not read is refused whole.
            json_value object;
            rest_body_error error;
            if (!rest_body_read(request.body, rest_body_shape::object,
                                {{"name", rest_field_type::string_or_boolean},
                                 {"ringback", rest_field_type::boolean},
                                 {"personal1", rest_field_type::string_or_boolean},
                                 {"personal2", rest_field_type::string_or_boolean},
                                 {"personal3", rest_field_type::string_or_boolean},
                                 {"personal4", rest_field_type::string_or_boolean},
                                 {"personal5", rest_field_type::string_or_boolean}},
                                object, error))
                return reply.body_refused(error);
            // The body is stored as received and replaces the setting whole, so a member the
            // client leaves out is gone afterwards. A client that changes one greeting has to send
            // the others along.
            account_set_setting(request.account, extensions::prompts, request.body);
            return reply.json_ok(str("true"));
        }
        if (path.empty()) return reply.unsupported_text(str("REST: Unsupported call"));
        return store_greeting(reply, request.account, path, request.body);
    }
    reply.unsupported_text(str("REST: Unsupported call"));
}
