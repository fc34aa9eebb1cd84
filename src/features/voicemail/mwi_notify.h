// The message-waiting NOTIFY that tells an account's subscribed phones its
// mailbox state changed.
#pragma once

// Least form: sends nothing until the message-summary subscriptions keep their dialogs.
void mwi_notify(int account, int subscription);
