// The store behind the syslog port for users' devices: which device addresses
// are collected for which accounts, the recent messages of each account, and the
// JSON the web interface reads. Memory only.
#pragma once
#include <cstdint>

class str;

struct syslog_entry {
    int32_t facility;
    int32_t level;
    int64_t time_ms;   // arrival, milliseconds since 1970
    // the datagram after its priority field, kept in the store's own list
};

// One datagram from a device address (4 or 16 raw bytes, no port).
void syslog_collector_receive(const str& address, const str& datagram);
void syslog_collector_subscribe(int account_id, const str& address);
void syslog_collector_unsubscribe(int account_id, const str& address);
str syslog_collector_list(int account_id);
str syslog_collector_counts();
// The setting syslog_max_size: the most entries kept per account before the new one.
void syslog_collector_set_max_size(const str& setting_value);
// Empties both maps (start-up of a test).
void syslog_collector_clear();
