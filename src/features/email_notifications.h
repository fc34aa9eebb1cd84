// What users and tenant administrators are told by e-mail (and by SMS, where
// the template writes an "sms" header): missed calls, callback-list
// additions, SMS no agent took, full mailboxes, black-listed callers,
// password resets, the welcome e-mail and the extension status report. Each
// tests its switch, fills a variable map, renders the tenant's template and
// hands body and headers to the composer.
#pragma once
#include "core/registry.h"
#include <map>

class str;

// ---- what these mails reach above the features ----
// The PNG of a QR code holding the text, size pixels wide (the script
// "qrcode.js", function system.qrcode); empty without it.
// Filled by the JavaScript hooks.
extern provider<str(const str& text, int size)> script_qrcode_png;
// A new app token of the account valid the seconds (none: no expiry).
// Filled by the REST login service.
extern provider<str(int tenant, int account, int seconds)> app_token_create;
// The tenant's web address ("https://host:port"), c2d_root when set.
// Filled by the web server.
extern provider<str(int tenant)> tenant_web_base_url;
// The entry of the help-link table under the key, as far as it was loaded.
// Filled by the web server.
extern provider<str(const str& key)> help_link_entry;

void notify_missed_call(int tenant, int account, int call);
void notify_callback_added(int tenant, int queue, int call);
void notify_sms_by_email(int account, int receiver, const str& from, const str& to, const str& text);
void notify_mailbox_full(int account, int call, int messages, int limit);
void notify_blacklisted_call(int account, int call, const str& caller);
void notify_domain_blacklisted_call(int call, const str& caller, int tenant);
// The variables of the reset (password, minutes, link, extension, name,
// domain, lang) come from the login service.
void send_password_reset_email(int tenant, const str& address, std::map<str, str> variables);
void send_welcome_email(int account, int unused);
// The registrar's notify_extension_status: send, the e-mail may go; forced,
// even with email_status "false".
void notify_extension_status_run(int account, bool send, bool forced);
// The answer of the status POST; not looked at.
class http_headers;
void extension_status_response(const str& context, const str& host, const str& path, int status, const str& body,
                               const http_headers& headers);
// The accounts that manage the queue through the tenant's permission groups.
class int_set;
int_set acd_manager_set(int tenant, int queue);
// Registers the notifications with the call handling and the registrar.
void email_notifications_start();
