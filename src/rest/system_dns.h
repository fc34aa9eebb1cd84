// /rest/system/dns: the resolver's cache and the static DNS entries for a
// system administrator. A change drops the cached answer of the same type and
// name, so the next lookup sees it.
#pragma once

struct rest_call;
class rest_reply;
class str;

void rest_system_dns(const rest_call& request, rest_reply& reply);
