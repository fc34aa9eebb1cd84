// The mailboxes an account reaches through the mailbox groups of its tenant,
// beside its own.
#pragma once
#include <vector>

// Least form: no mailbox is shared until the mailbox groups keep their member lists.
std::vector<int> mailbox_groups_accessible(int tenant, int account);
