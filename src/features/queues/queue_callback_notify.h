// Whether a queue has callbacks due, as the phones watching the queue's
// outbound-list key see it (remembered per queue, told only on a change), and
// the closing of a queue that sends its waiting callers elsewhere.
#pragma once

class str;

// The queue's due state again; the watching phones hear of a change. The
// provider acd_update_callback_notification.
void acd_callback_notification_update(int tenant, int queue);
// Every queue remembered without callbacks due is looked at again.
void acd_recheck_callback_notifications();
// -1 before the first update, else 1 with callbacks due and 0 without.
int acd_callback_due_remembered(int queue);
// Forgets every queue's state (tests).
void acd_callback_notifications_clear();
// The waiting callers, oldest first, are redirected to the destination.
void acd_close_queue(int queue, const str& destination);
