// Provisioned phones (rows of macs, one per device MAC address) and the
// accounts they serve: making a set of addresses an account's complete list of
// phones, and the phones an account has.
#pragma once
#include "core/int_set.h"
#include <set>

class str;

// What phone assignment reaches above the configuration; installed by the
// start-up. Without them nothing is reported.
struct mac_assign_hooks {
    // Redirect service: the phones added to or removed from a tenant.
    void (*rps_notify_macs)(int tenant, const str& addresses, bool add) = nullptr;
    // Provisioning history and DHCP lease of an address that left the system.
    void (*phone_forgotten)(int tenant, const str& address) = nullptr;
};
void mac_assign_hooks_install(const mac_assign_hooks& hooks);

// Makes the addresses the account's complete set of phones; true when a phone
// was attached or detached. A phone whose accounts belong to another tenant is
// never attached. The phones are asked to resync in every case.
bool account_set_macs(int account, int tenant, const std::set<str>& addresses);
// Keeps only the ids (decimal texts) of extensions.
void account_ids_keep_extensions(std::set<str>& ids);
// The macs rows that serve the account, ascending.
int_set account_phone_ids(int account);
