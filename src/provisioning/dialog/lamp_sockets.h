// Lamps of browser phones and wallboards: which WebSocket connections watch
// which accounts (calls, do-not-disturb, message waiting, chat, a queue's
// outbound list), the JSON events they are sent, and the account messages
// queued during a loop pass. Connections are held by id and looked up again
// before every send.
#pragma once
#include "core/str.h"
#include <map>
#include <set>
#include <utility>
#include <vector>

struct dialog_info;

// The view of a watcher on an account's calls: 0 nothing, 1 lamp only, 2 with
// caller text, 3 ringing calls with caller text and pickup id, 4 ringing calls
// with pickup id alone.
int blf_view_level(int tenant, int subscriber, int account);

str blf_calls_json(int tenant, int account, const dialog_info& info, int level);
str blf_json_for_account(int tenant, int account, int level);
str blf_dnd_json(int tenant, int account);

void websocket_subscribe_blf(int connection, int tenant, int subscriber, const std::vector<int>& accounts, bool add);
void websocket_subscribe_user_calls(int tenant, int account, int connection, bool add);
void websocket_subscribe_outbound(int queue, bool add, int connection);
bool account_has_user_call_subscription(int account);

void websocket_push_blf(int tenant, int account, const dialog_info& info);
void websocket_push_dnd(int tenant, int account);
void websocket_push_mwi(int tenant, int account, const str& kind);
void websocket_push_chat(int tenant, int account);
void websocket_push_outbound(int tenant, int queue, int entry, const str& state);
bool websocket_queue_account_message(int tenant, int account, const str& text);
// {"action":"emergency-call"} queued for the tenant's accounts with the
// permission "emergency": an emergency call was answered or ended.
void emergency_call_watchers_notify(int tenant);
void websocket_push_account_action(int tenant, int account, const str& action);
void notify_user_change_now(int account);
void websocket_flush_account_messages();

// Takes a closed connection out of every lamp registry it entered, so that
// registries of quiet accounts do not grow with every reconnect.
void lamp_sockets_forget(int connection);

// The registries, for the statistics and tests.
struct lamp_registries {
    std::map<int, std::set<int>> user_calls;
    std::map<int, std::set<std::pair<int, int>>> blf;
    std::map<int, std::set<int>> dnd;
    std::map<int, std::set<int>> mwi;
    std::map<int, std::set<int>> outbound;
    std::map<int, std::map<int, bool>> chat_sent;
    std::map<int, std::set<str>> account_queue;
};
lamp_registries& lamp_sockets();

// How connections are reached: the web server's table, or a test's stand-in.
struct lamp_socket_io {
    bool (*exists)(int connection);
    int (*account_of)(int connection);
    void (*send)(int connection, const str& text);
};
void lamp_socket_io_set(const lamp_socket_io& io);
const lamp_socket_io& lamp_socket_io_current();

// The client commands "blf", "outbound-subscribe", "user-calls", "own-calls"
// and "orbit-calls", and the connection teardown hook.
void lamp_sockets_start();
