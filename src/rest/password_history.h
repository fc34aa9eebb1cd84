// Whether a password is in an extension's history without sending it
// (/rest/user/<u>/pwhist): the client gives the history digest of the
// candidate and the pool ("sip" or "http").
#pragma once

struct rest_call;
class rest_reply;
class str;

void rest_user_pwhist(const rest_call& request, rest_reply& reply);
