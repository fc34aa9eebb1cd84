// /rest/system/mongodb: the state of every MongoDB client, and a system
// administrator's connect, close, insert and removal of one.
#pragma once

struct rest_call;
class rest_reply;
class str;

void rest_system_mongodb(const rest_call& request, rest_reply& reply);
