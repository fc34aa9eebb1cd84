/*
 * Answers every tenant and account with an empty list.
 */
#include "features/voicemail/mailbox_sharing.h"

std::vector<int> mailbox_groups_accessible(int, int) { return {}; }
