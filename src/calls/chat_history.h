// The users' conversations with one party (chist rows and their chat entries):
// the party's conversation key, the calls added to the conversations they
// belong to, a new conversation filled with the newest calls and voicemails,
// and the missed-call and chat counters pushed to the user's clients.
#pragma once
#include "core/registry.h"
#include "core/str.h"
#include <map>
#include <set>

// Per account, the parties already announced in one batch.
using chat_notified_set = std::map<int, std::set<str>>;

// ---- what the conversations reach of the voicemail ----
// Adds one voicemail to the owner's conversations (0: the matching ones).
// Filled by the voicemail.
extern provider<void(int message, chat_notified_set& announced, int history)> voicemail_to_chat_history;
// The mailbox retention policy, making room for that many messages.
// Filled by the voicemail.
extern provider<void(int account, int room_for)> voicemail_apply_policy;

// "+" and the global number, or "@" and the id of the tenant's extension of
// that name; empty otherwise.
str chat_peer_key(int tenant, const str& party);
// Adds the cdre row's call to its conversations (history 0: find them).
void chat_history_add_call(int cdre_row, chat_notified_set& notified, int history);
// The id of the new chist row, or 0 when none was made.
int chat_history_create(int tenant, int owner, int assignee, const str& m, const str& n, const str& e, bool force);
void notify_missed_calls(int tenant, int account, bool reload);
void notify_chat_count(int tenant, int account);
// The account's unmarked missed calls started within the window (seconds)
// whose call was not called back.
int missed_calls_count(int account, int tenant, int window);
// Always a day.
int missed_calls_window(int account, int tenant);
// The JSON of a call entry, from its cdre row.
str chat_call_entry(int cdre_row);
