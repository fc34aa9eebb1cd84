// The descriptors one pass of a poll loop watches: cleared and filled each pass,
// waited on with one poll(), then asked per descriptor whether it became readable,
// writable or failed. Memory reached by the busiest pass stays allocated.
#pragma once
#include "core/int_set.h"

struct pollfd;

class poll_set {
public:
    poll_set() = default;
    ~poll_set();
    poll_set(const poll_set&) = delete;
    poll_set& operator=(const poll_set&) = delete;

    // Records which added descriptors nobody asked about (diagnostics).
    void set_tracking(bool on) { tracking = on; }
    void clear();
    // A negative descriptor (a closed socket) is ignored.
    void add(int fd, bool want_read, bool want_write);
    // poll() result: ready entries, 0 on time-out, negative on error. An empty
    // set sleeps for the time-out instead.
    int wait(int timeout_ms);
    int wait_forever();

    bool is_readable(int fd);
    bool is_writable(int fd);
    // True when the entry reported only POLLERR, POLLHUP or POLLNVAL, without
    // POLLIN or POLLOUT. Nothing in the loop would read or write such a condition
    // away, so the owner must close the socket (a UDP socket reads its pending
    // error instead), or every following poll() returns at once.
    bool has_failed(int fd) const;

    // With tracking on, copies of the descriptors added for reading (writing)
    // that were never asked about; with tracking off the sets stay untouched.
    void tracking_sets(int_set& read_set, int_set& write_set) const;

    // For tests and statistics.
    int count() const { return used; }
    int capacity() const { return entry_size; }
    int index_size() const { return index_slots; }

private:
    int used = 0;
    pollfd* entries = nullptr;
    int entry_size = 0;
    int* index = nullptr;
    int index_slots = 0;
    bool tracking = false;
    int_set read_tracked;
    int_set write_tracked;

    int entry_of(int fd) const;
};
