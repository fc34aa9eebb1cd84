#include "net/readiness_set.h"
#include <cerrno>
#include <cstdlib>
#include <sys/epoll.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr uint8_t entered_bit = 0x80;
constexpr uint8_t wants_bits = 3;
// One wait reports at most this many entries; level triggering reports the
// rest in the next wait.
constexpr int most_events = 1024;

uint32_t epoll_bits(uint8_t wants) {
    return ((wants & 1) ? uint32_t(EPOLLIN) : 0u) | ((wants & 2) ? uint32_t(EPOLLOUT) : 0u);
}

void sleep_ms(int ms) {
    timespec t;
    t.tv_sec = ms / 1000;
    t.tv_nsec = long(ms % 1000) * 1000000L;
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

}  // namespace

readiness_set::~readiness_set() { reset(); }

void readiness_set::reset() {
    if (epoll_fd >= 0) close(epoll_fd);
    epoll_fd = -1;
    free(events);
    events = nullptr;
    event_room = 0;
    ready_n = 0;
    entered = 0;
    in_kernel_count = 0;
    state.clear();
}

bool readiness_set::open() {
    if (epoll_fd >= 0) return true;
    epoll_fd = epoll_create1(EPOLL_CLOEXEC);
    return epoll_fd >= 0;
}

bool readiness_set::control(int op, int fd, uint8_t wants, uint64_t token) {
    epoll_event e{};
    e.events = epoll_bits(wants);
    e.data.u64 = token;
    if (epoll_ctl(epoll_fd, op, fd, &e) == 0) return true;
    // The kernel drops a closed descriptor by itself, and a number reused since
    // may or may not be in its set: whichever operation fits is tried once.
    if (op == EPOLL_CTL_MOD && errno == ENOENT) return epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &e) == 0;
    if (op == EPOLL_CTL_ADD && errno == EEXIST) return epoll_ctl(epoll_fd, EPOLL_CTL_MOD, fd, &e) == 0;
    return false;
}

bool readiness_set::watch(int fd, uint8_t wants, uint64_t token) {
    if (fd < 0) return true;
    if (!open()) return false;
    wants &= wants_bits;
    if (size_t(fd) >= state.size()) state.resize(size_t(fd) + 1 + state.size() / 2, 0);
    uint8_t& s = state[size_t(fd)];
    bool in_kernel = (s & entered_bit) && (s & wants_bits);
    bool ok = true;
    if (wants == 0) {
        if (in_kernel) epoll_ctl(epoll_fd, EPOLL_CTL_DEL, fd, nullptr);
    } else {
        ok = control(in_kernel ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, wants, token);
    }
    if (in_kernel) in_kernel_count--;
    if (!ok) {
        if (s & entered_bit) entered--;
        s = 0;
        return false;
    }
    if (wants) in_kernel_count++;
    if (!(s & entered_bit)) entered++;
    s = uint8_t(entered_bit | wants);
    return true;
}

void readiness_set::forget(int fd) {
    if (fd < 0 || size_t(fd) >= state.size()) return;
    uint8_t& s = state[size_t(fd)];
    if (!(s & entered_bit)) return;
    // Fails harmlessly when the descriptor was closed first.
    if (s & wants_bits) {
        epoll_ctl(epoll_fd, EPOLL_CTL_DEL, fd, nullptr);
        in_kernel_count--;
    }
    s = 0;
    entered--;
    // A wait's results may still name the descriptor: its owner's token check
    // keeps them from being served.
}

void readiness_set::forget_closing(int fd) {
    if (fd < 0 || size_t(fd) >= state.size()) return;
    uint8_t& s = state[size_t(fd)];
    if (!(s & entered_bit)) return;
    if (s & wants_bits) in_kernel_count--;
    s = 0;
    entered--;
}

bool readiness_set::watched(int fd) const {
    return fd >= 0 && size_t(fd) < state.size() && (state[size_t(fd)] & entered_bit);
}

int readiness_set::wait(int timeout_ms) {
    ready_n = 0;
    if (!open()) return -1;
    int room = entered < 64 ? 64 : (entered > most_events ? most_events : entered);
    if (room > event_room) {
        auto* grown = static_cast<epoll_event*>(realloc(events, sizeof(epoll_event) * size_t(room)));
        if (!grown) abort();
        events = grown;
        event_room = room;
    }
    // Nothing to wait for and no time-out would block for good.
    if (in_kernel_count == 0 && timeout_ms < 0) {
        sleep_ms(1);
        return 0;
    }
    int n = epoll_wait(epoll_fd, events, event_room, timeout_ms);
    if (n > 0) ready_n = n;
    return n;
}

readiness readiness_set::ready_at(int i) const {
    readiness r;
    if (i < 0 || i >= ready_n) return r;
    uint32_t e = events[i].events;
    r.token = events[i].data.u64;
    r.readable = (e & EPOLLIN) != 0;
    r.writable = (e & EPOLLOUT) != 0;
    r.failed = (e & (EPOLLERR | EPOLLHUP)) != 0 && !r.readable && !r.writable;
    return r;
}
