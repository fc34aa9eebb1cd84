// Doors a user opens, closes and clicks over REST, where one of his groups
// grants him the door; every command is written to the log.
#pragma once
#include "core/str.h"

struct rest_call;
class rest_reply;

void rest_user_door(const rest_call& request, rest_reply& reply);
