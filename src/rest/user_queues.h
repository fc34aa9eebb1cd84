// Two read-only views of one extension: the call queues he works with, with
// his role and login in each, and the syslog lines his phones sent, which only
// system administrators read.
#pragma once
#include "core/str.h"

class http_request;

void rest_user_acd(http_request& connection, int account, const str& method);
void rest_user_syslog(http_request& connection, int account, const str& method);
