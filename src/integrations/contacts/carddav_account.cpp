#include "integrations/contacts/carddav_account.h"
#include "clients/webclient.h"
#include "config/account_settings.h"
#include "config/columns/extensions.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/callback.h"
#include "core/escape.h"
#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "core/resource_scope.h"
#include "integrations/contacts/carddav_sync.h"
#include "rest/user_settings.h"
#include "util/json.h"

namespace {

constexpr int64_t usec_per_second = 1000000;
const char* const token_header_text = "Content-type: application/x-www-form-urlencoded\r\n";

str form_field(const char* name, const str& value) { return str(name) + "=" + url_encode(value); }

void post_token_form(carddav_account& record, const str& body, webclient_callback handler) {
    str scheme, host, path;
    split_http_url(carddav_installation_values().token_url, scheme, host, path);
    // The form holds the client secret and the code or refresh token: the
    // request goes out with its body, and its answer with the tokens, kept
    // out of the log.
    webclient_options options;
    options.attempts = 3;
    options.log_body = false;
    webclient_request_full(record.domain_id.to_int(), record.account_id, scheme, host, path, str("POST"), body,
                           http_headers::from_text(str(token_header_text)), handler, options);
}

void arm(timer& t, int seconds, void (*fn)(const str&), const str& account) {
    t.start(control_timer_queue, int64_t(seconds) * usec_per_second, callback_argument(fn, account));
}

// The frame of both token answers: the record, or null after the lines the
// answer calls for.
carddav_account* token_answer_record(const str& key, int code, const char* status_text, const char* none_text,
                                     const char* failed_text) {
    LOG_AT(log_webclient, 9, 0, format_text(status_text, {format_arg_int(code)}));
    carddav_account* record = carddav_account_find(key.to_int());
    if (!record) {
        LOG_AT(log_webclient, 5, 0, str(none_text));
        return nullptr;
    }
    if (code < 200 || code > 299) {
        LOG_AT_WITH_DOMAIN(log_webclient, 5, record->domain_id.to_int(),
                           format_text(failed_text, {format_arg_int(code)}));
        return nullptr;
    }
    return record;
}

}  // namespace

carddav_account::carddav_account() { principals_url = carddav_installation_values().principals_url; }

carddav_account::~carddav_account() {
    initial_sync_timer.cancel();
    sync_timer.cancel();
    refresh_timer.cancel();
}

std::map<int, carddav_account>& carddav_accounts() {
    static std::map<int, carddav_account> accounts;
    return accounts;
}

carddav_account* carddav_account_find(int account) {
    auto found = carddav_accounts().find(account);
    return found == carddav_accounts().end() ? nullptr : &found->second;
}

carddav_installation carddav_installation_values() {
    carddav_installation values;
    str text = load_file(str("carddav.json"), true);
    if (text.empty()) return values;
    json_value json = json_value::from_text(text);
    values.token_url = json.get_string(str("token_url"));
    values.principals_url = json.get_string(str("principals_url"));
    values.discovery_url = json.get_string(str("discovery_url"));
    values.scope = json.get_string(str("scope"));
    values.client_id = json.get_string(str("client_id"));
    values.client_secret = json.get_string(str("client_secret"));
    return values;
}

void carddav_client_values(str& scope, str& client_id, str& redirect_uri) {
    if (setting_value(setting_cdav_scope).empty()) {
        carddav_installation values = carddav_installation_values();
        scope = values.scope;
        client_id = values.client_id;
        redirect_uri = str("urn:ietf:wg:oauth:2.0:oob");
    } else {
        scope = setting_value(setting_cdav_scope);
        client_id = setting_value(setting_cdav_clientid);
        redirect_uri = setting_value(setting_cdav_redirect);
    }
}

void carddav_authcode_entered(int tenant, int account, const str& code) {
    carddav_account* record = carddav_account_find(account);
    if (!record) {
        if (code.empty()) return;
        record = &carddav_accounts()[account];
        carddav_request_token(*record, tenant, account, code);
    } else if (!code.empty()) {
        carddav_request_token(*record, tenant, account, code);
    } else {
        carddav_sync_collection(*record);
    }
}

void carddav_logout_entered(int account, const str& value) {
    if (value == "logout") carddav_accounts().erase(account);
}

void carddav_request_token(carddav_account& record, int tenant, int account, const str& code) {
    record.domain_id = str(tenant);
    record.account_id = str(account);
    record.email = account_setting(account, extensions::carddav_email);
    if (setting_value(setting_cdav_scope).empty()) {
        carddav_installation values = carddav_installation_values();
        record.scope = values.scope;
        record.client_id = values.client_id;
        record.client_secret = values.client_secret;
        record.redirect_uri = str("urn:ietf:wg:oauth:2.0:oob");
    } else {
        record.scope = setting_value(setting_cdav_scope);
        record.client_id = setting_value(setting_cdav_clientid);
        record.client_secret = setting_value(setting_cdav_clientsecret);
        record.redirect_uri = setting_value(setting_cdav_redirect);
    }
    str body = form_field("grant_type", str("authorization_code")) + "&" + form_field("client_id", record.client_id) +
               "&" + form_field("client_secret", record.client_secret) + "&" + form_field("scope", record.scope) +
               "&" + form_field("code", code) + "&" + form_field("redirect_uri", record.redirect_uri);
    post_token_form(record, body, carddav_token_response);
}

int carddav_refresh_delay(const str& expires_in) {
    int delay = expires_in.to_int() - 10;
    return delay <= 0 ? 60 : delay;
}

void carddav_token_response(const str& key, const str&, const str&, int code, const str& body, const http_headers&) {
    carddav_account* record =
        token_answer_record(key, code, "Carddav: token response: code=%d",
                            "Carddav: token response: No carddav object found.",
                            "Carddav: Failed to get token. Error code = %d");
    if (!record) return;
    json_value json = json_value::from_text(body);
    record->sync_token = str();
    record->access_token = json.get_string(str("access_token"));
    record->refresh_token = json.get_string(str("refresh_token"));
    record->expires_in = str(json.has_number(str("expires_in")) ? json.get_int(str("expires_in")) : 0);
    record->token_type = json.get_string(str("token_type"));
    arm(record->refresh_timer, carddav_refresh_delay(record->expires_in), carddav_timer_token_refresh,
        record->account_id);
    arm(record->initial_sync_timer, 5, carddav_timer_initial_sync, record->account_id);
}

void carddav_refresh_token(carddav_account& record) {
    if (record.refresh_token.empty()) return;
    str body = form_field("client_id", record.client_id) + "&" + form_field("client_secret", record.client_secret) +
               "&" + form_field("refresh_token", record.refresh_token) + "&" +
               form_field("grant_type", str("refresh_token"));
    post_token_form(record, body, carddav_refresh_response);
}

void carddav_refresh_response(const str& key, const str&, const str&, int code, const str& body,
                              const http_headers&) {
    carddav_account* record =
        token_answer_record(key, code, "Carddav: refresh access token response: code=%d",
                            "Carddav: refresh access token response: No carddav object found.",
                            "Carddav: Failed to refresh access token. Error code = %d");
    if (!record) return;
    json_value json = json_value::from_text(body);
    record->access_token = json.get_string(str("access_token"));
    record->expires_in = str(json.has_number(str("expires_in")) ? json.get_int(str("expires_in")) : 0);
    record->token_type = json.get_string(str("token_type"));
    arm(record->refresh_timer, carddav_refresh_delay(record->expires_in), carddav_timer_token_refresh,
        record->account_id);
}

namespace {

carddav_account* timer_record(const str& account) {
    carddav_account* record = carddav_account_find(account.to_int());
    if (!record) LOG_AT(log_webclient, 5, 0, str("Carddav: No carddav object found."));
    return record;
}

}  // namespace

void carddav_timer_token_refresh(const str& account) {
    resource_scope scope("CardDAV token refresh");
    if (carddav_account* record = timer_record(account)) carddav_refresh_token(*record);
}

void carddav_timer_initial_sync(const str& account) {
    resource_scope scope("CardDAV initial sync");
    if (carddav_account* record = timer_record(account)) carddav_initial_sync(*record);
}

void carddav_timer_sync(const str& account) {
    resource_scope scope("CardDAV token sync");
    if (carddav_account* record = timer_record(account)) carddav_sync_collection(*record);
}

str carddav_bearer_line(const carddav_account& record) {
    str token;
    for (int i = 0; i < record.access_token.length(); i++) {
        int c = record.access_token.at(i);
        if (c != '\r' && c != '\n') token += char(c);
    }
    return "Authorization: Bearer " + token + "\r\n";
}

void carddav_start() {
    carddav_authcode_entry.provide(carddav_authcode_entered);
    carddav_logout_entry.provide(carddav_logout_entered);
}
