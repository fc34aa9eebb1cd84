// /rest/system/swupdate: the software update's progress, and an update started
// from a URL (one at a time); /rest/system/script: script text run in the
// system's script context.
#pragma once

struct rest_call;
class rest_reply;
class str;

void rest_system_swupdate(const rest_call& request, rest_reply& reply);
void rest_system_script(const rest_call& request, rest_reply& reply);
