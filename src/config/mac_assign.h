// Provisioned phones (rows of macs, one per device MAC address) and the
// accounts they serve: making a set of addresses an account's complete list of
// phones, and the phones an account has.
#pragma once
#include <cstdint>
#include "core/int_set.h"
#include "core/registry.h"
#include <set>

class str;

// What phone assignment reaches above the configuration, registered by those
// layers. Without them nothing is reported.
// Redirect service: the phones added to or removed from a tenant.
extern provider<void(int tenant, const str& addresses, bool add)> rps_notify_macs;
// A phone's address left the system (tenant, address): its provisioning history
// and its DHCP lease go (subscribed by provisioning and the DHCP monitor).
extern named_event<int, const str&> phone_forgotten;

// A MAC address as it is stored and looked up: 12 hex digits in upper case,
// the separators ":", "-", "." and " " dropped; empty when the text is no MAC.
str mac_address_normalise(const str& given);
// The key a device's user name is looked up by: the normalised MAC, or the
// name in upper case when it is no MAC.
str mac_lookup_key(const str& given);
// Start-up migration: stored addresses written in another form (lower case,
// separators) take the normalised one. The number of rows changed.
int macs_normalise_stored();

// Makes the addresses the account's complete set of phones; true when a phone
// was attached or detached. A phone whose accounts belong to another tenant is
// never attached. The phones are asked to resync in every case.
bool account_set_macs(int account, int tenant, const std::set<str>& addresses);
// Keeps only the ids (decimal texts) of extensions.
void account_ids_keep_extensions(std::set<str>& ids);
// The macs rows whose user list names the account, ascending.
int_set account_listed_phone_ids(int account);
// The phones that serve the account: those listing it and the DECT bases
// (macs rows) of its handsets.
int_set account_phone_ids(int account);
// Whether the macs row's pairing window is open; an expired one is cleared.
bool device_pairing_open(int row);
// Opens the row's pairing window for the seconds from now (0 or less closes
// it). Its end is also the latest end any later request may give it.
void device_pairing_set(int row, int64_t seconds);
// Moves an open window's end to the seconds from now, yet never past the end
// its opening gave (after a restart, never past the end it has); false when
// the window is closed, and an expired one is cleared.
bool device_pairing_extend(int row, int64_t seconds);
