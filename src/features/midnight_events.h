// The quarter-hourly housekeeping runs: one for the system at minute 1, 16, 31
// and 46 of every hour, then one per tenant spread over the following minutes.
// Near local midnight the runs do the jobs of the day (resets, agent logout,
// mailbox clean-up, certificate renewals); every run sends the report e-mails
// whose time has come since the previous run. Also the certificate renewal
// timers armed once after start.
#pragma once
#include "core/clock.h"
#include "core/registry.h"
#include <cstdint>
#include <vector>

class str;

// Arms the quarter-hourly system run and the certificate renewals after start.
void housekeeping_timers_start();

// What the runs ask of the script engine: the ACME script's "refresh" once
// per name in list order, the daily performance e-mail and the location
// provider's daily synchronisation.
extern provider<void(const std::vector<str>& names)> js_hook_acme_refresh;
extern provider<void()> send_performance_email;
extern provider<void()> location_sync;

// Arms the system run at the first minute of the next quarter hour: 960 -
// (minute mod 15) * 60 - second seconds of UTC, at least 60.
void execute_system_timeout_arm();
int execute_system_timeout_delay(int64_t unix_seconds);
// The system run (timer callback).
void execute_system_timeout();
// One tenant's run (timer callback).
void domain_midnight_events(int tenant);
// The delay after the system run of the tenant run at position (0-based) of
// count: one second apart while all fit into nine minutes, else spread evenly
// over them, so that every tenant runs inside the midnight window and before
// the next system run.
int64_t tenant_run_delay_us(int position, int count);

// Local time 23:56:00 to 23:59:59 or 00:00:00 to 00:10:59 in the zone.
bool near_midnight(usec_time time, const str& zone);
// Whether an entry of the report schedule fell due since the previous run (a
// zero previous time: never). days, minute (of the day) and period describe
// the due entry; the caller sets them to 1, 0 and empty first.
bool schedule_due(int tenant, const str& schedule, usec_time now, usec_time previous, const str& zone, int& days,
                  int& minute, str& period);
// The call-queue report of the listed queues ("*" or empty: all active ones).
void send_queue_report(int tenant, const str& queues, const str& address, int days, const str& period,
                       const str& format);

// Certificate renewals: every name of sys_adr refreshed; a tenant's names
// created where no certificate covers them, refreshed where one does.
void system_acme();
void domain_acme_run(int tenant);

// The clock the runs read; nullptr restores the wall clock (tests).
void midnight_events_set_clock(usec_time (*now)());
// Timers cancelled and the previous runs forgotten (tests).
void midnight_events_reset();
// The tenant runs waiting (tests).
int midnight_tenant_runs_armed();
