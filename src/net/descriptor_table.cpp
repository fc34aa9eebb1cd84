#include "net/descriptor_table.h"
#include "net/poll_set.h"
#include "net/readiness_set.h"
#include <algorithm>
#include <cerrno>
#include <map>
#include <unordered_map>
#include <vector>

named_event<> server_loop_before_poll("server_loop_before_poll");

namespace {

struct entry {
    int fd;
    descriptor_registration registration;
};

constexpr int group_count = int(service_group::count);

// Per group, entries by registration serial: iteration follows registration
// order, and a serial is never reused, so a descriptor number that was closed
// and reopened within one pass is not mistaken for the one poll reported on.
std::map<uint64_t, entry> groups[group_count];
struct place {
    int group;
    uint64_t serial;
};
std::unordered_map<int, place> by_fd;
uint64_t next_serial = 1;

// The server loop's persistent readiness set: an entry's token is its serial
// and group, so a wait's report is checked against the live registration.
readiness_set loop_set;
constexpr unsigned group_token_bits = 8;
uint64_t token_of(uint64_t serial, int group) { return (serial << group_token_bits) | uint64_t(group); }
// Registrations whose readiness wanted comes from their wants_now function,
// by descriptor, with what the loop's set was last given (0xff: not yet asked).
std::unordered_map<int, uint8_t> dynamic_wants;
constexpr uint8_t wants_unknown = 0xff;
// Descriptors epoll refuses (regular files): poll called them always ready, so
// every pass serves them with what they want, and no wait blocks while any is.
std::unordered_map<int, uint8_t> always_ready;

void enter(int fd, uint8_t wants, uint64_t serial, int group) {
    if (loop_set.watch(fd, wants, token_of(serial, group)) || errno != EPERM) {
        always_ready.erase(fd);
        return;
    }
    loop_set.forget(fd);
    if (wants) always_ready[fd] = wants;
    else always_ready.erase(fd);
}

struct ready_entry {
    int group;
    int fd;
    uint64_t serial;
    descriptor_ready ready;
};
std::vector<ready_entry> ready_list;

bool in_mask(int group, service_group_mask mask) { return (mask >> unsigned(group)) & 1; }

uint8_t wants_of(const descriptor_registration& r) { return r.wants_now ? r.wants_now(r.key) : r.wants; }

}  // namespace

std::vector<int> descriptor_group_members(service_group group) {
    std::vector<int> out;
    if (int(group) >= group_count) return out;
    for (const auto& [serial, e] : groups[int(group)]) out.push_back(e.fd);
    return out;
}

void descriptor_add(int fd, const descriptor_registration& registration) {
    if (fd < 0 || int(registration.group) >= group_count || !registration.handler) return;
    descriptor_remove(fd);
    uint64_t serial = next_serial++;
    int group = int(registration.group);
    groups[group].emplace(serial, entry{fd, registration});
    by_fd[fd] = place{group, serial};
    // wants_now is first asked before the next wait: the owner may still be
    // setting up what it reads.
    if (registration.wants_now) dynamic_wants[fd] = wants_unknown;
    else enter(fd, registration.wants, serial, group);
}

void descriptor_set_wants(int fd, uint8_t wants) {
    auto it = by_fd.find(fd);
    if (it == by_fd.end()) return;
    descriptor_registration& r = groups[it->second.group][it->second.serial].registration;
    r.wants = wants;
    if (!r.wants_now) enter(fd, wants, it->second.serial, it->second.group);
}

void descriptor_remove(int fd) {
    auto it = by_fd.find(fd);
    if (it == by_fd.end()) return;
    groups[it->second.group].erase(it->second.serial);
    by_fd.erase(it);
    dynamic_wants.erase(fd);
    always_ready.erase(fd);
    loop_set.forget(fd);
}

bool descriptor_registered(int fd) { return by_fd.count(fd) != 0; }

const char* descriptor_owner(int fd) {
    auto it = by_fd.find(fd);
    if (it == by_fd.end()) return "";
    return groups[it->second.group][it->second.serial].registration.owner;
}

int descriptor_count() { return int(by_fd.size()); }

void descriptor_table_poll_add(poll_set& set, service_group_mask mask) {
    for (int g = 0; g < group_count; g++) {
        if (!in_mask(g, mask)) continue;
        for (const auto& [serial, e] : groups[g]) {
            uint8_t w = wants_of(e.registration);
            if (w != wants_nothing) set.add(e.fd, (w & wants_read) != 0, (w & wants_write) != 0);
        }
    }
}

namespace {

// Readiness of every entry is gathered before any handler runs: handlers add
// and remove entries, and an entry registered during the pass must not
// inherit what the wait said of a descriptor that had the same number before.
int serve_list(const std::vector<ready_entry>& ready) {
    int handled = 0;
    for (const ready_entry& r : ready) {
        auto it = by_fd.find(r.fd);
        if (it == by_fd.end() || it->second.serial != r.serial) continue;
        const descriptor_registration reg = groups[r.group][r.serial].registration;
        handled += reg.handler(r.fd, reg.key, r.ready);
    }
    return handled;
}

}  // namespace

int descriptor_table_serve(poll_set& set, service_group_mask mask) {
    std::vector<ready_entry> ready;
    for (int g = 0; g < group_count; g++) {
        if (!in_mask(g, mask)) continue;
        for (const auto& [serial, e] : groups[g]) {
            descriptor_ready r;
            r.readable = set.is_readable(e.fd);
            r.writable = set.is_writable(e.fd);
            r.failed = set.has_failed(e.fd);
            if (r.readable || r.writable || r.failed) ready.push_back(ready_entry{g, e.fd, serial, r});
        }
    }
    return serve_list(ready);
}

int descriptor_table_wait(int timeout_ms) {
    // Only the registrations with a wants function are asked each pass (write
    // interest while output is pending); the kernel hears of a change only.
    for (auto& [fd, last] : dynamic_wants) {
        auto it = by_fd.find(fd);
        if (it == by_fd.end()) continue;
        const descriptor_registration& r = groups[it->second.group][it->second.serial].registration;
        uint8_t w = r.wants_now(r.key);
        if (w == last) continue;
        last = w;
        enter(fd, w, it->second.serial, it->second.group);
    }
    int n = loop_set.wait(always_ready.empty() ? timeout_ms : 0);
    if (n < 0 || always_ready.empty()) return n;
    return n + int(always_ready.size());
}

int descriptor_table_serve_ready() {
    ready_list.clear();
    for (int i = 0; i < loop_set.ready_count(); i++) {
        readiness r = loop_set.ready_at(i);
        uint64_t serial = r.token >> group_token_bits;
        int group = int(r.token & ((1u << group_token_bits) - 1));
        if (group >= group_count) continue;
        auto e = groups[group].find(serial);
        if (e == groups[group].end()) continue;   // removed since it was entered
        ready_list.push_back(ready_entry{group, e->second.fd, serial, descriptor_ready{r.readable, r.writable, r.failed}});
    }
    for (const auto& [fd, wants] : always_ready) {
        auto it = by_fd.find(fd);
        if (it == by_fd.end()) continue;
        descriptor_ready r{(wants & wants_read) != 0, (wants & wants_write) != 0, false};
        ready_list.push_back(ready_entry{it->second.group, fd, it->second.serial, r});
    }
    std::sort(ready_list.begin(), ready_list.end(), [](const ready_entry& a, const ready_entry& b) {
        return a.group != b.group ? a.group < b.group : a.serial < b.serial;
    });
    // A handler may run a nested pass (a wait for a reply); the list is copied.
    std::vector<ready_entry> ready;
    ready.swap(ready_list);
    int handled = serve_list(ready);
    if (ready_list.empty()) ready_list.swap(ready);
    return handled;
}

int descriptor_table_watched() { return loop_set.count(); }

void descriptor_table_clear() {
    for (auto& g : groups) g.clear();
    by_fd.clear();
    dynamic_wants.clear();
    always_ready.clear();
    loop_set.reset();
}
