// Two read-only views of one extension: the call queues he works with, with
// his role and login in each, and the syslog lines his phones sent, which only
// system administrators read.
#pragma once
#include "core/str.h"

struct rest_call;
class rest_reply;

void rest_user_acd(const rest_call& request, rest_reply& reply);
void rest_user_syslog(const rest_call& request, rest_reply& reply);
