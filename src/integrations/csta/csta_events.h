// Call and key events to the CTI monitors of an account: one document per
// monitor, framed with invoke id 9999 and sent to the connection of the
// monitor's session, after the reply of a request that connection is in.
#pragma once
#include "core/str.h"
#include <cstdint>

class tcp_connection;
class int_set;
struct dialog_info;

// Which end of a call the monitored device is. The calling and called
// devices are the call's own (the caller is the calling device on both
// monitors). On the called side the monitored device is the one that alerts
// and answers (also when the call was dialled by another number of it); on
// the calling side that is the called device. The caller's connection is
// "connected" while the called one is "ringing".
enum class csta_side : uint8_t { calling, called };
const char* csta_delivered_state(csta_side side);

void csta_send_to_monitor(int monitor, const str& document);
void csta_originated_event(const int_set& monitors, const str& calling, const str& called, const str& call_id);
void csta_delivered_event(const int_set& monitors, const str& calling, const str& called, const str& call_id,
                          csta_side side);
// The DeliveredEvent sent first, where none was, carries the side's state.
void csta_established_event(const int_set& monitors, const str& calling, const str& called, const str& call_id,
                            csta_side side);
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

// Called with every recalculated state of a monitored extension, also one
// that did not change: a direct call's entry is the same from its ringing to
// its answer, which the monitors learn from the account's leg. Each call is
// reported when what it shows the monitors changes, once.
void csta_notify_extension_state(int tenant, int account, const dialog_info& info);
void csta_notify_ivr_node_state(int tenant, int account, const dialog_info& info);

int csta_delivered_count();
int csta_established_count();
// Forgets both call-id sets and what the monitors were last told (tests).
void csta_call_sets_clear();
// Past this many ids, ids that no call leg holds any more leave a set.
constexpr int csta_call_set_limit = 1024;
// Unsent output of a CSTA connection past this closes it: a client that
// does not read would otherwise hold its events in memory without bound.
constexpr int csta_output_limit = 1 << 20;
bool csta_output_over_limit(const tcp_connection& connection);
// Logs and removes the connection at once (its input handler allows that).
void csta_close_slow_reader(tcp_connection& connection);
