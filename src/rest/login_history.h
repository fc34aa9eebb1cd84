// What the sign-in records and one-time app tokens show over REST: the pages
// of web sign-ins of /rest/system/weblogin and /rest/domain/<t>/weblogin, and
// the account credentials /rest/system/token hands a new app.
#pragma once

class http_request;
struct rest_call;
class rest_reply;
class str;

void weblogin_list_system(http_request& connection, const str& method, const str& query);
void weblogin_list_tenant(http_request& connection, int tenant, const str& method, const str& query);
// No sign-in is asked: the one-time token or the session key is the credential.
void rest_token(const rest_call& request, rest_reply& reply);
