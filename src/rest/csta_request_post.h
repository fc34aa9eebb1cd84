// /rest/system/csta: one CSTA request run for a tenant as if it had come
// over a CSTA connection of that tenant. The CSTA interface sits above the
// REST area and registers the handler at its start.
#pragma once
#include "core/registry.h"

class rest_reply;
struct rest_call;

extern provider<void(const rest_call& request, rest_reply& reply)> rest_system_csta;
// The row's handler: the registered one.
void rest_system_csta_request(const rest_call& request, rest_reply& reply);
