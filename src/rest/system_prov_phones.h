// /rest/system/prov_phones: the phones seen on the network (DHCP requests and
// plug-and-play subscriptions) listed for a system administrator, and one of
// them made a provisioned phone of a tenant with its pairing window opened.
#pragma once

struct rest_call;
class rest_reply;
class str;

void rest_system_prov_phones(const rest_call& request, rest_reply& reply);
