// The voicemail message counts of an account, for the reports that show them.
#pragma once

struct mailbox_counts {
    int new_messages = 0;
    int old_messages = 0;
};

// New and heard messages of the account's mailbox. Least form until the
// voicemail lands: no messages.
mailbox_counts mailbox_message_counts(int account);
