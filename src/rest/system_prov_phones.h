// /rest/system/prov_phones: the phones seen on the network (DHCP requests and
// plug-and-play subscriptions) listed for a system administrator, and one of
// them made a provisioned phone of a tenant with its pairing window opened.
#pragma once

class http_request;
class str;

void rest_system_prov_phones(http_request& connection, const str& method, const str& body);
