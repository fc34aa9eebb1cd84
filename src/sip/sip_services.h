// What the start-up, the keep-alive timer and the memory statistics reach of
// the registrar and the trunks: the trunks' re-registration, the phone profile
// subscriptions and the counts of the registrar.
#pragma once
#include "sip/ua_profile.h"   // the phone profile subscriptions

class str;
class sip_message;

// Keep-alive step: every trunk binding whose discovery timed out registers
// again (sip/trunk_registration.cpp).
void trunk_reregister_timed_out();
// The device-to-account map of the registrar: the accounts of a macs row
// change from the old blank-separated list to the new one. Nothing is kept:
// the phones of an account are read from the macs rows themselves
// (account_phone_ids), which no writer can leave behind.
void user2mac_replace(int mac_row, const str& old_users, const str& new_users);
// Registers the trunk (row id as decimal text) anew: its outbound TCP and TLS
// connections close, then registration or discovery starts again
// (sip/trunk_runtime.cpp).
void trunk_reregister(const str& trunk_id);

// Counts for the memory statistics: the registrar's records and index entries,
// its statistics object; the trunks are counted in the trunk map.
int registrar_instance_count();
int registrar_address_count();
int trunk_object_count();
str registration_statistics_json();
