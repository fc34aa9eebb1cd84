// Action-URL notifications of calls: the variables that describe a call (each
// number in its raw, local, E.164, North American, plus and "00" notations)
// handed to the action-URL client when a call is created and when a group's
// call is connected to a member.
#pragma once
#include <map>

class str;

void add_address_variables(std::map<str, str>& variables, int tenant, const str& prefix, const str& address);
// Nothing for an empty URL.
void send_new_call_action_url(int call_object, int leg, int tenant, const str& url, const str& target, bool loopback,
                              int trunk, int account);
void send_connect_action_url(int call_object, int tenant, int group, int member);
