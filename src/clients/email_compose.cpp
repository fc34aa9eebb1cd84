/*
 * Turns a body, a header list and attachments into an outgoing mail. The two senders by account
 * and by address settle the sender and the recipients in display form, then call
 * email_send_message once per recipient. That one writes From and To, checks the header count and
 * takes one of two paths: the JSON post to the relay, whose outcome arrives later in
 * email_relay_callback, or a composed queued_email handed to the SMTP client. No state is kept
 * here between calls; the settings are read anew each time, so a change applies to the next mail.
 */
#include "clients/email_compose.h"
#include "clients/email_texts.h"
#include "clients/webclient.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/columns/domains.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/format.h"
#include "core/log.h"
#include "storage/table.h"
#include "util/encoding.h"
#include "util/mime_parts.h"
#include "util/random.h"
#include "util/str_builder.h"
#include "util/text.h"

namespace {

// Counted after From and To are set, so they are part of the limit: 1000 entries pass, 1001 are
// refused.
constexpr size_t header_entries_most = 1000;
// The mail relay of the "cloud" mode: an HTTPS service outside the system
// that takes a message as JSON.
const char* const relay_host = "relay.quilm.example:443";

void compose_log(int level, int tenant, const str& text) { LOG_AT_WITH_DOMAIN(log_email, level, tenant, text); }


// The sender address of the tenant's mail before it is put in display form.
str sender_text(int tenant, bool cloud_is_global) {
    // A tenant's own email_from counts only while email_global is not "true"; an empty one falls
    // back to the system's. The flag decides the "cloud" case: with it set, the system address
    // wins, without it the tenant's own does. The template variables pass true and the real sender
    // passes false.
    str global = setting_value(setting_email_global);
    if (global == "true" || (cloud_is_global && global == "cloud")) return setting_value(setting_email_from);
    str own = tenant > 0 && domains::rows.exists(tenant) ? domains::rows.get(tenant, domains::email_from) : str();
    return own.empty() ? setting_value(setting_email_from) : own;
}

// The items must be JSON text already, as they are joined without quoting; no items give "[]".
str json_list(const std::vector<str>& items) { return str("[") + str_join(items, ',') + str("]"); }

bool relay_post(int tenant, const email_header_list& headers, const str& body, const email_attachment_list& attachments) {
    std::vector<str> to, cc, bcc, parts;
    str subject, type;
    // Only the recipient fields, the subject and the content type are picked out for the JSON;
    // other headers, From included, do not go into it. For a repeated Subject or Content-Type the
    // last one counts, while repeated To, Cc and Bcc headers add up.
    for (const email_header& h : headers) {
        str n = h.name.to_lower();
        if (n == "to" || n == "cc" || n == "bcc") {
            str name, address;
            // An address that does not parse is left out of its list without ending the post.
            if (!parse_email_address(normalize_email_address(h.value), name, address)) continue;
            str item = format_text("{\"name\":%j,\"email\":%j}", {format_arg_str(name), format_arg_str(address)});
            (n == "to" ? to : n == "cc" ? cc : bcc).push_back(item);
        } else if (n == "subject") {
            subject = h.value;
        } else if (n == "content-type") {
            type = h.value;
        }
    }
    for (const email_attachment& a : attachments)
        parts.push_back(format_text("{\"content\":%j,\"type\":%j,\"name\":%j}",
                                    {format_arg_str(email_base64_lines(a.content)), format_arg_str(a.type),
                                     format_arg_str(a.name)}));
    // to.front() serves as the tag of the request below, so at least one To entry has to exist
    // from here on. Without one nothing is posted and the result is still true.
    if (to.empty()) return true;
    str json = format_text(
        "{\"subject\":%j,\"type\":%j,\"to\":%j,\"cc\":%j,\"bcc\":%j,\"body\":%j,\"attachments\":%j}",
        {format_arg_str(subject), format_arg_str(type), format_arg_str(json_list(to)), format_arg_str(json_list(cc)),
         format_arg_str(json_list(bcc)), format_arg_str(email_base64_lines(body)), format_arg_str(json_list(parts))});
    http_headers request_headers;
    add_http_header(request_headers, str("Content-Type"), str("application/json"));
    // The token travels in the query as the service wants it; the lists of
    // requests show the path without it.
    str path = str("/email?auth=") + setting_value(setting_token);
    // The tag is the JSON object of the first To entry, so that is the text the callback logs.
    // True after this means the request was handed over, not that the relay took it.
    webclient_request(tenant, to.front(), str("https"), str(relay_host), path, str("POST"), json, request_headers,
                      email_relay_callback, 3);
    return true;
}

}  // namespace

// 18 is the number of four-character groups in a line: 18 * 4 = 72 characters, which hold 18 * 3 =
// 54 bytes.
str email_base64_lines(const str& bytes) { return base64_encode(bytes, 18); }

void email_headers_set(const str& name, const str& value, email_header_list& headers, bool replace) {
    str lower = name.to_lower();
    for (email_header& h : headers) {
        // Only the first match is looked at: a second entry of the same name stays as it is, and a
        // replaced entry keeps the spelling of its name. Without replace an existing value wins,
        // which makes the call a way to set a default.
        if (h.name.to_lower() != lower) continue;
        if (replace) h.value = value;
        return;
    }
    headers.push_back({name, value});
}

void email_set_sender_variables(int tenant, std::map<str, str>& variables) {
    // A tenant id without a row is treated like the system: it gets the system's sender address
    // and no "domain" variable.
    bool exists = tenant > 0 && domains::rows.exists(tenant);
    str text = exists ? sender_text(tenant, true) : setting_value(setting_email_from);
    str name, address;
    parse_email_address(text, name, address);
    variables[str("email_source")] = address;
    if (exists) variables[str("domain")] = domain_name(tenant);
}

str email_tenant_sender(int tenant) { return normalize_email_address(sender_text(tenant, false)); }

bool email_send_to_account(int account, const str& body, const email_header_list& headers,
                           const email_attachment_list& attachments) {
    // The tenant comes from the account, not from the caller; it selects the sender, the log and
    // later the mail server.
    int tenant = account > 0 ? account_domain_id(account) : 0;
    if (account == 0 || tenant == 0) {
        compose_log(5, tenant, format_text("Cannot send email to user %s", {format_arg_str(account_name(account))}));
        return false;
    }
    str sender = email_tenant_sender(tenant);
    if (sender.empty()) {
        compose_log(6, tenant, format_text("Sender address for sending email to user %s is empty",
                                           {format_arg_str(account_name(account))}));
        return false;
    }
    bool group = account_is_hunt_group(account) || account_is_hoot(account);
    str list = account_setting(account, str(group ? "email" : "email_address"));
    std::vector<str> pieces;
    for (const str& p : str_split(list, ';', -1))
        if (!p.empty()) pieces.push_back(p);
    if (pieces.empty()) {
        compose_log(8, tenant, format_text("Email list for sending email to user %s is empty",
                                           {format_arg_str(account_name(account))}));
        return false;
    }
    bool all = true;
    // Each address gets a message of its own, so the recipients do not see each other in To. A
    // refused message clears the flag, but the loop goes on to the remaining addresses.
    for (const str& p : pieces) {
        str name, address;
        if (!parse_email_address(normalize_email_address(p), name, address)) {
            compose_log(8, tenant, format_text("No valid recipient for sending email to address %s", {format_arg_str(p)}));
            continue;
        }
        // A name written in the list is kept; a bare address gets the account's display name.
        if (name.empty()) name = account_display_name(account);
        if (!email_send_message(tenant, sender, format_email_address(name, address), body, headers, attachments))
            all = false;
    }
    return all;
}

bool email_send_to_address(int tenant, const str& address, const str& body, const email_header_list& headers,
                           const email_attachment_list& attachments) {
    str sender = email_tenant_sender(tenant);
    if (sender.empty()) {
        compose_log(6, tenant, str("No valid sender address for sending email to user"));
        return false;
    }
    // Normalizing yields an empty text for an address it can't use, which is caught here, before
    // anything is composed.
    str recipient = normalize_email_address(address);
    if (recipient.empty()) {
        compose_log(8, tenant, format_text("No valid recipient for sending email to address %s", {format_arg_str(address)}));
        return false;
    }
    return email_send_message(tenant, sender, recipient, body, headers, attachments);
}

queued_email email_compose_message(int tenant, const email_header_list& given, const str& body,
                                   const email_attachment_list& attachments) {
    queued_email m;
    m.domain = uint32_t(tenant > 0 ? tenant : 0);
    // Works on a copy, because the Content-Type value is rewritten below and further headers are
    // appended.
    email_header_list headers = given;
    str text_type;
    str boundary;
    for (email_header& h : headers) {
        str n = h.name.to_lower();
        if (n == "from" || n == "to" || n == "cc" || n == "bcc") {
            str name, address;
            // A header with an unusable address stays in the header list but adds no envelope
            // entry.
            if (!parse_email_address(normalize_email_address(h.value), name, address)) continue;
            // The envelope takes the bare address in lower case, without the display name; the
            // header keeps the text it had.
            str entry = format_email_address(str(), address.to_lower());
            // queued_email wants the From entry first, whatever the header order: To, Cc, From
            // becomes From, To, Cc.
            if (n == "from") m.envelope.insert(m.envelope.begin(), {h.name, entry});
            else m.envelope.emplace_back(h.name, entry);
            // Cc and Bcc are in the envelope only; the recipients list holds just the To
            // addresses.
            if (n == "to") m.recipients.push_back(entry);
        } else if (n == "content-type") {
            // Taken before h.value is overwritten: with attachments the header becomes
            // multipart/mixed, and the caller's type moves to the first part. So "text/html" ends
            // up there as text/html;charset="utf-8".
            text_type = h.value + str(";charset=\"utf-8\"");
            if (attachments.empty()) {
                h.value = text_type;
            } else {
                boundary = mime_new_boundary();
                h.value = format_text("multipart/mixed;boundary=\"%s\"", {format_arg_str(boundary)});
            }
        }
    }
    // The random UUID gives each message an id of its own; "localhost" stands in for the domain
    // while email_domain is empty.
    headers.push_back({str("Message-ID"),
                       format_text("<%s@%s>", {format_arg_str(format_uuid_v4(random_bytes_string(16))),
                                               format_arg_str(setting_value(setting_email_domain).empty()
                                                                  ? str("localhost")
                                                                  : setting_value(setting_email_domain))})});
    // A single body declares its base64 encoding in the message headers. With attachments each
    // part declares its own instead, and the message headers get none.
    if (attachments.empty()) {
        m.body = email_base64_lines(body);
        headers.push_back({str("Content-Transfer-Encoding"), str("base64")});
    } else {
        // Without a Content-Type of the caller the parts are still written
        // (with an empty boundary), and the text part is plain UTF-8 text.
        if (text_type.empty()) text_type = str("text/plain;charset=\"utf-8\"");
        str out("This is a multi-part message in MIME format.\r\n\r\n");
        mime_append_boundary(out, boundary);
        mime_append_header(out, str("Content-Transfer-Encoding"), str("base64"));
        mime_append_part_body(out, text_type, email_base64_lines(body));
        for (const email_attachment& a : attachments) {
            mime_append_boundary(out, boundary);
            mime_append_header(out, str("Content-Transfer-Encoding"), str("base64"));
            str part_type;
            // The four characters of "cid:" are cut off: "cid:logo" gives the Content-Id <logo>,
            // the form that an HTML reference to cid:logo is matched against.
            if (a.name.starts_with("cid:")) {
                mime_append_header(out, str("Content-Disposition"), str("inline"));
                mime_append_header(out, str("Content-Id"), format_text("<%s>", {format_arg_str(a.name.substr(4))}));
                part_type = a.type;
            } else {
                // The quoted name is used twice, as the filename of the disposition and as the
                // name parameter of the part's type.
                str quoted = quote_with_backslashes(a.name);
                mime_append_header(out, str("Content-Disposition"),
                                   format_text("attachment; filename=%s", {format_arg_str(quoted)}));
                part_type = a.type + format_text("; name=%s", {format_arg_str(quoted)});
            }
            mime_append_part_body(out, part_type, email_base64_lines(a.content));
        }
        mime_append_closing_boundary(out, boundary);
        m.body = out;
    }
    m.headers = headers;
    return m;
}

bool email_send_message(int tenant, const str& sender, const str& recipient, const str& body,
                        const email_header_list& given, const email_attachment_list& attachments) {
    if (sender.empty() || recipient.empty()) {
        compose_log(8, tenant, str("Dont send email because To/From header is empty"));
        return false;
    }
    email_header_list headers = given;
    // Replacing is on, so a From or To supplied by the caller gives way to the arguments. Both
    // headers must be in place before either path, since the envelope and the relay's lists are
    // built from them.
    email_headers_set(str("From"), sender, headers, true);
    email_headers_set(str("To"), recipient, headers, true);
    if (headers.size() > header_entries_most) {
        compose_log(1, tenant, str("Email: Too many headers, email ignored"));
        return false;
    }
    if (setting_value(setting_email_global) == "cloud") return relay_post(tenant, headers, body, attachments);
    // True means the mail was handed to its client; delivery and retries happen there, after the
    // return.
    email_client_submit(email_compose_message(tenant, headers, body, attachments));
    return true;
}

void email_relay_callback(const str& tag, const str&, const str&, int status, const str&, const http_headers&) {
    // Any status outside 200 to 299 counts as failed and is logged at level 5 instead of 7.
    if (status >= 200 && status <= 299) LOG_AT(log_email, 7, 0, format_text("Send email to %s", {format_arg_str(tag)}));
    else LOG_AT(log_email, 5, 0, format_text("Email to %s failed", {format_arg_str(tag)}));
}
