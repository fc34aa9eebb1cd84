// A tenant's emergency locations (/rest/domain/<t>/locations), their short
// form with every extension's effective location and the assignment of one
// (/rest/domain/<t>/location), and the re-sending of every emergency number
// to the location script (/rest/system/location).
#pragma once

struct rest_call;
class rest_reply;
class str;

void rest_domain_locations(const rest_call& request, rest_reply& reply);
void rest_domain_location(const rest_call& request, rest_reply& reply);
void rest_system_location(const rest_call& request, rest_reply& reply);
// How long a request handed to the location script waits for its resolve or
// reject before it is answered 504.
constexpr int location_hook_wait_seconds = 30;
