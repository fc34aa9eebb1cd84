// A room's due wake-up call placed by a person: a task waiting in the queue
// like a caller, without a caller's leg, whose first answering agent hears
// which room to wake and is then connected to it.
#pragma once

// The wake-up scheduler's call for a due wake-up when the tenant's wakeup_acd
// names a queue.
void acd_queue_wakeup_call(int tenant, int queue, int room);
