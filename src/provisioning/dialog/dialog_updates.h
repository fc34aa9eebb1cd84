// Lamp state follows the calls lazily: code that may have changed an account's
// calls only queues it, and a 10 ms timer recalculates the queued accounts in
// batches of `notify_count`, publishing a state only when it changed.
#pragma once
#include "core/registry.h"
#include <cstddef>

struct dialog_info;

// The published state of a monitored extension and of an IVR node, for their
// CTI monitors. Filled by CSTA.
extern provider<void(int tenant, int account, const dialog_info& info)> csta_notify_extension;
extern provider<void(int tenant, int account, const dialog_info& info)> csta_notify_ivr_node;

void dialog_state_schedule_update_now(int account);
void notification_callback();
void dialog_state_recalculate(int account);
// Accounts waiting for their recalculation, in order.
size_t dialog_update_queue_size();
bool dialog_update_timer_armed();
void dialog_updates_start();
