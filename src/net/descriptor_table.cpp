#include "net/descriptor_table.h"
#include "net/poll_set.h"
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

bool in_mask(int group, service_group_mask mask) { return (mask >> unsigned(group)) & 1; }

uint8_t wants_of(const descriptor_registration& r) { return r.wants_now ? r.wants_now(r.key) : r.wants; }

}  // namespace

void descriptor_add(int fd, const descriptor_registration& registration) {
    if (fd < 0 || int(registration.group) >= group_count || !registration.handler) return;
    descriptor_remove(fd);
    uint64_t serial = next_serial++;
    int group = int(registration.group);
    groups[group].emplace(serial, entry{fd, registration});
    by_fd[fd] = place{group, serial};
}

void descriptor_set_wants(int fd, uint8_t wants) {
    auto it = by_fd.find(fd);
    if (it == by_fd.end()) return;
    groups[it->second.group][it->second.serial].registration.wants = wants;
}

void descriptor_remove(int fd) {
    auto it = by_fd.find(fd);
    if (it == by_fd.end()) return;
    groups[it->second.group].erase(it->second.serial);
    by_fd.erase(it);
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

int descriptor_table_serve(poll_set& set, service_group_mask mask) {
    struct ready_entry {
        int group;
        int fd;
        uint64_t serial;
        descriptor_ready ready;
    };
    // Readiness of every group first: handlers add and remove entries, and an
    // entry registered during the pass must not inherit what poll said of a
    // descriptor that had the same number before.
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
    int handled = 0;
    for (const ready_entry& r : ready) {
        auto it = by_fd.find(r.fd);
        if (it == by_fd.end() || it->second.serial != r.serial) continue;
        const descriptor_registration reg = groups[r.group][r.serial].registration;
        handled += reg.handler(r.fd, reg.key, r.ready);
    }
    return handled;
}

void descriptor_table_clear() {
    for (auto& g : groups) g.clear();
    by_fd.clear();
}
