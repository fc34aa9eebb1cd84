// /rest/user/{account}/registration, /rest/user/{account}/reghist and
// /rest/domain/{tenant}/reghist: where an extension is registered (with its
// app wake-up entries and static contacts), and how reliably extensions stayed
// registered.
#pragma once
#include "core/registry.h"
#include <vector>

struct rest_call;
class rest_reply;
class str;

// The resource statistics' registration counters (rows in all, rows without
// an event) of the system, of a tenant and of an account; without them no
// counter moves.
extern provider<void(int all, int without_event)> registration_usage_system;
extern provider<void(int tenant, int all, int without_event)> registration_usage_tenant;
extern provider<void(int account, int all, int without_event)> registration_usage_account;
// The JSON entries of the CTI monitors watching the account, appended to the
// list. Filled by CSTA.
extern provider<void(int account, std::vector<str>& entries)> csta_registration_entries;

void rest_user_registration(const rest_call& request, rest_reply& reply);
void rest_user_reghist(const rest_call& request, rest_reply& reply);
void rest_domain_reghist(const rest_call& request, rest_reply& reply);
