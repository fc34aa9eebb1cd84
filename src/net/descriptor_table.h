// The descriptors the control thread's server loop watches. Each area adds its
// sockets and pipes when it opens them (descriptor, readiness wanted, handler,
// owner) and removes them when it closes them; the loop waits on the table's
// persistent readiness set and hands every ready descriptor to its handler, group by group in
// the fixed order of service, so a new area needs no edit to the loop.
#pragma once
#include "core/registry.h"
#include <cstdint>
#include <vector>

class poll_set;

// Groups in their order of service within one pass.
enum class service_group : uint8_t {
    media_events,
    media_commands,
    snmp,
    syslog,
    ntp,
    dns,
    tftp_request,
    tftp_transfer,
    sip_udp,
    dhcp_monitor,
    mongodb,
    mariadb,
    server_connection,
    listener,
    sip_client,
    webclient,
    plain_client,
    websocket_client,
    email_client,
    hotel_connection,
    process_signals,   // the wake-up of a signal handler (the stop on SIGTERM)
    count
};

using service_group_mask = uint32_t;
constexpr service_group_mask group_bit(service_group g) { return service_group_mask(1) << unsigned(g); }
constexpr service_group_mask all_service_groups = (service_group_mask(1) << unsigned(service_group::count)) - 1;

enum descriptor_wants : uint8_t { wants_nothing = 0, wants_read = 1, wants_write = 2, wants_read_write = 3 };

// What poll reported for a descriptor handed to its handler.
struct descriptor_ready {
    bool readable = false;
    bool writable = false;
    bool failed = false;   // only POLLERR, POLLHUP or POLLNVAL
};

// Serves one ready descriptor; returns how many items it handled (the loop runs
// its timers early after many). The handler may remove its own descriptor or
// any other; a descriptor added during a pass is first served in the next one.
using descriptor_handler = int (*)(int fd, int key, const descriptor_ready& ready);
// Readiness wanted now, asked while the poll set is built (write interest only
// while output is pending); the key is the registration's.
using descriptor_wants_function = uint8_t (*)(int key);

struct descriptor_registration {
    service_group group = service_group::count;
    const char* owner = "";             // diagnostic name of the socket group
    descriptor_handler handler = nullptr;
    int key = 0;                        // handed back to the handler (a connection id, an index)
    uint8_t wants = wants_read;         // used while wants_now is null
    descriptor_wants_function wants_now = nullptr;
};

// Adds the descriptor, or replaces its registration; a negative one is ignored.
void descriptor_add(int fd, const descriptor_registration& registration);
void descriptor_set_wants(int fd, uint8_t wants);
// Nothing when the descriptor is not registered.
void descriptor_remove(int fd);
bool descriptor_registered(int fd);
// The diagnostic name of the group that registered the descriptor; empty when none.
const char* descriptor_owner(int fd);
int descriptor_count();
// The descriptors the group holds now, in the order of registration (the
// start-up's lines of the ports each service listens on).
std::vector<int> descriptor_group_members(service_group group);

// Adds every registered descriptor of the groups in the mask with what it wants
// now; descriptors that want nothing are left out.
void descriptor_table_poll_add(poll_set& set, service_group_mask groups = all_service_groups);
// Hands every ready descriptor of the groups in the mask to its handler, in
// group order and, within a group, in the order of registration. Returns the
// sum of the handlers' counts.
int descriptor_table_serve(poll_set& set, service_group_mask groups = all_service_groups);
// The server loop's own wait: every registration stays entered in one
// persistent readiness set from descriptor_add to descriptor_remove, so a pass
// costs what is ready, not what is open. Waits at most timeout_ms (negative:
// until something is ready); the count of ready entries, 0 on time-out,
// negative (errno set) on error. The functions above build a one-off set for a
// wait limited to some groups (the start-up's wait for the root database).
int descriptor_table_wait(int timeout_ms);
// Hands what the last wait reported to the handlers, in group order and,
// within a group, in the order of registration; a registration removed or
// replaced since the wait is not served. The sum of the handlers' counts.
int descriptor_table_serve_ready();
// Descriptors entered in the persistent set (tests).
int descriptor_table_watched();
// Every registration goes (tests).
void descriptor_table_clear();

// Runs at the top of every pass of the server loop, before the poll set is built:
// queued lamp events, setting-change notices, released script contexts...
extern named_event<> server_loop_before_poll;
