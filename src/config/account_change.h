// The one write path for a named setting of an account: stores the value where
// account_setting finds it and carries out at once the follow-up that other
// parts of the system rely on (indexes, password histories and tokens, wake-up
// calls, hot desking, agent log-in, phones, the account change feed).
#pragma once
#include "core/registry.h"
#include "storage/column.h"

class str;

// ---- what a changed account setting reaches above the configuration ----
// Registrar: the credential lists of the account's live registrations.
extern provider<void(int account)> registrations_update_credentials;
// Service flags: recomputes and reports the flag's state now.
// Filled by the service flags.
extern provider<void(int account)> service_flag_evaluate;
// Call queues: logs the agent in to (or out of) every queue of its tenant for
// the initiator (empty: the agent itself).
// Filled by the call queues.
extern provider<void(int account, bool login, const str& initiator)> acd_agent_login_switch;
// Scheduled calls: the account's wake-up call at the next local hour:minute,
// and its removal.
// Filled by the wake-up calls.
extern provider<void(int account, int hour, int minute)> wakeup_schedule;
// Filled by the wake-up calls.
extern provider<void(int account)> wakeup_cancel;
// Voicemail: drops the tenant's mailbox-group reachability cache.
// Filled by the voicemail.
extern provider<void(int tenant)> mailbox_group_cache_clear;
// A stored extension setting changed (account, name, old value, new value): the
// follow-ups of the layers above (call forwarding states, hot-desk targets, MWI,
// CSTA and BLF watchers, e-mail index...) subscribe.
extern named_event<int, const str&, const str&, const str&> account_setting_changed;

// Whether a setting's row is written at once, or by the caller once it has
// set several settings of the account (the extension row's save_row).
enum class setting_save { now, by_caller };
// Nothing is reported; a refused value is logged or skipped. The columns that
// tie an account to its tenant, type row and name are never written here.
void account_set_setting(int account, const str& name, const str& value, setting_save save = setting_save::now);
// The same by named column (the extensions', users' or another type table's).
void account_set_setting(int account, column setting, const str& value, setting_save save = setting_save::now);
// The wake-up value as stored ("%d:%02d") from a user's text such as "7:05pm",
// "7p" or "19:05"; false for a time outside 0-23 h or 0-59 min.
bool wakeup_time_parse(const str& value, int& hour, int& minute, str& stored);
// The stored object with every member of the new one set into it; a new value
// that is no object with members comes back unchanged.
str json_object_merge(const str& stored, const str& value);
