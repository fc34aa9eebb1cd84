// Telling an extension's phones to restart or to fetch their configuration
// again (through their own registrations, marking provisioned phones that are
// not registered), and switching an account off and on.
#pragma once
#include "core/registry.h"

class str;

// Scripts: the Event text a phone with this user agent needs to restart or
// resync. Without it the notice carries no event.
extern provider<str(const str& user_agent, bool reboot)> check_sync_event;
// Registrar and phones: tells one registration (SIP NOTIFY in its dialog, or an
// HTTP POST for an http(s) contact). Without it nothing is sent.
extern provider<void(int tenant, int registration, const str& event, const str& content_type, const str& body)>
    subscription_send_notify;

void account_reboot_phones(int account);
void account_resync_phones(int account);
void domain_resync_phones(int tenant);
// Every extension account's phones (account_resync_phones).
void resync_all_extension_phones();
void account_disable(int account);
void account_enable(int account);
