// CTI monitors: each MonitorStart of a session on an extension or IVR node
// its accounts may watch is one row of csta_sessions, whose id the client sees
// as monitorCrossRefID in the reply and in every event of that device.
#pragma once
#include "core/str.h"
#include "storage/column.h"
#include <vector>

class int_set;
class object_store;

extern object_store csta_sessions;
// Its cells: the session id, account, device, start time, pending message and
// application id.
namespace csta_session_col {
inline constexpr column id{"i", 1, 0}, account{"u", 1, 1}, device{"d", 1, 2}, started{"t", 1, 3}, message{"m", 1, 4},
    application{"a", 1, 5};
}

void csta_init();
void csta_monitor_start(int tenant, const int_set& accounts, const str& header, const str& content, str& reply,
                        const str& session_id);
void csta_monitor_stop(int tenant, const int_set& accounts, const str& header, const str& content, str& reply,
                       const str& session_id);
int_set csta_account_monitors(int account);
str csta_monitor_session(int monitor);
// Every monitor of the session goes; the number deleted.
int csta_remove_session_monitors(const str& session_id);
void csta_append_monitor_entries(int account, std::vector<str>& entries);
str csta_statistics();
