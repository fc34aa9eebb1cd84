#include "net/poll_set.h"
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <time.h>

namespace {

void sleep_ms(int ms) {
    if (ms <= 0) return;
    timespec t;
    t.tv_sec = ms / 1000;
    t.tv_nsec = long(ms % 1000) * 1000000L;
    while (nanosleep(&t, &t) != 0) {
    }
}

}  // namespace

poll_set::~poll_set() {
    free(entries);
    free(index);
}

void poll_set::clear() {
    used = 0;
    for (int i = 0; i < index_slots; i++) index[i] = -1;
    read_tracked.clear();
    write_tracked.clear();
}

void poll_set::add(int fd, bool want_read, bool want_write) {
    if (fd < 0) return;
    if (used >= entry_size) {
        int grown = entry_size * 2 > 1 ? entry_size * 2 : 2;
        auto* e = static_cast<pollfd*>(realloc(entries, sizeof(pollfd) * size_t(grown)));
        if (!e) abort();
        memset(e + entry_size, 0, sizeof(pollfd) * size_t(grown - entry_size));
        entries = e;
        entry_size = grown;
    }
    pollfd& p = entries[used];
    p.fd = fd;
    p.events = static_cast<short>((want_read ? POLLIN : 0) | (want_write ? POLLOUT : 0));
    p.revents = 0;
    if (fd >= index_slots) {
        int grown = index_slots ? index_slots : 2;
        while (fd >= grown) grown *= 2;
        auto* x = static_cast<int*>(realloc(index, sizeof(int) * size_t(grown)));
        if (!x) abort();
        for (int i = index_slots; i < grown; i++) x[i] = -1;
        index = x;
        index_slots = grown;
    }
    index[fd] = used;
    used++;
    if (tracking) {
        if (want_read) read_tracked.insert(fd);
        if (want_write) write_tracked.insert(fd);
    }
}

int poll_set::wait(int timeout_ms) {
    if (used > 0) return poll(entries, nfds_t(used), timeout_ms);
    sleep_ms(timeout_ms);
    return 0;
}

int poll_set::wait_forever() {
    if (used > 0) return poll(entries, nfds_t(used), -1);
    sleep_ms(1);
    return 0;
}

int poll_set::entry_of(int fd) const {
    if (fd < 0 || fd >= index_slots) return -1;
    int p = index[fd];
    if (p < 0 || p >= entry_size) return -1;
    return p;
}

bool poll_set::is_readable(int fd) {
    int p = entry_of(fd);
    if (p < 0) return false;
    if (tracking) read_tracked.erase(fd);
    return (entries[p].revents & POLLIN) != 0;
}

bool poll_set::is_writable(int fd) {
    int p = entry_of(fd);
    if (p < 0) return false;
    if (tracking) write_tracked.erase(fd);
    return (entries[p].revents & POLLOUT) != 0;
}

bool poll_set::has_failed(int fd) const {
    int p = entry_of(fd);
    if (p < 0) return false;
    short r = entries[p].revents;
    return (r & (POLLERR | POLLHUP | POLLNVAL)) != 0 && (r & (POLLIN | POLLOUT)) == 0;
}

void poll_set::tracking_sets(int_set& read_set, int_set& write_set) const {
    if (!tracking) return;
    read_set = read_tracked;
    write_set = write_tracked;
}
