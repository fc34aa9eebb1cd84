// A successful sign-in becomes a web session (white-listed address, the
// attributes the web server and REST code read, a sign-in record, a fresh key
// and cookie); sign-ins and failures are recorded in the table weblogin.
#pragma once
#include "core/clock.h"

class http_request;
class web_session;
class str;

void login_session_create(http_request& connection, const str& level, int owner, int tenant);
void weblogin_record(http_request& connection, web_session& session, bool success);
void weblogin_purge(const str& tenant, int64_t storage_seconds, usec_time now);
