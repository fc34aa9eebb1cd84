// CTI requests that report: the tenant's extensions as CSTA devices (sent in
// segments after the reply), an agent's state in the tenant's call queues,
// and whether a user is available, busy, in do-not-disturb or offline.
#pragma once
#include "core/str.h"
#include <map>
#include <vector>

class int_set;

// The largest body a frame with a 4-byte invoke id carries.
constexpr int csta_segment_limit = 65535 - 8;

str csta_switching_devices_response(const str& cross_ref);
// The devices (name to account) as SwitchingFunctionDevices bodies of at
// most the limit each; lastSegment "false" on all but the last. One body for
// an empty list.
std::vector<str> csta_switching_devices_bodies(const str& cross_ref, const std::map<str, int>& devices, int limit);
void csta_get_switching_function_devices(int tenant, const int_set& accounts, const str& header, const str& content,
                                         str& reply, str& cross_ref);
// The framed SwitchingFunctionDevices messages of the tenant, in order.
std::vector<str> csta_queue_switching_devices(int tenant, const str& cross_ref);
void csta_get_agent_state(int tenant, const int_set& accounts, const str& header, const str& content, str& reply);
void csta_get_presence_state(int tenant, const int_set& accounts, const str& header, const str& content, str& reply);
