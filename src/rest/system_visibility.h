// /rest/system/visibility and /rest/system/css: what the browser application
// shows, before and after login. Open to every caller; what they reveal
// depends on the rights the request carries.
#pragma once

class http_request;
class str;

void rest_system_visibility(http_request& connection, const str& method, const str& query);
void rest_system_css(http_request& connection, const str& method);
