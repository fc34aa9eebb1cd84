// The registrar's back end: what a REGISTER or SUBSCRIBE does to the accounts
// (tenant, account rules, limits, expiry bounds), the rows of the
// registrations table with their history and expiry, the policy and
// credentials a Call-ID is checked with; the contacts a call rings are in
// sip/registration_contacts.h.
#pragma once
#include "core/int_set.h"
#include "core/registry.h"
#include "core/str.h"
#include "sip/digest_auth.h"
#include "sip/registration_contacts.h"
#include <cstdint>

struct registrar_request;
struct pending_registration;
class usec_time;

// After the 200 to a "dialog" SUBSCRIBE (new or refreshed) for an account: its
// watcher's first NOTIFY. Filled by the phone buttons and dialog subscriptions.
extern provider<void(int account, int subscription)> dialog_subscription_start;
// After the 200 to a "dialog" SUBSCRIBE whose target begins with a feature code
// of the tenant: the lamp of that key for the account. Filled by the phone
// buttons and dialog subscriptions.
extern provider<void(int account, const str& key, int subscription)> star_code_dialog_notify;
// A door account registered (its REGISTER answered): the station gets the
// door's state. Filled by the door opener.
extern provider<void(int door)> door_registered;

// Every path ends in exactly one RegisterResponse.
void registration_request(const registrar_request& request);
// An unchanged refresh that the SIP side answered itself.
void registration_request_update(const str& call_id, uint32_t cseq, const str& expires, const str& body);
// Ends in exactly one SetRegisterPolicy: at once, or after its tenant was
// loaded from the replication database.
void registration_policy_request(const pending_registration& pending);
credential_pairs account_credentials(int account, const str& user);
// New passwords reach the live registrations of the account.
void account_credentials_refresh(int account);
// The SIP side's record of the Call-ID is gone: its row goes.
void registration_expired(const str& call_id);
// Every row that watches the account goes (the administrator's forms).
void account_registrations_clear(int account);

// History of an account's registrations: list 0 browser phones, list 1 the rest.
void registration_history_entry_add(int tenant, int account, int64_t time_us, bool registered, const str& user_agent,
                                    const str& address, const str& contact, int count);
// The entry of a binding that ended (the account-side removal reports it).
void registration_history_removed(int tenant, int account, int64_t wall_seconds, const str& user_agent,
                                  const str& address, const str& contact, int remaining);
str registration_history_json(int account, int64_t window, int64_t gap, const str& format);
str registration_history_summary_json(const int_set& accounts, int64_t window, int64_t gap);
// {"reg_histories":N} when there is history, else {}.
str registration_stats_json();
// The text form of a scheduler time in the rows: 16 hex digits, little-endian.
str registration_time_text(usec_time t);
// The most registrations (rows without event) the account of the type may
// hold in the tenant: its own max_regs, else the tenant's, else the system's;
// -1 for no limit.
int registration_limit(int account, int tenant, const str& type);
// Back to the state at start (tests).
void registrar_reset();
