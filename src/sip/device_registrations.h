// Provisioned phones that register with their MAC address as user name while
// no account has them yet: the registrar answers them, remembers where they
// are (so that they can be told to fetch their configuration) and forgets
// them when they stop refreshing. They get no registrations row.
#pragma once
#include "core/str.h"
#include "core/timer.h"
#include <map>
#include <memory>

struct registrar_request;

struct device_registration {
    str user_agent;
    str call_id;
    str source;          // the address only, IPv6 in square brackets
    timer expiry_timer;  // device_registration_expired (MAC)
};

// MAC text as the From user sent it -> the device.
using device_registration_map = std::map<str, std::unique_ptr<device_registration>>;
device_registration_map& device_registrations();

// A From user of 12 hex digits whose MAC the DHCP monitor holds a lease for.
bool device_mac_known(const str& user);
bool device_registration_exists(const str& mac);
// device_check_sync for the MAC's entry; false when there is none.
bool device_check_sync_by_mac(const str& mac);
// Tells the device through its registration to fetch its configuration again.
void device_check_sync(const device_registration& device);
void device_registration_arm(device_registration& device, const str& mac, int seconds);
// Timer callback: the device is forgotten.
void device_registration_expired(const str& mac);

// The registrar's step for a request whose From names no account: true when it
// was a device registration, which is then answered.
bool device_registration_request(const registrar_request& request, const str& event);
// An unchanged refresh of a Call-ID without a row: the devices of that Call-ID
// are kept for another min_expires + 10 seconds.
void device_registrations_refresh(const str& call_id);
// Forgets every device (tests, shutdown).
void device_registrations_clear();
