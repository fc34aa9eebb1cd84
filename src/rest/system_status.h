// /rest/system/status: one snapshot of the running system for a system
// administrator (version, addresses, table sizes, counters, disk, memory,
// uptime), and the outbound HTTP client's queues shown or cleared.
#pragma once

struct rest_call;
class rest_reply;
class str;

void rest_system_status(const rest_call& request, rest_reply& reply);
// The snapshot's JSON object; every figure is a count kept elsewhere, none is walked.
str system_status_json();
