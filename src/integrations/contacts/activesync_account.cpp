/*
 * Keeps one mailbox record per extension in a map in memory and brings it to the point where
 * folder syncing can begin. Settings writes and the settings form both end in
 * activesync_configure, which stores the values and then starts discovery or, when an address is
 * given, the folder sync. Each step works on a copy of the record, and activesync_send puts that
 * copy back in the map before its request leaves, because the answer's callback finds the record
 * again by key. The keep-alive timer starts the later runs and drops the records of deleted
 * extensions.
 */
#include "integrations/contacts/activesync_account.h"
#include "clients/webclient.h"
#include "config/account_settings.h"
#include "config/columns/extensions.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "core/format.h"
#include "core/log.h"
#include "core/resource_scope.h"
#include "integrations/contacts/activesync_sync.h"
#include "rest/account_form_lists.h"
#include "rest/user_settings.h"
#include "storage/table.h"
#include "util/encoding.h"
#include "util/xml.h"
#include <vector>

// The default of activesync_account::folder_type repeats this literal, and activesync_read_sync
// compares with this constant to tell contacts from calendar, so the two must stay equal.
const str contacts_folder_type("9");
const str calendar_folder_type("8");

namespace {

// The "/"-separated fields of a text, runs of the separator counting as one.
std::vector<str> fields(const str& text, char separator) {
    std::vector<str> out;
    str field;
    for (int i = 0; i < text.length(); i++) {
        int c = text.at(i);
        if (c == separator) {
            if (!field.empty()) out.push_back(field);
            field = str();
        } else {
            field += char(c);
        }
    }
    if (!field.empty()) out.push_back(field);
    return out;
}

bool is_https(const str& url) { return url.substr(0, 8).to_lower() == "https://"; }

}  // namespace

std::map<str, activesync_account>& activesync_accounts() {
    static std::map<str, activesync_account> accounts;
    return accounts;
}

str update_object(const activesync_account& record) {
    // The key is built from the record itself, so tenant and account must be set before the first
    // store; tenant 3 and account 57 give "3:57".
    str key = format_text("%s:%s", {format_arg_str(record.tenant), format_arg_str(record.account)});
    activesync_accounts()[key] = record;
    return key;
}

// Returns a copy: changes to it are lost unless update_object or activesync_send stores it. An
// unknown key makes the map add a default record, whose marker is 0, so callers must test valid()
// before they use the result.
activesync_account get_cmd_object(const str& key) { return activesync_accounts()[key]; }

void activesync_log(const activesync_account& record, const str& text) {
    LOG_AT_WITH_DOMAIN(log_webclient, 5, record.tenant.to_int(), text);
}

str activesync_scheme_and_host(const str& url) {
    std::vector<str> f = fields(url, '/');
    return format_text("%s//%s", {format_arg_str(f.size() > 0 ? f[0] : str()),
                                  format_arg_str(f.size() > 1 ? f[1] : str())});
}

void activesync_settings_saved(int tenant, int account) {
    str user = account_setting(account, extensions::actsync_username);
    str password = account_setting(account, extensions::actsync_password);
    if (user.empty() || password.empty()) return;
    str tenant_text(tenant), account_text(account);
    activesync_account stored =
        get_cmd_object(format_text("%s:%s", {format_arg_str(tenant_text), format_arg_str(account_text)}));
    // A valid stored record is passed on so that its elapsed time, which activesync_configure
    // tests, outlives the save. The two flags treat an unset value differently: the certificate is
    // checked unless the setting is "false", the calendar is read just when it is "true".
    activesync_configure(stored.valid() ? stored : activesync_account(), tenant_text, account_text, user, password,
                         account_setting(account, extensions::actsync_address),
                         account_setting(account, extensions::actsync_cert) != "false",
                         account_setting(account, extensions::actsync_calendar) == "true",
                         account_setting(account, extensions::actsync_room), account_setting(account, extensions::actsync_timer));
}

void activesync_form_saved(const activesync_form& f) {
    activesync_account stored =
        get_cmd_object(format_text("%s:%s", {format_arg_str(f.tenant), format_arg_str(f.account)}));
    activesync_configure(stored.valid() ? stored : activesync_account(), f.tenant, f.account, f.user, f.password,
                         f.address, f.check_certificate, f.calendar, f.room, f.timer_minutes);
}

void activesync_configure(activesync_account record, const str& tenant, const str& account, const str& user,
                          const str& password, const str& address, bool check_certificate, bool calendar,
                          const str& room, const str& timer_minutes) {
    record.tenant = tenant;
    record.account = account;
    record.user = user;
    record.password = password;
    // Discovery and the folder sync both add to this one count and compare it with their own
    // limits, so a new configuration begins from zero.
    record.attempts = 0;
    record.valid_marker = activesync_valid;
    record.calendar = calendar;
    record.folder_type = contacts_folder_type;
    record.room = room;
    record.check_certificate = check_certificate;
    // Minutes become seconds: "15" gives 900. A text that is no integer, zero or a negative number
    // gives 0, which turns the periodic sync off in activesync_timer_sync.
    int minutes = timer_minutes.is_integer() ? timer_minutes.to_int() : 0;
    record.interval = minutes > 0 ? uint32_t(minutes) * 60 : 0;
    record.version_header = str("MS-ASProtocolVersion: 14.0\r\n");
    record.plain_http = address.substr(0, 7).to_lower() == "http://";
    // A new record starts with elapsed at 60 and so goes on to its first sync at once. After a
    // start the count is 0, and a save before the timer has added 60 seconds stores the settings
    // without another start.
    if (record.elapsed <= 59) {
        update_object(record);
        return;
    }
    record.elapsed = 0;
    // Without an address the server is looked for under the domain of the user name, the part
    // after "@". The first request is a GET, since plain_http is false here and no credentials may
    // travel over this HTTP address.
    if (address.empty()) {
        std::vector<str> parts = fields(user, '@');
        str domain = parts.size() > 1 ? parts[1] : str();
        record.server = "http://autodiscover." + domain + "/autodiscover/autodiscover.xml";
        activesync_discover(record, false);
    } else {
        record.server = address;
        activesync_folder_sync(record);
    }
}

void activesync_timer_sync(int delay_seconds) {
    resource_scope scope("Activesync timer");
    std::vector<str> gone;
    for (auto& entry : activesync_accounts()) {
        activesync_account copy = entry.second;
        // Default records left behind by a lookup of an unknown key are passed over here.
        if (!copy.valid()) continue;
        int account = copy.account.to_int();
        if (!users::rows.exists(account) || !account_is_extension(account)) {
            // Erasing now would invalidate the iterator the loop stands on, so the keys are
            // gathered and erased after it.
            gone.push_back(entry.first);
            continue;
        }
        // A negative delay counts as 0; cast to unsigned it would become a huge number and make
        // the sync due at once.
        copy.elapsed += uint32_t(delay_seconds > 0 ? delay_seconds : 0);
        // With an interval of 900 and 30 seconds a pass, the thirtieth pass after a start is the
        // one that syncs.
        if (copy.interval != 0 && copy.elapsed >= copy.interval) {
            // Each run begins with the contacts, even when the last one ended in its calendar
            // half. The reset values are stored by the send inside activesync_folder_sync, the
            // other branch has to store its copy itself.
            copy.folder_type = contacts_folder_type;
            copy.elapsed = 0;
            activesync_folder_sync(copy);
        } else {
            update_object(copy);
        }
    }
    // A record whose extension was deleted would send its credentials on
    // every interval for good.
    for (const str& key : gone) activesync_accounts().erase(key);
}

void activesync_send(activesync_account& record, const str& url, const str& body, const str& content_type_line,
                     const str& version_line, webclient_callback callback, bool post) {
    // The two line arguments are appended as they are, so each must be empty or end in "\r\n", or
    // the header lines would run together.
    str credentials = base64_encode(record.user + ":" + record.password, -1);
    str header_text = "Authorization: Basic " + credentials + "\r\n" + content_type_line + version_line;
    // Stored before the request goes out: the callback sees the server, attempts and folder type
    // of this step only through the map.
    str key = update_object(record);
    str scheme, host, path;
    split_http_url(url, scheme, host, path);
    webclient_options options;
    options.connect_timeout = 10000;
    options.read_timeout = 10000;
    options.attempts = 3;
    options.verify_name = record.check_certificate;
    options.log_body = true;
    if (post) {
        webclient_request_full(record.tenant.to_int(), key, scheme, host, path, str("POST"), body,
                               http_headers::from_text(header_text), callback, options);
    } else {
        // The GET carries neither the Authorization line nor the other header lines.
        webclient_request_full(record.tenant.to_int(), key, scheme, host, path, str("GET"), str(), http_headers(),
                               callback, options);
    }
}

void activesync_discover(activesync_account& record, bool post) {
    activesync_log(record, str("Activesync: Start discovery."));
    if (!post) {
        activesync_send(record, record.server, str(), str(), str(), activesync_discover_response, false);
        return;
    }
    str body = format_text(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
        "<Autodiscover xmlns=\"http://schemas.microsoft.com/exchange/autodiscover/mobilesync/requestschema/2006\">"
        "\r\n<Request>\r\n<EMailAddress>%m</EMailAddress>\r\n<AcceptableResponseSchema>"
        "http://schemas.microsoft.com/exchange/autodiscover/mobilesync/responseschema/2006"
        "</AcceptableResponseSchema>\r\n</Request>\r\n</Autodiscover>",
        {format_arg_str(record.user)});
    activesync_send(record, record.server, body, str("Content-Type: text/xml\r\n"), str(),
                    activesync_discover_response, true);
}

str activesync_discovery_url(const str& body) {
    xml_element root(body, 1);
    str response;
    root.child_contents_raw(str("Response"), response);
    str url;
    // Each pass takes one child off the Response. Of its Settings just the first element is
    // examined, and when several children yield a Url the last one stays.
    while (!response.trim(str(" \t\r\n")).empty()) {
        xml_element child(xml_next_element(response), 0);
        str settings;
        child.child_contents_raw(str("Settings"), settings);
        xml_element server(settings, 0);
        if (server.tag_name() == "Server") {
            str found;
            server.child_contents(str("Url"), found);
            if (!found.empty()) url = found;
        }
    }
    return url;
}

void activesync_discover_response(const str& key, const str&, const str&, int code, const str& body,
                                  const http_headers& headers) {
    activesync_account record = get_cmd_object(key);
    if (!record.valid()) {
        LOG_AT(log_webclient, 5, 0, str("Activesync: Could not find valid response object for corresponding request."));
        return;
    }
    if (code >= 200 && code <= 299) {
        activesync_log(record, str("Activesync: OK"));
        str url = activesync_discovery_url(body);
        if (url.empty()) return;
        // An answer that may have come over plain HTTP must not send the
        // credentials to a plain-HTTP host of its choosing.
        if (!is_https(url) && !record.plain_http) {
            activesync_log(record, str("Activesync: Discovery failed."));
            return;
        }
        // Only scheme and host are kept, because activesync_command_url appends its own path.
        record.server = activesync_scheme_and_host(url);
        activesync_folder_sync(record);
    } else if (code >= 300 && code <= 399) {
        activesync_log(record, str("Activesync: Redirection."));
        str location = headers.value_of(str("Location"));
        if (location.empty()) return;
        if (!is_https(location) && !record.plain_http) {
            activesync_log(record, str("Activesync: Discovery failed."));
            return;
        }
        // Counted from 0, the first two redirections post the discovery request to the new host;
        // the third takes that host as the mail server and tries the folder sync.
        record.attempts++;
        record.server = activesync_scheme_and_host(location);
        if (record.attempts > 2) activesync_folder_sync(record);
        else activesync_discover(record, true);
    } else if (code == 0 || (code >= 400 && code <= 499)) {
        activesync_log(record, code == 0 ? str("Activesync: Timeout.")
                                         : format_text("Activesync: Error code = %d", {format_arg_int(code)}));
        std::vector<str> f = fields(record.server, '/');
        str rest;
        for (size_t i = 1; i < f.size(); i++) rest += (i > 1 ? "/" : "") + f[i];
        record.server = format_text("https://%s", {format_arg_str(rest)});
        record.attempts++;
        if (record.attempts > 1) {
            activesync_log(record, str("Activesync: Discovery failed."));
            return;
        }
        activesync_discover(record, true);
    } else {
        activesync_log(record, format_text("Activesync: Discovery failed. Error code = %d", {format_arg_int(code)}));
    }
}

void activesync_start() {
    // Connects the settings code to this file; both entries lead to activesync_configure.
    activesync_settings_entry.provide(activesync_settings_saved);
    activesync_form_entry.provide(activesync_form_saved);
}
