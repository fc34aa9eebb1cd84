// Call and key events to the CTI monitors of an account: one document per
// monitor, framed with invoke id 9999 and sent to the connection of the
// monitor's session, after the reply of a request that connection is in.
#pragma once
#include "core/str.h"

class http_request;
class int_set;
struct dialog_info;

void csta_send_to_monitor(int monitor, const str& document);
void csta_originated_event(const int_set& monitors, const str& calling, const str& called, const str& call_id);
void csta_delivered_event(const int_set& monitors, const str& calling, const str& called, const str& call_id,
                          const str& state);
void csta_established_event(const int_set& monitors, const str& calling, const str& called, const str& call_id);
void csta_connection_cleared_event(const int_set& monitors, const str& call_id);
void csta_held_event(const int_set& monitors, const str& call_id);
void csta_retrieved_event(const int_set& monitors, const str& call_id);
void csta_dnd_event(const int_set& monitors, const str& value);
// The ring count is written for "forwardNoAns" only.
void csta_forwarding_event(const int_set& monitors, const str& type, const str& status, const str& to, int rings);
void csta_out_of_service_event(const int_set& monitors);
void csta_back_in_service_event(const int_set& monitors);
void csta_stop_event(int call_object);
void csta_dtmf_event(int account, int call_object, const str& digit);

void csta_notify_extension_state(int tenant, int account, const dialog_info& info);
void csta_notify_ivr_node_state(int tenant, int account, const dialog_info& info);

int csta_delivered_count();
int csta_established_count();
// Forgets both call-id sets (tests).
void csta_call_sets_clear();
// Past this many ids, ids that no call leg holds any more leave a set.
constexpr int csta_call_set_limit = 1024;
// Unsent output of a CSTA connection past this closes it: a client that
// does not read would otherwise hold its events in memory without bound.
constexpr int csta_output_limit = 1 << 20;
bool csta_output_over_limit(const http_request& connection);
// Logs and removes the connection at once (its input handler allows that).
void csta_close_slow_reader(http_request& connection);
