/*
 * Builds and sends the notices for missed calls, callback entries, unanswered SMS, full mailboxes,
 * black-listed callers, password resets, new accounts and extension status. A sender first tests
 * its settings, then fills a variable map and renders a template, which yields the HTML body and
 * may put entries into a header list. SMS goes out from that list before the mail's own
 * Content-Type and Subject are added to it, and the subject is the title of the rendered body.
 * Some events also leave by other ways: a push for a missed call, a JSON POST for the extension
 * status. The call handling and the registrar reach three of the senders through hooks filled at
 * start.
 */
#include "features/email_notifications.h"
#include "features/messages/sms_numbers.h"
#include "clients/email_compose.h"
#include "clients/email_template.h"
#include "clients/email_texts.h"
#include "clients/push_notifications.h"
#include "clients/sms_hook.h"
#include "clients/webclient.h"
#include "config/account_change.h"
#include "config/account_numbers.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/account_list.h"
#include "config/columns/acds.h"
#include "config/columns/apptokens.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/fcmregs.h"
#include "config/columns/hunts.h"
#include "config/columns/registrations.h"
#include "config/columns/user_alias.h"
#include "config/columns/users.h"
#include "config/groups.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/tenant_create.h"
#include "config/time_policy.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/int_set.h"
#include "core/log.h"
#include "features/call_handler.h"
#include "features/call_history.h"
#include "features/call_outcomes.h"
#include "features/feature_hooks.h"
#include "features/mailbox_counts.h"
#include "features/account_notifications.h"
#include "features/queues/queue_login.h"
#include "sip/address_texts.h"
#include "sip/caller_id_rules.h"
#include "sip/name_addr.h"
#include "sip/phone_number_forms.h"
#include "sip/registration_contacts.h"
#include "sip/registration_report.h"
#include "storage/table.h"
#include "util/html_text.h"
#include "util/random.h"
#include "util/text.h"
#include "calls/call_records.h"

provider<str(const str&, int)> script_qrcode_png("script_qrcode_png", provider_need::optional);
provider<str(int, int, int)> app_token_create("app_token_create", provider_need::optional);
provider<str(int)> tenant_web_base_url("tenant_web_base_url", provider_need::required);
provider<str(const str&)> help_link_entry("help_link_entry", provider_need::required);

namespace {

using variable_map = std::map<str, str>;

// Trimmed from each piece of a queue's address list, so the list may be written with spaces or
// line breaks around its semicolons.
const str blanks_and_line_ends(" \t\r\n");

str global_number(int tenant, const str& number) {
    return phone_number_forms::domain_global_number(tenant, number);
}

// The user part of the URI inside a full address text: "Ann" <sip:200@host> gives 200, without the
// display name or the host.
str uri_user(const str& address) { return name_addr::from_text(address).uri.get_user(); }

// The notification's template rendered for the tenant; the header entries the
// template opens (an "sms" text among them) land in the list.
str render(const char* file, int tenant, variable_map& v, email_header_list& headers) {
    return email_render_template(load_domain_file(str(file), tenant), tenant, v, str(file), headers);
}

// Called last before a mail is sent. The same list is handed to the SMS sender earlier, so adding
// these two entries sooner would put them in front of it as well.
void set_mail_headers(email_header_list& headers, const str& subject) {
    email_headers_set(str("Content-Type"), str("text/html"), headers, true);
    email_headers_set(str("Subject"), subject, headers, false);
}

// The variables a rendered page shares with the others. The sender variables are written after the
// language, so a caller that needs its own value for one of them has to set it after this call.
void common_variables(int tenant, const str& language, variable_map& v) {
    v[str("narrow")] = str("true");
    v[str("lang")] = language;
    email_set_sender_variables(tenant, v);
}

// The mode words of email_missed and email_mb_full.
bool mode_sends_sms(const str& mode) { return mode != "false" && mode != "email"; }
// "false" fails both tests, "email" passes only this one and "sms" only the other. Every other
// text, the empty one included, passes both, so an account with no mode stored gets SMS and
// e-mail.
bool mode_sends_email(const str& mode) { return mode != "false" && mode != "sms"; }

// The order matters: the SMS is sent while the list holds just what the template opened, and only
// then do the mail headers join it. With mode "sms" the function ends before the list is changed.
void send_by_mode(int account, const str& mode, const str& body, email_header_list& headers) {
    if (mode_sends_sms(mode)) sms_notify_account_cells(account, headers, str());
    if (!mode_sends_email(mode)) return;
    set_mail_headers(headers, html_extract_title(body));
    email_send_to_account(account, body, headers, {});
}

str web_base(int tenant) { return tenant_web_base_url(tenant); }

}  // namespace

// The kind of account decides where address, mode, time zone and language come from: an extension
// has its own, a hunt group takes zone and language from its tenant and has the fixed mode
// "email". The variables are filled before the mode is tested, because the push needs them too.
void notify_missed_call(int tenant, int account, int call) {
    str address, mode, zone, language;
    if (account_is_extension(account)) {
        address = account_setting(account, extensions::email_address);
        mode = account_setting(account, extensions::email_missed);
        zone = timezone_of_account(account);
        language = account_web_language(account);
    } else if (account_is_hunt_group(account)) {
        // The id column of the account's users row is the row number in the hunts table, where the
        // group's address is stored.
        int row = users::rows.get(account, users::id).to_int();
        address = hunts::rows.get(row, hunts::email);
        mode = str("email");
        zone = timezone_of_domain(tenant);
        language = domain_web_language(tenant);
    } else if (account_is_acd(account)) {
        mode = str("email");
        zone = timezone_of_domain(tenant);
        language = domain_web_language(tenant);
    }
    str from = cobjs.get(call, cobj_col::from), to = cobjs.get(call, cobj_col::to);
    variable_map v;
    v[str("from")] = caller_display_text(from, tenant, str());
    v[str("to")] = caller_display_text(to, tenant, str());
    // The caller's number goes in twice: "dest" as it stands in the call's address, "caller" in
    // the tenant's global form. They can differ, so a template must pick the one it means.
    v[str("dest")] = uri_user(from);
    v[str("caller")] = global_number(tenant, uri_user(from));
    v[str("callee")] = global_number(tenant, uri_user(to));
    str started = cobjs.text(call, cobj_col::accounting_start);
    // Without a recorded start the variable is left out of the map altogether rather than
    // formatted from an empty time.
    if (!started.empty()) v[str("start")] = format_time_of_day(tenant, started, zone, true, false);
    v[str("user")] = str(account);
    v[str("ext")] = account_name(account);
    v[str("ext-name")] = account_display_name(account);
    v[str("ext-department")] = users::rows.get(account, users::department);
    v[str("ext-building")] = users::rows.get(account, users::building);
    if (account_is_extension(account)) v[str("ext-position")] = account_setting(account, extensions::position);
    common_variables(tenant, language, v);
    v[str("history")] = email_call_history(call, language, true);
    // Stands before the mode test below, so each app registration of the extension gets its push
    // even when email_missed is "false".
    if (account_is_extension(account))
        for (int row : fcmregs::rows.find_all(fcmregs::user, str(account)))
            push_missed_call_notification(tenant, account, fcmregs::rows.get(row, fcmregs::token), v);
    // A missing address ends it only when e-mail is the sole way. With mode "sms" and no address
    // it goes on, since the cell phones are reached without one.
    if ((address.empty() && mode == "email") || mode == "false") return;
    email_header_list headers;
    str body = render("email_missed.htm", tenant, v, headers);
    send_by_mode(account, mode, body, headers);
}

// The queue's email_added setting is both the switch and the list of receivers; an empty one ends
// the function before anything is read from the call. The page is rendered once, in the tenant's
// language, and the same body goes to each receiver.
void notify_callback_added(int tenant, int queue, int call) {
    str list = account_setting(queue, acds::email_added);
    if (list.empty()) return;
    str from = cobjs.get(call, cobj_col::from), to = cobjs.get(call, cobj_col::to);
    variable_map v;
    v[str("caller-name")] = caller_display_text(from, tenant, str());
    v[str("callee-name")] = caller_display_text(to, tenant, str());
    v[str("caller-number")] = global_number(tenant, uri_user(from));
    v[str("callee-number")] = global_number(tenant, uri_user(to));
    v[str("group-name")] = account_display_name(queue);
    v[str("group-number")] = account_name(queue);
    v[str("start")] = format_time_of_day(tenant, cobjs.text(call, cobj_col::accounting_start), timezone_of_domain(tenant), true, false);
    v[str("user")] = str(queue);
    common_variables(tenant, domain_web_language(tenant), v);
    email_header_list headers;
    str body = render("email_callback.htm", tenant, v, headers);
    set_mail_headers(headers, html_extract_title(body));
    // The list is split at semicolons. A piece that does not parse as an e-mail address is passed
    // over and the rest still get their mail. The name and address parsed out only serve the test;
    // the trimmed piece itself is handed on, display name included.
    for (const str& piece : str_split(list, ';', -1)) {
        str trimmed = piece.trim(blanks_and_line_ends);
        str name, address;
        if (!parse_email_address(trimmed, name, address)) continue;
        email_send_to_address(tenant, trimmed, body, headers, {});
    }
}

// For a queue the function calls itself once for each manager, with the receiver unchanged, so the
// mail names the queue the SMS was sent to while address, mode and language are the manager's. For
// an extension it sends directly; another kind of account is only logged.
void notify_sms_by_email(int account, int receiver, const str& from, const str& to, const str& text) {
    int tenant = account_domain_id(account);
    if (account_is_acd(account)) {
        int_set managers = acd_manager_set(tenant, account);
        if (managers.empty()) {
            LOG_AT_WITH_DOMAIN(log_app, 5, tenant,
                               format_text("Agent group %s has no managers for missed message notitfication",
                                           {format_arg_str(account_name(account))}));
            return;
        }
        // The test for an extension keeps the recursion one level deep: a manager that is itself a
        // queue would otherwise spread the message to its own managers.
        for (int manager : managers)
            if (account_is_extension(manager)) notify_sms_by_email(manager, receiver, from, to, text);
        return;
    }
    if (!account_is_extension(account)) {
        LOG_AT_WITH_DOMAIN(log_email, 4, tenant,
                           format_text("Cannot send SMS email to %s", {format_arg_str(account_name(account))}));
        return;
    }
    str address = account_setting(account, extensions::email_address);
    str mode = account_setting(account, extensions::email_missed);
    if ((address.empty() && mode == "email") || mode == "false") return;
    variable_map v;
    // "from" and "to" are in the tenant's display form; the two "-plus" variables keep the numbers
    // exactly as they were passed in.
    v[str("from")] = domain_display_number(tenant, from);
    v[str("to")] = domain_display_number(tenant, to);
    v[str("from-plus")] = from;
    v[str("to-plus")] = to;
    v[str("message")] = text;
    str display = account_display_name(receiver), name = account_name(receiver);
    // A receiver with display name Sales and account name 700 appears as "Sales (700)"; without a
    // display name it is just "700", with no empty brackets.
    v[str("account")] = display.empty() ? name : format_text("%s (%s)", {format_arg_str(display), format_arg_str(name)});
    common_variables(tenant, account_web_language(account), v);
    email_header_list headers;
    str body = render("email_sms.htm", tenant, v, headers);
    send_by_mode(account, mode, body, headers);
}

namespace {

// Shared by the mails about a full mailbox and a black-listed caller. The log lines of both read
// "extension" back from the map, so this has to run before them.
void extension_variables(int account, variable_map& v) {
    v[str("extension")] = account_name(account);
    v[str("name")] = account_display_name(account);
    v[str("help")] = setting_value(setting_app_doc);
}

}  // namespace

// Stricter than the missed-call notice: an empty address stops the SMS as well, whatever the mode
// says. The call argument is not used.
void notify_mailbox_full(int account, int, int messages, int limit) {
    str mode = account_setting(account, extensions::email_mb_full);
    if (account_setting(account, extensions::email_address).empty() || mode == "false") return;
    int tenant = account_domain_id(account);
    variable_map v;
    extension_variables(account, v);
    v[str("num")] = str(messages);
    v[str("size")] = str(limit);
    common_variables(tenant, account_web_language(account), v);
    email_header_list headers;
    str body = render("email_mb_full.htm", tenant, v, headers);
    send_by_mode(account, mode, body, headers);
    LOG_AT_WITH_DOMAIN(log_email, 8, tenant,
                       format_text("Sent mailbox full email for extension %s", {format_arg_str(v[str("extension")])}));
}

// Off unless email_black_call is exactly "true", so an empty setting sends nothing. There is no
// mode word here: once it is on and an address exists, SMS and e-mail are both sent.
void notify_blacklisted_call(int account, int, const str& caller) {
    if (account_setting(account, extensions::email_address).empty() || account_setting(account, extensions::email_black_call) != "true")
        return;
    int tenant = account_domain_id(account);
    variable_map v;
    extension_variables(account, v);
    v[str("num")] = caller;
    common_variables(tenant, account_web_language(account), v);
    email_header_list headers;
    str body = render("email_black_call.htm", tenant, v, headers);
    // Kept in a variable because the SMS step comes between reading the title and setting the mail
    // headers.
    str subject = html_extract_title(body);
    sms_notify_account_cells(account, headers, str());
    set_mail_headers(headers, subject);
    email_send_to_account(account, body, headers, {});
    LOG_AT_WITH_DOMAIN(log_email, 8, tenant,
                       format_text("Sent call dropped due to blacklisted number email for extension %s",
                                   {format_arg_str(v[str("extension")])}));
}

// The tenant's counterpart of notify_blacklisted_call with the opposite default: only the word
// "false" turns it off, so an empty setting sends. The receivers are the tenant's email_cdr text,
// handed on in one piece, and no SMS is sent.
void notify_domain_blacklisted_call(int, const str& caller, int tenant) {
    if (!domains::rows.exists(tenant)) return;
    str list = domains::rows.get(tenant, domains::email_cdr);
    if (list.empty() || domains::rows.get(tenant, domains::email_dom_black_call) == "false") return;
    variable_map v;
    v[str("help")] = setting_value(setting_app_doc);
    v[str("num")] = caller;
    common_variables(tenant, domain_web_language(tenant), v);
    email_header_list headers;
    str body = render("email_dom_black_call.htm", tenant, v, headers);
    set_mail_headers(headers, html_extract_title(body));
    email_send_to_address(tenant, list, body, headers, {});
    // The name logged is not set in this function; it has to come from the sender variables that
    // common_variables fills in.
    LOG_AT_WITH_DOMAIN(log_email, 8, tenant,
                       format_text("Sent call dropped due to blacklisted number email for domain %s",
                                   {format_arg_str(v[str("domain")])}));
}

// The map is taken by value, so the changes made here do not reach the caller's copy.
// common_variables is not used because it would write "lang", which the caller has already
// supplied.
void send_password_reset_email(int tenant, const str& address, std::map<str, str> v) {
    v[str("help")] = setting_value(setting_app_doc);
    // Has to be read before the sender variables are set, which can replace it. If the caller gave
    // no domain, this yields an empty text, and that empty text is put back below.
    str domain = v[str("domain")];
    email_set_sender_variables(tenant, v);
    // The reset names the principal's own tenant (none for the system's).
    v[str("domain")] = domain;
    v[str("narrow")] = str("true");
    email_header_list headers;
    str body = render("email_pwreset.htm", tenant, v, headers);
    set_mail_headers(headers, html_extract_title(body));
    email_send_to_address(tenant, address, body, headers, {});
}

// ---- welcome and status ----

namespace {

const char* const alnum62 = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

// The time that many seconds from now, as seconds, a point and six digits of microseconds. A clock
// at 1500042 with 2 seconds added gives 3500042 and so "3.500042"; the zero padding keeps 42
// microseconds from reading as .42.
str now_time_text(int64_t plus_seconds) {
    usec_time t = usec_time::now();
    int64_t us = int64_t(t.v) + plus_seconds * 1000000;
    return format_text("%d.%06d", {format_arg_int64(us / 1000000), format_arg_int(int(us % 1000000))});
}

}  // namespace

// Needs an e-mail address on the account and ends silently without one, before any token or
// password is made. The order then is: variables, app link, password, rendering, SMS, QR code,
// mail. Link and password must be in the map before the page is rendered.
void send_welcome_email(int account, int) {
    str email_address = account_setting(account, extensions::email_address);
    if (email_address.empty()) return;
    int tenant = account_domain_id(account);
    std::vector<str> numbers;
    for (int row : user_alias::rows.find_all(user_alias::user, str(account))) {
        str name = user_alias::rows.get(row, user_alias::name);
        // Keeps the aliases that look like outside numbers: those with a leading plus or more than
        // five characters. "555123" is listed, while "70000" counts as internal and is left out.
        if (name.starts_with("+") || name.length() > 5) numbers.push_back(domain_display_number(tenant, name));
    }
    str lang = account_web_language(account);
    str link = web_base(tenant);
    variable_map v;
    v[str("extension")] = account_name(account);
    v[str("name")] = account_display_name(account);
    v[str("company")] = domains::rows.get(tenant, domains::display);
    v[str("email_address")] = email_address;
    v[str("position")] = account_setting(account, extensions::position);
    for (const column& c : {users::department, users::building, users::room}) v[str(c.text)] = users::rows.get(account, c);
    // The number to dial for voicemail: the tenant's code_govm when mailbox_call is "false",
    // otherwise the account's own name.
    v[str("mailbox")] = domains::rows.get(tenant, domains::mailbox_call) == "false" ? domains::rows.get(tenant, domains::code_govm)
                                                                           : account_name(account);
    v[str("pin")] = account_setting(account, extensions::mb_pin);
    str did;
    for (const str& n : numbers) {
        if (!did.empty()) did += ' ';
        did += n;
    }
    v[str("hasdid")] = str(numbers.empty() ? "false" : "true");
    v[str("did")] = did;
    v[str("link")] = link;
    v[str("useapp")] = str(link.starts_with("https://") ? "true" : "false");
    v[str("help")] = setting_value(setting_app_doc);
    email_set_sender_variables(tenant, v);
    // Set after the sender variables, so that the tenant's own name stands here whatever they put
    // under the same key.
    v[str("domain")] = domain_name(tenant);
    v[str("lang")] = lang;
    v[str("narrow")] = str("true");
    v[str("applink1")] = setting_value(setting_app_store_link);
    v[str("applink2")] = setting_value(setting_app_store_link2);
    for (const char* k : {"getting_start_link", "pbx_uguide_link", "pw_pin_change_link"})
        v[str(k)] = help_link_entry(str(k));
    // One setting is switch and lifetime at once: "false" means no QR code, "3600" a token valid
    // for 3600 seconds, and a text that reads as 0 a code holding the app password instead of a
    // token.
    str qr_setting = setting_value(setting_email_qrcode);
    bool qr = qr_setting != "false";
    v[str("qrcode")] = str(qr ? "true" : "false");
    str showpass = setting_value(setting_email_password);
    v[str("showpass")] = showpass.empty() ? str("false") : showpass;
    // The QR code and the link need both the setting and the group permission "app" for this
    // account.
    bool app = qr && group_permission(tenant, account, str("app"));
    int seconds = qr_setting.to_int();
    str token;
    if (app) {
        // A link always carries a token with a lifetime, so without a positive number of seconds
        // it is left out and only logged. The QR code further down is still made.
        if (seconds < 1) {
            LOG_AT_WITH_DOMAIN(log_email, 4, tenant, str("Sending a application link works only for time-based tokens"));
        } else {
            token = app_token_create(tenant, account, seconds);
            v[str("applink")] = format_text("%s/welcome.htm?app=%s&lang=%s",
                                            {format_arg_str(link), format_arg_str(token), format_arg_str(lang)});
            v[str("hasapplink")] = str("true");
            // Whole minutes, rounded down: 3600 seconds give 60 and 90 seconds give 1.
            v[str("linkdur")] = str(seconds / 60);
        }
    }
    if (showpass == "temp") {
        str password = random_string_from_alphabet(16, str(alnum62));
        v[str("password")] = password;
        // Earlier temporary passwords of the account are removed first, so the one in the newest
        // welcome mail is the only one left.
        apptokens::rows.delete_rows(apptokens::user, str(account), apptokens::type, str("user"), apptokens::factor, str("temp"));
        int row = apptokens::rows.new_row(false);
        apptokens::rows.set(row, apptokens::user, str(account), false, false);
        apptokens::rows.set(row, apptokens::type, str("user"), false, false);
        apptokens::rows.set(row, apptokens::factor, str("temp"), false, false);
        apptokens::rows.set(row, apptokens::token, password, false, false);
        apptokens::rows.set(row, apptokens::begins, now_time_text(0), false, false);
        apptokens::rows.set(row, apptokens::last, now_time_text(0), false, false);
        // 604800 seconds are seven days, counted from the sending of the mail.
        apptokens::rows.set(row, apptokens::expires, now_time_text(604800), true, false);
    } else if (showpass == "true") {
        v[str("password")] = account_setting(account, extensions::web_pass);
    }
    email_header_list headers;
    str body = render("email_welcome.htm", tenant, v, headers);
    str subject = html_extract_title(body);
    sms_notify_account_cells(account, headers, str());
    email_attachment_list attachments;
    if (app) {
        str text;
        if (seconds != 0) {
            // The token made for the link is used again, so link and QR code carry the same one; a
            // new one is created only when there is none yet.
            if (token.empty()) token = app_token_create(tenant, account, seconds);
            bool plain = link.starts_with("http://");
            text = format_text("{%j:%j,\"t\":%j}", {format_arg_cstr(plain ? "h" : "s"),
                                                    format_arg_str(link.substr(plain ? 7 : 8)), format_arg_str(token)});
        } else {
            str pass = account_setting(account, extensions::app_pass);
            // A missing app password is made and stored on the account, so the code in the mail
            // matches it. One that exists is kept, so sending the mail again does not change it.
            if (pass.empty()) {
                pass = random_string_from_alphabet(16, str(alnum62));
                account_set_setting(account, extensions::app_pass, pass);
            }
            text = format_text("{\"url\":%j,\"user\":%j,\"pass\":%j}",
                               {format_arg_str(link),
                                format_arg_str(format_text("%s@%s", {format_arg_str(account_name(account)),
                                                                     format_arg_str(domain_name(tenant))})),
                                format_arg_str(pass)});
        }
        attachments.push_back({script_qrcode_png(text, 128), str("cid:code.png"), str("image/png")});
    }
    set_mail_headers(headers, subject);
    email_send_to_account(account, body, headers, attachments);
}

void extension_status_response(const str&, const str&, const str&, int, const str&, const http_headers&) {}

// Serves up to four ways out: the account notification, SMS, e-mail and a POST to the configured
// URL. The values are gathered once in the map, which feeds both the page and the JSON.
void notify_extension_status_run(int account, bool send, bool forced) {
    int tenant = account_domain_id(account);
    // Done before any setting is looked at, so it happens on every call, also when nothing else is
    // sent.
    post_account_notification(account, tenant);
    str status = account_setting(account, extensions::email_status);
    bool sms = status != "false" && status != "email";
    // The e-mail needs send and an address in every case; forced overrides only the word "false".
    // It does not bring the SMS back, and the POST depends on neither, only on its URL being set.
    bool email = send && !account_setting(account, extensions::email_address).empty() && (status != "false" || forced);
    str url = setting_value(setting_extension_status_url);
    bool post = !url.empty();
    // Ends here before the mailbox is counted and the registrations are collected, when nobody
    // would receive the result.
    if (!sms && !email && !post) return;
    mailbox_counts counts = mailbox_message_counts(account);
    registration_sets regs = account_call_registrations(account);
    variable_map v;
    v[str("name")] = account_name(account);
    for (column c : {extensions::dnd, extensions::cfr, extensions::cfa, extensions::cfd, extensions::cfb, extensions::cfn,
                     extensions::block_cid, extensions::call_redial, extensions::call_return})
        v[str(c.text, c.length)] = account_setting(account, c);
    v[str("login")] = str(acd_agent_logged_in_any(account) ? "true" : "false");
    int mb = extension_mailbox_timeout(account);
    // A negative timeout is shown as an empty text, while 0 stays "0".
    v[str("mb_timeout")] = mb >= 0 ? str(mb) : str();
    v[str("cfn_timeout")] = str(extension_cfn_timeout(account));
    // Counts all contacts of the account. The table built below can be shorter, since it leaves
    // out rows with an event and those that have run out.
    v[str("registrations")] = str(int(regs.contacts.size()));
    v[str("messages")] = format_text("%d/%d", {format_arg_int(counts.new_messages), format_arg_int(counts.old_messages)});
    v[str("user")] = str(account);
    common_variables(tenant, account_web_language(account), v);
    str rows, json_rows;
    uint64_t now = scheduler_now().v;
    for (int row : regs.contacts) {
        if (!registrations::rows.get(row, registrations::event).empty()) continue;
        str date = registrations::rows.get(row, registrations::date);
        int64_t left = 0;
        // The expiry is stored as hexadecimal microseconds and read up to the first character that
        // is no hex digit: "1f4" gives 1, then 31, then 500. A row without a date is still listed,
        // with 0 seconds left.
        if (!date.empty()) {
            uint64_t expiry = 0;
            for (int i = 0; i < date.length(); i++) {
                int c = date.at(i), d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                              : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
                if (d < 0) break;
                expiry = expiry * 16 + uint64_t(d);
            }
            // Rounded to the nearest second: 1500000 microseconds left give 2, while 499999 give 0
            // and the row is skipped. Both values are made signed first, so that a time already
            // past comes out negative instead of huge.
            left = (int64_t(expiry) - int64_t(now) + 500000) / 1000000;
            if (left <= 0) continue;
        }
        str adr = registrations::rows.get(row, registrations::adr), ua = registrations::rows.get(row, registrations::user_agent);
        rows += format_text("<tr><td>%s</td><td>%s</td><td>%d</td></tr>\r\n",
                            {format_arg_str(html_escape_text(adr)), format_arg_str(html_escape_text(ua)),
                             format_arg_int(int(left))});
        // The separator goes in front of each entry but the first, so the array has no trailing
        // comma and stays empty when no row is listed.
        if (!json_rows.empty()) json_rows += ",\r\n";
        json_rows += format_text("{ \"contact\": %j, \"address\": %j, \"ua\": %j }",
                                 {format_arg_str(html_escape_text(registrations::rows.get(row, registrations::contact))),
                                  format_arg_str(html_escape_text(adr)), format_arg_str(html_escape_text(ua))});
    }
    v[str("regtable")] = rows;
    if (sms || email) {
        email_header_list headers;
        str body = render("email_extstatus.htm", tenant, v, headers);
        str subject = html_extract_title(body);
        // Sent before the mail headers are added, the same order as in send_by_mode.
        if (sms) sms_notify_account_cells(account, headers, str());
        if (email) {
            set_mail_headers(headers, subject);
            email_send_to_account(account, body, headers, {});
        }
    }
    if (!post) return;
    // The values come from the map as text, so numbers travel as quoted strings: two registrations
    // are "2". The registration list is inserted as it is, because its entries were already
    // written as JSON objects above.
    str json = format_text(
        "{\r\n\"action\": \"extension-status\",\r\n\"user\": %j,\r\n\"domain\": %j,\r\n\"dnd\": %j,\r\n\"cfr\": %j,\r\n"
        "\"cfa\": %j,\r\n\"cfd\": %j,\r\n\"cfb\": %j,\r\n\"cfn\": %j,\r\n\"mb_timeout\": %j,\r\n\"cfn_timeout\": %j,\r\n"
        "\"call_redial\": %j,\r\n\"call_return\": %j,\r\n\"registrations\": %j,\r\n\"messages\": %j,\r\n\"user\": %j,\r\n"
        "\"lang\": %j,\r\n\"regtable\": [ %s ]\r\n}\r\n",
        {format_arg_str(v[str("name")]), format_arg_str(domain_name(tenant)), format_arg_str(v[str("dnd")]),
         format_arg_str(v[str("cfr")]), format_arg_str(v[str("cfa")]), format_arg_str(v[str("cfd")]),
         format_arg_str(v[str("cfb")]), format_arg_str(v[str("cfn")]), format_arg_str(v[str("mb_timeout")]),
         format_arg_str(v[str("cfn_timeout")]), format_arg_str(v[str("call_redial")]),
         format_arg_str(v[str("call_return")]), format_arg_str(v[str("registrations")]),
         format_arg_str(v[str("messages")]), format_arg_str(v[str("user")]), format_arg_str(v[str("lang")]),
         format_arg_str(json_rows)});
    str scheme, host, path;
    split_http_url(url, scheme, host, path);
    http_headers h;
    add_http_header(h, str("Content-Type"), str("application/json"));
    webclient_request(tenant, str(), scheme, host, path, str("POST"), json, h, extension_status_response, 3);
}

// Asks the permission groups about each active account of the tenant. The result is not limited to
// extensions, so a caller that wants only those has to test for it, as notify_sms_by_email does.
int_set acd_manager_set(int tenant, int queue) {
    int_set out;
    for (int account : accounts_find_active(str("domain"), str(tenant)))
        if (group_permission_for(tenant, account, queue, str("acd"))) out.insert(account);
    return out;
}

// Has to run before the first call or registration event that should notify anyone, because these
// three are reached through the hooks it fills.
void email_notifications_start() {
    send_missed_call_email.provide(notify_missed_call);
    notify_black_call.provide(notify_blacklisted_call);
    notify_extension_status.provide(notify_extension_status_run);
}
