// The languages to use with an account (prompts, texts, tones) and the
// activity feed of an extension for its clients: one entry, the count, a page
// newest first, and the dismissal of a read entry.
#pragma once
#include <cstdint>

struct rest_call;
class rest_reply;
class str;

// "seconds.fraction" in milliseconds, rounded half up: a fraction of more
// than five digits counts as microseconds; 0 for text without exactly one point.
int64_t activity_time_ms(const str& text);
// The entry object of an activity row.
str activity_entry_json(int row);

// /rest/user/{account}/language.
void rest_user_language(const rest_call& request, rest_reply& reply);
// /rest/user/{account}/activity.
void rest_user_activity(const rest_call& request, rest_reply& reply);
