#include "features/mailbox_counts.h"

mailbox_counts mailbox_message_counts(int) { return mailbox_counts(); }
