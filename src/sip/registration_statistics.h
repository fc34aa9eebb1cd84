// How reliably phones stay registered: which accounts are registered now and,
// every six minutes, per tenant the number of accounts of each registration
// group that were offline during the interval, kept a day as "regs" rows of
// the timelines table.
#pragma once
#include "core/registry.h"

class str;
class usec_time;

// The registrar created a registrations row (tenant, account) and wrote its
// cells; the resource accounting records the registration figures afresh.
extern named_event<int, int> registration_created;

// The resource accounting recorded the account's registration count:
// registered when it is above 0. A change, or any loss, counts the account
// offline in the next snapshot of its tenant.
void registration_state_update(int account, bool registered);
// A pass over every tenant, one every 100 ms in ascending id; a pass that
// starts while one runs replaces it.
void registration_snapshot_start();
// The pass's timer: the tenant's snapshot, then the next tenant.
void registration_snapshot_tick(int tenant);
// One snapshot of the tenant at the time: rows retention seconds old or older
// go, then one row of offline counts per group. Retention 0 (tenant deleted)
// drops the tenant's registered state and every "regs" row of it.
void registration_snapshot(int tenant, usec_time time, int retention_seconds);
// [{"timestamp":..,"values":{..}},...] of the tenant's rows younger than the
// window, in row order.
str registration_offline_history(int tenant, int window_seconds);
// Back to the state at program start (tests): no state, no pass running.
void registration_statistics_reset();
