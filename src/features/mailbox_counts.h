// The voicemail message counts of an account, for the reports that show them.
#pragma once

struct mailbox_counts {
    int new_messages = 0;
    int old_messages = 0;
};

// New and heard voicemail messages of the account's mailbox.
mailbox_counts mailbox_message_counts(int account);
