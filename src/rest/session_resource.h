// /rest/system/session, where the web interface starts: the bootstrap data
// for the caller's session, the session's switches (tenant, account,
// language), sign-in by password or by a hand-over token, and sign-out; and
// the apps' sign-in by account and app password with their start-screen data.
#pragma once
#include "core/registry.h"

class http_request;
struct rest_call;
class rest_reply;
class str;

// host: the request's Host header value, trimmed and lower-cased.
void session_resource(const rest_call& request, rest_reply& reply);

// The apps' sign-in: the reply object of counters and settings, or "false".
str app_login(http_request& connection, const str& session_key, const str& account_text, const str& password);
// Missed calls of the account within the span in seconds whose caller was
// not called back; the tenant is not used.
int count_missed_calls(int account, int tenant, int span);

// The hand-over tokens held now (the memory statistics' count).
int handover_token_count();
// Forgets every hand-over token (tests).
void handover_tokens_clear();

// Whether this system watches a primary system for failover; given by the
// daemon, which runs that watch.
extern provider<bool()> failover_standby_checking;
