// /rest/system/visibility and /rest/system/css: what the browser application
// shows, before and after login. Open to every caller; what they reveal
// depends on the rights the request carries.
#pragma once

struct rest_call;
class rest_reply;
class str;

void rest_system_visibility(const rest_call& request, rest_reply& reply);
void rest_system_css(const rest_call& request, rest_reply& reply);
