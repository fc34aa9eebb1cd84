// The operating system as the network layer sees it: the paths of the system
// files it reads and the interface and hardware-address queries. Tests point the
// paths at fixtures and replace the queries with their own.
#pragma once
#include "core/str.h"
#include <vector>

struct interface_address {
    str address;   // raw 4 or 16 bytes
    str netmask;   // raw, as long as the address
};

// Interface addresses (getifaddrs): false when the walk fails.
using interface_lister = bool (*)(std::vector<interface_address>& out);
// The 6-byte hardware address of an interface by name: false when it has none.
using hardware_address_reader = bool (*)(const str& interface_name, str& mac);

struct net_platform {
    str resolv_conf = str("/etc/resolv.conf");
    str hosts = str("/etc/hosts");
    str proc_net_dev = str("/proc/net/dev");
    interface_lister list_interfaces = nullptr;          // nullptr: the OS
    hardware_address_reader read_hardware_address = nullptr;
};

const net_platform& net_platform_current();
// Replaces everything at once; a default-constructed value restores the OS.
void net_platform_set(const net_platform& platform);

// The OS implementations behind the defaults.
bool net_os_list_interfaces(std::vector<interface_address>& out);
bool net_os_read_hardware_address(const str& interface_name, str& mac);
