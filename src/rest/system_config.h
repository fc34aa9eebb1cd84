// /rest/system/config: the system settings by name for system administrators
// (secrets never shown; an administrator of the table admins reads and writes
// five of them as his own row's columns), the branding settings before login,
// and the diagnostic thresholds of the running process. /rest/system/failover:
// the values of the failover check.
#pragma once
#include "core/registry.h"

struct rest_call;
class rest_reply;
class str;

// What the process itself offers these resources, registered by the start-up:
// the failover values as JSON and their write (the failover file is written
// and the check restarted), core files of unlimited size, and a notice to the
// operating system's log.
extern provider<str()> failover_values_json;
extern provider<void(const str& json)> failover_values_set;
extern provider<bool()> core_dumps_enable;
extern provider<void(const str& text)> system_log_notice;

void rest_system_config(const rest_call& request, rest_reply& reply);
void rest_system_failover(const rest_call& request, rest_reply& reply);
// The setting of the index as the caller sees it: for an administrator of the
// table admins (level 1) pw_user, email_list_performance, pw_adr and pw_api are
// his row's name, email, adr and api; everything else the setting's value.
str system_config_value(int level, int admin, int index);
