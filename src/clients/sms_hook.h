// SMS leave the system through the administrator's script "sms.js", which
// knows the gateways; the features that send one (sign-in codes,
// notifications) hand over the text and never hear back.
#pragma once
#include "core/registry.h"
#include <vector>

class str;

// system.sms.send of "sms.js" (tenant, from, name, to, text): absent until the script hooks register it.
// Filled by the JavaScript hooks.
extern provider<void(int tenant, const str& from, const str& name, const str& to, const str& text)> sms_send_hook;

// The text from the sending number to the number through the hook; without
// the hook it only logs that nothing was sent.
void js_send_sms(int tenant, const str& from, const str& name, const str& to, const str& text);

// The number the tenant's automatic SMS come from: its sms_ani2, else the
// system's sms_default_ani2; empty (logged) when neither is set.
str sms_sender_number(int tenant);
// The SMS part of a rendered notification: the text of every ("sms", text)
// entry of the header list (taken out of it) to each cell phone of the
// account, unless the account's sms_enabled is "false" or no sending number
// exists.
struct email_header;
void sms_from_email_headers(int account, std::vector<email_header>& headers);
