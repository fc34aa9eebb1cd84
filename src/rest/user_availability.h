// An extension's availability slots per day, group and activity, the days up
// to today (/rest/user/{account}/availability).
#pragma once

struct rest_call;
class rest_reply;
class str;

void rest_user_availability(const rest_call& request, rest_reply& reply);
