// What the sign-in records and one-time app tokens show over REST: the pages
// of web sign-ins of /rest/system/weblogin and /rest/domain/<t>/weblogin, and
// the account credentials /rest/system/token hands a new app.
#pragma once

struct rest_call;
class rest_reply;
class str;

void weblogin_list_system(const rest_call& request, rest_reply& reply);
void weblogin_list_tenant(const rest_call& request, rest_reply& reply);
// No sign-in is asked: the one-time token or the session key is the credential.
void rest_token(const rest_call& request, rest_reply& reply);
