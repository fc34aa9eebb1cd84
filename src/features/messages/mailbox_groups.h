// Mailboxes shared with groups: the members of a mailbox (the queues, hunt
// groups and extensions its mb_groups names) and the cached set of shared
// mailboxes an account reaches. Membership itself is mailbox_group_member
// (sip/registration_contacts.h).
#pragma once
#include "core/int_set.h"
#include "core/registry.h"

// Every extension member of the hunt group over its stages 1 to 3 (the hunt
// groups register it).
extern provider<int_set(int tenant, int hunt_group)> hunt_group_member_set;

int_set mailbox_group_members(int tenant, int mailbox);
// Kept until mailbox_group_cache_clear for the tenant.
int_set mailbox_groups_accessible(int tenant, int account);
void mailbox_group_cache_clear_run(int tenant);
void mailbox_groups_start();
