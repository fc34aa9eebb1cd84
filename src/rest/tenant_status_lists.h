// What the tenant's status and settings pages list: its current registrations
// and push entries, its own log (shown and cleared), and the audio files and
// device dial plans their drop-down boxes offer.
#pragma once
#include "core/registry.h"
#include "core/str.h"
#include <vector>

struct log_record;
struct rest_call;
class rest_reply;

// One record of the tenant's log view (no tenant field): an extra text that
// is no valid UTF-8 goes as hexadecimal under "att".
str tenant_log_record_json(const log_record& record);
// Seconds from b to a, rounded half up (also below zero).
int64_t seconds_between_rounded(int64_t a_usec, int64_t b_usec);

void rest_domain_registrations(const rest_call& request, rest_reply& reply);
void rest_domain_log(const rest_call& request, rest_reply& reply);
void rest_system_audiofiles(const rest_call& request, rest_reply& reply);
void rest_domain_audiofiles(const rest_call& request, rest_reply& reply);
void rest_domain_pnp_dialplans(const rest_call& request, rest_reply& reply);

// The device dial plans as {"id","name"} objects in key order, their names in
// the language (provided by the provisioning's device dial plans).
extern provider<void(std::vector<str>& out, const str& language)> device_dial_plan_list;
