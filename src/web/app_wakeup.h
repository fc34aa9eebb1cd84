// The mobile apps' side of the calls parked for them (sip/app_calls.h): the
// app's WebSocket login leaves its push token, and the app, woken by a push,
// asks over its WebSocket for the INVITEs of the call ports it was told of.
#pragma once
#include <map>

class http_request;
class json_value;
class str;

// The first word of the User-Agent of the system's own mobile app in version
// 13: it keeps its parked calls until they expire and gets the first one of
// its account unasked when it logs in.
extern const char* const own_app_v13_agent;

// An upgrade bound to an account that carries "token" (and "device") in its
// query: the account's fcmregs row is written (the other rows dropped unless
// the account's mfcm is "true"); the own app in version 13 then gets its
// first parked INVITE.
void app_websocket_login(http_request& connection, const std::map<str, str>& query);
// "fcm-reply": {"data":"[{\"id\":PORT},...]","confirm":"true"}. A call goes
// only to a connection logged in as the account whose token it woke.
void command_fcm_reply(http_request& connection, const json_value& command);
// Registers "fcm-reply".
void app_wakeup_start();
