// History-Info of the legs a call rings: the entries of the call's primary
// leg and one entry per new target, numbered under the last entry's index.
#pragma once
#include <vector>

class str;

// The provider cobj_history_info.
void cobj_history_info_run(int call_object, int leg, const str& target, const str& reason, std::vector<str>& entries);
