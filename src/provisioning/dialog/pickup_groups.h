// Extensions watching others for pickup: who watches whom (their `pickups`
// lists), the merged pickup state of each watcher, and its sending to the
// watcher's subscriptions to the tenant's pickup code.
#pragma once
#include "core/int_set.h"
#include <map>

struct dialog_info;

void pickup_groups_update_account(int tenant, int account);
void pickup_groups_update_domain(int tenant);
void pickup_states_update(int tenant, int account);
void pickup_notify_subscription(int tenant, int account, int subscription);

std::map<int, int_set>& pickup_groups();
std::map<int, dialog_info>& pickup_states();
// Every extension's memberships, as the start-up builds them.
void pickup_groups_load_all();
