// Doors a user opens, closes and clicks over REST, where one of his groups
// grants him the door; every command is written to the log.
#pragma once
#include "core/str.h"

class http_request;

void rest_user_door(http_request& connection, int account, const str& method, const str& query);
