// SMS leave the system through the administrator's script "sms.js", which
// knows the gateways; the features that send one (sign-in codes,
// notifications) hand over the text and never hear back.
#pragma once
#include "core/registry.h"

class str;

// system.sms.send of "sms.js" (tenant, from, name, to, text): absent until the script hooks register it.
// Filled by the JavaScript hooks.
extern provider<void(int tenant, const str& from, const str& name, const str& to, const str& text)> sms_send_hook;

// The text from the sending number to the number through the hook; without
// the hook it only logs that nothing was sent.
void js_send_sms(int tenant, const str& from, const str& name, const str& to, const str& text);
