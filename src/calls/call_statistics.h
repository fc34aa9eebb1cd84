// Categorised queue calls counted per queue and per agent by month, week, day
// and hour, in the eight bucket tables.
#pragma once
#include "core/registry.h"
#include "core/str.h"
#include "storage/column.h"

class disk_table;

// Stores the call's category in its cdr row and moves the call from its old
// category to the new one in the buckets of its start time's periods. An
// empty category withdraws the call from its buckets.
void call_category_set(int tenant, int cdr_row, const str& call_id, const str& category);
// The same for a row written without a category yet (the call just ended):
// the buckets gain the category, nothing is withdrawn.
void call_category_count_new(int tenant, int cdr_row, const str& call_id, const str& category);

// One bucket table and the columns a bucket row is found and counted by.
struct stats_bucket {
    disk_table& rows;
    column group;
    const column* agent;   // null for the queues' tables, which have no agent column
    column key;            // the period: week, month, day or hour
    column content;
};

// One bucket row of one table: the old category loses one call (a count
// reaching 0 is removed), the new one gains one. Agent 0 is the row without
// an agent.
void stats_bucket_update(const stats_bucket& bucket, int queue, int agent, const str& key, const str& old_category,
                         const str& new_category);

// The four period keys of a local time: month "MMYYYY", week, day "DDMMYYYY",
// hour "hhDDMMYYYY".
struct stats_period_keys {
    str month, week, day, hour;
};
stats_period_keys stats_period_keys_of(int tenant, int64_t seconds);

// Registered by the lamp feeds: queues an account action for the account's
// WebSocket clients. Absent: nobody hears of it.
// Filled by the lamp feeds.
extern provider<void(int tenant, int account, const str& action)> account_action_push;
