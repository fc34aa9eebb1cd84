// What a trunk's registration status does outside the SIP layer: the row's
// status cells follow it, a change is logged and mailed to the tenant's
// administrators, the tenant's trunk-change action URL hears of it, and the
// registration metrics reports are mailed where the trunk asks for them.
#pragma once
#include <set>

class str;

// The new status ("code reason"), its detail text, a metrics report (empty for
// none) and the trunk's addresses for the trunk of that row id; nothing for a
// row that does not exist.
void trunk_status_changed(const str& trunk_id, const str& status, const str& minor, const str& metrics,
                          const std::set<str>& addresses);
