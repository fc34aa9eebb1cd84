// An extension's do-not-disturb over REST: read, and changed for the account
// itself or, with the permission, for a colleague of the tenant.
#pragma once
#include "core/str.h"
#include <cstdint>

struct rest_call;
class rest_reply;

// The GET object of the account at the wall-clock second now.
str dnd_state_json(int account, int64_t now);
void rest_user_dnd(const rest_call& request, rest_reply& reply);
