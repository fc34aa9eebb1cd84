// Deleting an account with everything stored for it (registrations, logs,
// address book, chats, messages and their files, phones, groups, the type row,
// the names), and returning an extension to a fresh state while keeping its
// names, numbers and, on request, its credentials. The one place that knows
// every table an account id is written into.
#pragma once
#include "core/registry.h"
#include <cstdint>

class str;
struct event_origin;

// ---- what deletion and reset reach above the configuration ----
// Chat: the conversation leaves the tenant's chat index (keyed by its time).
// Filled by the chat store.
extern provider<void(int tenant, int conversation, int64_t time)> chat_index_remove;
// Conferences: a schedules row with its tenant file and scheduled calls.
// Without it only the row is deleted.
extern provider<void(int schedule)> scheduled_conference_delete;
// Calls: hangs up the calls of the account's active legs (only those carried
// by a WebSocket when websocket_only) with 486 "Busy Here". Without it no call
// is hung up.
extern provider<void(int account, bool websocket_only)> account_calls_hangup;
// Voicemail: one messages row with its files and the mailbox counters. Without
// it the files and the row are deleted and no counter is kept.
// Filled by the voicemail.
extern provider<void(int message)> voicemail_message_delete;
// Message waiting: recomputes and stores the account's indicator; true when it
// changed.
// Filled by the voicemail.
extern provider<bool(int account)> mwi_update_state;
// Phone buttons: a phone's (or DECT handset's) button layout; the empty text
// removes it. Provisioning registers them; they keep no layout yet.
extern provider<void(int phone, const str& layout)> buttons_load_mac_profile;
extern provider<void(int handset, const str& layout)> buttons_load_ipei_profile;
// The account's apps were removed (tenant, account): the call queues record the
// agent "available", the web server closes the account's WebSocket connections.
extern named_event<int, int> account_apps_removed;
// The account and its names are gone (tenant, account): the layers above drop
// what they keep of it (feature-code lamps, pickup watch lists, dialog state).
extern named_event<int, int> account_deleted;

// Removes the account and every row and file that belongs to it. The tenant
// and the name are taken before anything changes. No result.
void account_delete(int account);
// Every voicemail message row of the account with its files; no counters.
void account_messages_purge(int tenant, int account);
// Push registrations and app tokens go, then account_apps_removed.
void account_apps_remove(int account);
// "Reset extension": calls, mailbox, call history (hidden), address book and,
// when asked, apps; the extension row emptied. keep_credentials writes the
// eight kept settings back; without it the extension has no SIP password, web
// password or PIN, and an empty secret never authenticates.
void extension_reset(int account, const event_origin& origin, bool keep_credentials, bool remove_apps);
// "Cleanup extension": like a reset that keeps the call history, always
// removes apps and empties the button layouts of the account's phones and
// handsets; keep_credentials keeps five settings, ldap_pass among them.
void extension_cleanup(int account, const event_origin& origin, bool keep_credentials);
// Every voicemail message of the account with counter upkeep, then its
// message-waiting state.
void mailbox_messages_delete(int account);
// The recorded mailbox prompts, then mailbox_messages_delete.
void mailbox_clear(int account);
