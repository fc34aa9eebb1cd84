// Call-back requests that a queue caller leaves in a mailbox: a voicemail
// message without audio whose text is read and whose speech spells the number
// to call; and the turn of a text template with variables into prompt items.
#pragma once
#include "core/str.h"
#include <map>

// Creates the message, hands it to the delivery and recomputes the
// message-waiting state; the new row's id.
int voicemail_add_callback_request(int tenant, int mailbox, const str& number, const str& from, const str& to,
                                   const str& call_id);
// The text around "{variable}" is spoken in the language; a variable's value is
// taken as prompt items unchanged; an undefined one adds nothing.
str speech_prompts_from_template(const str& text, const str& language, const std::map<str, str>& variables);
