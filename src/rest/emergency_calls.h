// The live emergency calls of a user's tenant (/rest/user/<u>/emergency) for
// users whose groups grant "emergency": each call as one report with the
// calling user, caller and callee, times, live legs and location.
#pragma once

struct rest_call;
class rest_reply;
class str;

void rest_user_emergency(const rest_call& request, rest_reply& reply);
// The report of one call object (a JSON object).
str emergency_call_json(int call_object);
