// History-Info of the legs a call rings: the entries of the call's primary
// leg and one entry per new outbound leg, numbered under the last entry's
// index by the call's own counter.
#pragma once
#include <vector>

class str;

// The list for a new outbound leg toward the URI; the call's counter goes up.
void history_info_for_outbound(int call_object, const str& uri, std::vector<str>& entries);
// The provider cobj_history_info.
void cobj_history_info_run(int call_object, int leg, const str& target, const str& reason, std::vector<str>& entries);
