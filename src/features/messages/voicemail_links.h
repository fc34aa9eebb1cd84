// What goes with a new voicemail: the signed, time-limited download link of
// its audio, and the voicemail action URL with the message's and the owner's
// details as variables.
#pragma once
#include <map>

class str;

// "%s/rest/user/%s/message/%d/%s/%s.wav", valid for 1800 s. The owner's
// app_pass is made (16 characters) when empty.
str voicemail_message_link(int tenant, int account, int message);
// The link for an expiry text already chosen.
str voicemail_message_link_at(int tenant, int account, int message, const str& expiry);
// The 26 variables of the action URL.
std::map<str, str> voicemail_action_variables(int tenant, int message, const str& text);
// Nothing for an empty setting value.
void voicemail_send_action_url(int tenant, int message, const str& text, const str& action_url);
