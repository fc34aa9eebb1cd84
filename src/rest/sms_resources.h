// The tenant's SMS configuration over REST (provider accounts, numbers,
// messaging policies and their subscription lists, one handler selected by
// "context") and the system administrator's list of every SMS number.
#pragma once

struct rest_call;
class rest_reply;
class str;

void rest_domain_sms(const rest_call& request, rest_reply& reply);
void rest_system_sms(const rest_call& request, rest_reply& reply);

// Deletions with their dependants; the flag says whether the activity log
// names the deleted row (dependants never are).
void sms_provider_delete(const rest_call& call, int tenant, int provider, bool log);
void sms_number_delete(const rest_call& call, int tenant, int number, bool log);
void sms_policy_delete(const rest_call& call, int tenant, int policy, bool log);
void sms_opting_delete(const rest_call& call, int tenant, int opting, bool log);
