// /rest/system/users: every account of every tenant for the account pickers;
// /rest/system/getip: the local address and port under which a device at an
// address reaches the system by TFTP, HTTP or HTTPS.
#pragma once

struct rest_call;
class rest_reply;
class str;

void rest_system_users(const rest_call& request, rest_reply& reply);
void rest_system_getip(const rest_call& request, rest_reply& reply);
// The first word of a port list that is an integer; 0 when none is.
int first_port_of(const str& list);
