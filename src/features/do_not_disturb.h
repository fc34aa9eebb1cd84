// An extension's do-not-disturb: the stored state, reason, forward target and
// end, told to lamps, feature-event subscribers, queue wallboards, webhooks
// and the status report; a limited period ends by a per-extension timer that
// the stored end re-arms after a restart.
#pragma once
#include <cstdint>

class str;

// Value "true" switches on, anything else off. Duration: empty (the
// extension's, else the tenant's default, else "eot"), "eot", "eod" or seconds.
void account_set_dnd(int account, const str& source, const str& value, const str& reason, const str& duration,
                     const str& forward);
// Seconds a period of the duration ("eod": to the next local midnight of the
// zone; a number; anything else 0) lasts from start; never negative.
int64_t dnd_period_seconds(const str& duration, int64_t start, const str& zone);
// Timer end of a period: off with the source "auto".
void dnd_expired(int account);
// Re-arms the pending end of the extension's period (start-up).
void dnd_restore_expiry(int account);
// {"dnd_timeouts":N}: the extensions with a pending end.
str dnd_statistics();
// dnd_restore_expiry for every extension, once the rows are loaded.
void dnd_restore_all();
// Registers the call layer's do-not-disturb switch.
void dnd_start();
