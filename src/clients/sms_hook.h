// SMS leave the system through the administrator's script "sms.js", which
// knows the gateways; the features that send one (sign-in codes,
// notifications) hand over the text and never hear back.
#pragma once
#include "core/registry.h"

class str;

// system.sms.send of "sms.js" (tenant, from, name, to, text): absent until the script hooks register it.
// Filled by the JavaScript hooks.
extern provider<void(int tenant, const str& from, const str& name, const str& to, const str& text)> sms_send_hook;
// The same with a WAV attached ("Send WAV").
// Filled by the JavaScript hooks.
extern provider<void(int tenant, const str& from, const str& name, const str& to, const str& text, const str& wav)>
    sms_send_wav_hook;
// The same with a chat attachment (its type, bytes, fetch address and file name).
// Filled by the JavaScript hooks.
extern provider<void(int tenant, const str& from, const str& name, const str& to, const str& text,
                     const str& content_type, const str& content, const str& url, const str& filename)>
    sms_send_mms_hook;
// The sending number of the tenant's automatic SMS; the SMS numbers register it.
extern provider<str(int tenant)> sms_automatic_sender;

// The text from the sending number to the number through the hook; without
// the hook it only logs that nothing was sent.
void js_send_sms(int tenant, const str& from, const str& name, const str& to, const str& text);
void js_send_mms(int tenant, const str& from, const str& name, const str& to, const str& text,
                 const str& content_type, const str& content, const str& url, const str& filename);
void js_send_sms_wav(int tenant, const str& from, const str& name, const str& to, const str& text, const str& wav);

// The number the tenant's automatic SMS come from (sms_automatic_sender).
str sms_sender_number(int tenant);
