/*
 * Gathers an account's new and old voicemail counts into one struct, discarding the separate
 * urgent counts the lookup also returns.
 */
#include "features/mailbox_counts.h"
#include "features/voicemail/voicemail_messages.h"

mailbox_counts mailbox_message_counts(int account) {
    mailbox_counts counts;
    int new_urgent = 0, saved_urgent = 0;
    mailbox_message_counts(account, counts.new_messages, counts.old_messages, new_urgent, saved_urgent);
    return counts;
}
