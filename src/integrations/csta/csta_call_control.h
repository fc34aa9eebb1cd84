// CTI requests on calls that exist already (answer, clear, hold, retrieve,
// alternate, reconnect), the requests the switch does not offer, and what
// every call and device request shares: reading its parameters, admitting the
// devices it names and resolving its connections to legs.
#pragma once
#include "core/str.h"
#include <map>

class int_set;

// The direct children of a request's content by lower-cased local name (a
// later child of the same name wins), each as sent (still escaped).
std::map<str, str> csta_params(const str& content);
// The named child's text, entities resolved; empty when absent.
str csta_param_text(const std::map<str, str>& params, const char* name);
// A device as clients name it: the part before the first "@".
str csta_device_part(const str& text);
// The callID and deviceID of a connection parameter.
void csta_param_connection(const std::map<str, str>& params, const char* name, str& call_id, str& device);
// The enabled account of the tenant that the device names; 0 when there is
// none or when the session has accounts and it is not among them.
int csta_permitted_device(int tenant, const int_set& accounts, const str& device);
// The leg of a connection whose device is admitted; 0 otherwise.
int csta_admitted_leg(int tenant, const int_set& accounts, const str& call_id, const str& device);
// A line of the CSTA category into the system log and the tenant's.
void csta_log(int level, int tenant, const str& text);

void csta_alternate_call(int tenant, const int_set& accounts, const str& header, const str& content, str& reply);
void csta_answer_call(int tenant, const int_set& accounts, const str& header, const str& content, str& reply);
void csta_clear_connection(int tenant, const int_set& accounts, const str& header, const str& content, str& reply);
void csta_hold_call(int tenant, const int_set& accounts, const str& header, const str& content, str& reply);
void csta_reconnect_call(int tenant, const int_set& accounts, const str& header, const str& content, str& reply);
void csta_retrieve_call(int tenant, const int_set& accounts, const str& header, const str& content, str& reply);
void csta_not_supported(int tenant, const int_set& accounts, const str& header, const str& content, str& reply);
