// Wake-ups and notices to the mobile apps through the push relay.
#pragma once
#include <map>

class str;

// The missed-call notice of the app token with the map's caller and lang.
// Least form until the push relay client lands: sends nothing.
void push_missed_call(int tenant, int account, const str& token, const std::map<str, str>& variables);
