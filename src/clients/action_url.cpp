/*
 * Sends webhooks described by a JSON text and handles the passwords such descriptions hold. A send
 * parses the description, collects the credentials, expands the URL, headers and body with the
 * event's variables, each in its own encoding, and passes the result to the web client, whose
 * answer comes back through a callback. The rackspace mode goes through a login first. For
 * logging, the same templates are expanded again with masked values. The last part works on stored
 * descriptions: one function replaces passwords by a mask for display, and its counterpart puts
 * the stored ones back when a masked description is posted.
 */
#include "clients/action_url.h"
#include "clients/identity_login.h"
#include "clients/webclient.h"
#include "config/columns/domains.h"
#include "config/settings_catalogue.h"
#include "core/clock.h"
#include "core/escape.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "crypto/hmac.h"
#include "net/blocking.h"
#include "storage/table.h"
#include "util/date_format.h"
#include "util/encoding.h"
#include "util/json.h"
#include "util/text.h"
#include "util/template_variables.h"
#include <vector>

namespace {

const str masked_value("****");

bool is_secret_variable(const str& name) { return name == "pass" || name == "token"; }

// The description's object; anything but an object text counts as empty, so
// that other JSON (or none) sends nothing and logs nothing.
json_value parse_description(const str& description) {
    // The first character is checked before parsing, so an array, a number or plain text gives an
    // empty value. Its url is then empty, and action_url_request returns before it logs or sends.
    str text = description.trim(str(" \t\r\n"));
    if (text.empty() || text.at(0) != '{') return json_value();
    return json_value::from_text(text);
}

// "5000ms" counts as 5000; a text without leading digits as 0.
uint32_t leading_milliseconds(const str& text, uint32_t when_empty) {
    if (text.empty()) return when_empty;
    uint64_t value = 0;
    for (int i = 0; i < text.length() && text.at(i) >= '0' && text.at(i) <= '9'; i++) {
        value = value * 10 + uint64_t(text.at(i) - '0');
        // Stops at the largest 32-bit value, so 4294967296 becomes 4294967295. Returning inside
        // the loop also keeps the 64-bit sum from overflowing on a long run of digits.
        if (value > 0xffffffffu) return 0xffffffffu;
    }
    return uint32_t(value);
}

// Escapes the values, not the template, so the markup written in the body stays as it is and a
// quote in a caller's name cannot end a JSON string. An unknown or empty encoding leaves the
// values unchanged.
std::map<str, str> encoded_values(const std::map<str, str>& variables, const str& encoding) {
    std::map<str, str> out;
    for (const auto& [name, value] : variables) {
        if (encoding == "json") out[name] = json_escape_utf8(value);
        else if (encoding == "xml") out[name] = xml_escape(value);
        else if (encoding == "url") out[name] = url_encode(value);
        else out[name] = value;
    }
    return out;
}

std::map<str, str> url_values(const std::map<str, str>& variables) {
    std::map<str, str> out;
    for (const auto& [name, value] : variables) out[name] = url_encode(value);
    return out;
}

// The copy of the variables that log lines may show.
std::map<str, str> masked_variables(const std::map<str, str>& variables) {
    std::map<str, str> out = variables;
    // Works on a copy; the request itself is expanded from the real values.
    for (auto& [name, value] : out)
        if (is_secret_variable(name)) value = masked_value;
    return out;
}

// Looks for the start of the tag without its closing brace, so longer tag names that begin the
// same way count as secret too.
bool refers_to_secret(const str& text) {
    return text.find(str("{pass")) >= 0 || text.find(str("{token")) >= 0;
}

str without_line_breaks(const str& text) {
    return text.replace_all(str("\r"), str("")).replace_all(str("\n"), str(""));
}

// The system log and the tenant's own log are switched separately, so one event may be written to
// both, to one or to neither.
void log_both(int level, int tenant, const str& text, const str& detail) {
    bool system_log = log_enabled(log_webclient, level);
    bool own_log = tenant > 0 && log_enabled_for_domain(log_webclient, level, tenant);
    if (system_log) log_message(log_webclient, level, tenant, text, detail);
    if (own_log) log_message_for_domain(log_webclient, level, tenant, text, detail);
}

// The header text of the "headers" member: variables unescaped but without CR
// and LF (a value must not start a header of its own), one kept line per
// "name: value" line. content_type_given reports a Content-Type among them.
str header_lines(const str& templ, const std::map<str, str>& values, bool& content_type_given,
                 bool& holds_secret) {
    str out;
    if (templ.empty()) return out;
    std::map<str, str> clean;
    // Values are cleaned before expansion and the template is split into lines before it, so the
    // number of header lines depends on the template alone.
    for (const auto& [name, value] : values) clean[name] = without_line_breaks(value);
    for (const str& raw_line : str_split(templ, '\n', -1)) {
        str line = expand_template_variables(raw_line.trim_right('\r'), clean);
        // A line that is empty or has no colon after expansion is dropped.
        if (line.empty() || line.find(':') < 0) continue;
        // Tests the expanded line, so a header name that comes from a variable is recognised as
        // well.
        if (line.left(line.find(':')).trim(str(" \t\r\n")).to_lower() == "content-type") content_type_given = true;
        // Has to look at the raw line, because the tag is gone once it is expanded.
        if (refers_to_secret(raw_line)) holds_secret = true;
        out += line + str("\r\n");
    }
    return out;
}

// Turns the credentials into header lines according to the mode. The comparison is exact, so the
// mode must already be in lower case. A mode that is not listed adds nothing.
str authentication_lines(const action_url_auth& auth) {
    auto value = [&](const char* name) {
        auto it = auth.find(str(name));
        return it == auth.end() ? str() : it->second;
    };
    str mode = value("auth"), user = value("user"), pass = value("pass");
    // A user without a mode means basic: user "bob" with password "pw" sends the base64 form of
    // "bob:pw".
    if (mode == "basic" || (mode.empty() && !user.empty()))
        return format_text("Authorization: Basic %s\r\n", {format_arg_str(base64_encode(user + str(":") + pass, -1))});
    if (mode == "bearer") return format_text("Authorization: Bearer %s\r\n", {format_arg_str(pass)});
    if (mode == "rackspace")
        return format_text("X-Auth-Token: %s\r\nX-Project-Id: %s\r\n",
                           {format_arg_str(value("token")), format_arg_str(value("tenant"))});
    if (mode == "dnsme") {
        // The date is formatted once because the signature covers that very text; a second reading
        // of the clock could differ from the header and make the signature fail.
        str date = format_http_date(int64_t(usec_time::now().seconds()));
        str tag = hex_encode(hmac_sha1(pass, date), false);
        return format_text("x-dnsme-apiKey: %s\r\nx-dnsme-requestDate: %s\r\nx-dnsme-hmac: %s\r\n",
                           {format_arg_str(user), format_arg_str(date), format_arg_str(tag)});
    }
    return str();
}

str content_type_line(const str& encoding) {
    if (encoding == "json") return str("Content-Type: application/json\r\n");
    if (encoding == "xml") return str("Content-Type: application/xml\r\n");
    if (encoding == "url") return str("Content-Type: application/x-www-form-urlencoded\r\n");
    if (encoding == "ascii") return str("Content-Type: text/ascii\r\n");
    return str();
}

}  // namespace

str action_url_target(const str& description, const std::map<str, str>& variables) {
    // URL-encodes the variables whatever the encoding member says, as that member applies to the
    // body only.
    return expand_template_variables(parse_description(description).get_string(str("url")), url_values(variables));
}

str action_url_body(const str& description, const std::map<str, str>& variables) {
    json_value v = parse_description(description);
    return expand_template_variables(v.get_string(str("body")),
                                     encoded_values(variables, v.get_string(str("encoding")).to_lower()));
}

void action_url_request(int tenant, const str& description, const std::map<str, str>& variables,
                        webclient_callback callback, const str& argument, const action_url_auth& auth) {
    json_value v = parse_description(description);
    str url_template = v.get_string(str("url"));
    // A description without a URL ends here without calling the callback.
    if (url_template.empty()) return;
    str encoding = v.get_string(str("encoding")).to_lower();
    if (log_level_for_domain(log_webclient, tenant) >= 9) {
        str listing;
        for (const auto& [name, value] : masked_variables(variables))
            listing += format_text("%s=%s\n", {format_arg_str(name), format_arg_str(value)});
        log_both(9, tenant, format_text("ActionURL: Parameters for request to %s:", {format_arg_str(url_template)}),
                 listing);
    }
    // Timeouts are in milliseconds. A missing one gives 15000, but a text that does not start with
    // a digit gives 0.
    uint32_t connect_timeout = leading_milliseconds(v.get_string(str("contimeout")), 15000);
    uint32_t read_timeout = leading_milliseconds(v.get_string(str("readtimeout")), 15000);
    // Credentials are added last and so replace variables of the same name; this is what lets a
    // template use {user}, {pass} or {token}.
    std::map<str, str> values = variables;
    for (const char* name : {"user", "pass", "token", "tenant"}) {
        auto it = auth.find(str(name));
        if (it != auth.end()) values[str(name)] = it->second;
    }
    // The same values go out in three forms: URL-encoded in the URL, in the declared encoding in
    // the body, and in the headers with just the line breaks removed.
    str url = expand_template_variables(url_template, url_values(values));
    str body_template = v.get_string(str("body"));
    str body = expand_template_variables(body_template, encoded_values(values, encoding));
    // The method stands in the request's first line, so a line break in it would start a header.
    str method = without_line_breaks(v.get_string(str("method")).to_upper());
    // Without a method the expanded body decides: empty text gives GET, anything else POST.
    if (method.empty()) method = body.empty() ? str("GET") : str("POST");
    bool content_type_wanted = method == "POST" || method == "PUT";
    bool content_type_given = false, header_secret = false;
    str header_text = header_lines(v.get_string(str("headers")), values, content_type_given, header_secret);
    // A Content-Type from the description wins over the one derived from the encoding, so that the
    // request does not carry two.
    if (content_type_given) content_type_wanted = false;
    header_text += authentication_lines(auth);
    if (content_type_wanted) header_text += content_type_line(encoding);
    // Decided on the template, since the expanded body no longer shows where a value came from.
    // The result selects the masked body for the log below and switches off the client's own body
    // logging.
    bool body_secret = refers_to_secret(body_template);
    if (log_enabled(log_webclient, 5) || (tenant > 0 && log_enabled_for_domain(log_webclient, 5, tenant))) {
        str shown_body = body_secret
                             ? expand_template_variables(body_template, masked_variables(encoded_values(values, encoding)))
                             : body;
        str shown_url = expand_template_variables(url_template, masked_variables(url_values(values)));
        log_both(5, tenant, format_text("Action URL request %s", {format_arg_str(shown_url)}), shown_body);
    }
    str scheme, host, path;
    split_http_url(url, scheme, host, path);
    http_headers headers = http_headers::from_text(header_text);
    // header_secret covers the whole request: one template line that uses a secret marks every
    // header sensitive, not just its own.
    for (http_header& h : headers.items) {
        str name = h.name.to_lower();
        // Token values and any line that drew on the password stay out of the
        // request log.
        if (name == "x-auth-token" || header_secret) h.sensitive = true;
    }
    webclient_options options;
    options.connect_timeout = connect_timeout;
    options.read_timeout = read_timeout;
    options.attempts = 1;
    options.verify_name = true;
    options.log_body = !body_secret;
    webclient_request_full(tenant, argument, scheme, host, path, method, body, headers, callback, options);
}

void action_url_response(const str& argument, const str& host, const str& path, int code, const str& body,
                         const http_headers&) {
    // The argument is the tenant id that send_action_url wrote as text; the callback has no other
    // way to learn the tenant.
    int tenant = argument.to_int();
    log_both(5, tenant, str("Action URL response"), body);
    // Codes below 300 end here after the log line. From 300 on, redirects included, the
    // administrator gets a notification, for example for 404.
    if (code < 300) return;
    admin_notification_send(tenant, setting_email_actionurl_fail, str("Webhook failure"),
                            format_text("The webhook to %s%s failed with error code %d.",
                                        {format_arg_str(host), format_arg_str(path), format_arg_int(code)}),
                            str(), true, true);
}

void send_action_url_with_callback(int tenant, const str& description, const std::map<str, str>& variables,
                                   webclient_callback callback, const str& argument) {
    if (description.empty()) return;
    json_value v = parse_description(description);
    str mode = v.get_string(str("auth")).to_lower();
    // This mode needs a token that the description does not contain, so the login takes over
    // together with the callback and its argument, and nothing is sent from here.
    if (mode == "rackspace") {
        identity_login_start(tenant, description, variables, callback, argument, v);
        return;
    }
    // Passes the three entries even when they are empty. The mode is already in lower case, as
    // authentication_lines expects.
    action_url_auth auth{{str("auth"), mode}, {str("user"), v.get_string(str("user"))},
                         {str("pass"), v.get_string(str("pass"))}};
    action_url_request(tenant, description, variables, callback, argument, auth);
}

void send_action_url(int tenant, const str& description, const std::map<str, str>& variables) {
    // Tenant 12 gives the argument "12"; an id without a row gives empty text.
    str argument = domains::rows.exists(tenant) ? format_text("%d", {format_arg_int(tenant)}) : str();
    send_action_url_with_callback(tenant, description, variables, action_url_response, argument);
}

// ---- the passwords inside stored descriptions ----

const char* const action_url_password_mask = "********";

namespace {

// The places [from, to) of the non-empty user-info passwords in the text, in order.
std::vector<std::pair<int, int>> userinfo_passwords(const str& text) {
    std::vector<std::pair<int, int>> out;
    const char* d = text.data();
    int n = text.length();
    for (int scheme = text.find(str("://")); scheme >= 0; scheme = text.find(str("://"), scheme + 3)) {
        // The part that can hold user-info ends at a slash, question mark, hash, blank or quote,
        // so an "@" later in the path or query is not taken for its end.
        int start = scheme + 3, end = start;
        while (end < n && d[end] != '/' && d[end] != '?' && d[end] != '#' && d[end] != ' ' && d[end] != '"') end++;
        int at = -1;
        // Takes the last "@", and below the first colon, so a password that contains either
        // character is covered whole.
        for (int i = start; i < end; i++)
            if (d[i] == '@') at = i;
        if (at < 0) continue;
        int colon = -1;
        for (int i = start; i < at && colon < 0; i++)
            if (d[i] == ':') colon = i;
        if (colon >= 0 && at > colon + 1) out.push_back({colon + 1, at});
    }
    return out;
}

// Each user-info password of the text replaced: by the mask (stored null), or,
// where the text holds the mask, by the password at the same place of stored.
bool replace_userinfo(str& text, const str* stored) {
    std::vector<std::pair<int, int>> places = userinfo_passwords(text);
    if (places.empty()) return false;
    std::vector<std::pair<int, int>> old;
    if (stored) old = userinfo_passwords(*stored);
    str out;
    int last = 0;
    bool changed = false;
    for (size_t i = 0; i < places.size(); i++) {
        // Copies the text between the places unchanged and swaps only the passwords. The offsets
        // always refer to the original text, so a replacement of another length does not shift
        // later places.
        auto [from, to] = places[i];
        str secret = text.substr(from, to - from);
        str put = secret;
        if (!stored) put = str(action_url_password_mask);
        else if (secret == action_url_password_mask && i < old.size())
            put = stored->substr(old[i].first, old[i].second - old[i].first);
        out += text.substr(last, from - last);
        out += put;
        last = to;
        if (!(put == secret)) changed = true;
    }
    out += text.substr(last);
    if (changed) text = out;
    return changed;
}

// Walks the strings of the value (with the stored value's counterpart, when
// keeping); true when one changed.
bool walk_passwords(json_value& v, const json_value* stored) {
    bool changed = false;
    if (v.type() == json_type_string) {
        const str* old = stored ? (stored->type() == json_type_string ? &stored->text_value() : nullptr) : nullptr;
        // When keeping, a string whose stored counterpart has another type is left alone; a null
        // pointer passed on here would mean masking instead.
        if (!stored || old) changed = replace_userinfo(v.text_value(), old);
    } else if (v.type() == json_type_object) {
        for (auto& [name, member] : v.object_members_mutable()) {
            const json_value* counterpart = nullptr;
            if (stored) {
                auto it = stored->object_members().find(name);
                // A member that the stored value lacks is new, so there is nothing to restore in
                // it.
                if (it == stored->object_members().end()) continue;
                counterpart = &it->second;
            }
            if (walk_passwords(member, counterpart)) changed = true;
        }
    } else if (v.type() == json_type_array) {
        json_items& items = v.array_items_mutable();
        for (size_t i = 0; i < items.size(); i++) {
            const json_value* counterpart = nullptr;
            if (stored) {
                // Items are paired by index; those beyond the end of the stored array stay as
                // posted.
                if (i >= stored->array_items().size()) break;
                counterpart = &stored->array_items()[i];
            }
            if (walk_passwords(items[i], counterpart)) changed = true;
        }
    }
    return changed;
}

}  // namespace

// Covers both the pass member and the passwords inside URLs at any depth. The mask has a fixed
// length, so it does not show how long the password is.
str action_url_mask_password(const str& description) {
    json_value v = json_value::from_text(description);
    if (v.type() != json_type_object) return description;
    bool changed = walk_passwords(v, nullptr);
    if (v.has_string(str("pass"))) {
        v.set_string(str("pass"), str(action_url_password_mask));
        changed = true;
    }
    // If nothing was masked the original text is returned rather than a new print of it, so its
    // spacing and member order survive.
    return changed ? json_value::to_text(v) : description;
}

// Counterpart of action_url_mask_password for saving an edited description. Posted text that is
// not an object is returned as it came.
str action_url_keep_password(const str& stored, const str& posted) {
    json_value v = json_value::from_text(posted);
    if (v.type() != json_type_object) return posted;
    json_value old = json_value::from_text(stored);
    bool changed = false;
    // Keeps the stored password if the posted one is absent or still the mask; any other text
    // replaces it.
    bool keep_pass = !v.has_string(str("pass")) || v.get_string(str("pass")) == action_url_password_mask;
    if (keep_pass && old.type() == json_type_object && old.has_string(str("pass"))) {
        v.set_string(str("pass"), old.get_string(str("pass")));
        changed = true;
    } else if (keep_pass && v.has_string(str("pass"))) {
        // The mask is no password: without a stored one there is none.
        v.erase_member(str("pass"));
        changed = true;
    }
    // The passwords inside URLs are restored separately from the pass member, and only if the
    // stored text is an object too.
    if (old.type() == json_type_object && walk_passwords(v, &old)) changed = true;
    return changed ? json_value::to_text(v) : posted;
}
