// The keyword policy of an SMS number: inbound texts that match its opt-out
// keywords mark the sender as opted out, and its keywords (some only while a
// service flag is on) send their automatic answers from the receiving number.
#pragma once

#include "storage/column.h"

class str;

// Policy id 0 does nothing.
void sms_policy_apply(int tenant, int policy, const str& outside, const str& local, const str& name, const str& text);
// True when the policy's keyword cell matched the text (the answer, if any,
// then sent). smspolicy columns; a flag column without a name means no flag.
bool sms_policy_keyword_match(int tenant, int policy, const str& text, column keyword_column, column flag_column,
                              column response_column, const str& outside, const str& local, const str& name);
// Whether the text passes one keyword (the six forms: "/re/", "/re/i",
// "*word*", "*word", "word*", plain).
bool sms_keyword_matches(const str& keyword, const str& text);
bool sms_policy_respond(bool matched, int tenant, int policy, column response_column, const str& outside,
                        const str& local, const str& name);
void sms_opting_set(int tenant, int policy, const str& outside, const str& status);
