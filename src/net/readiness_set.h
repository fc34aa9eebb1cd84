// A persistent set of watched descriptors behind one epoll instance, level
// triggered. Owners enter a descriptor when they open it and take it out when
// they close it, so a wait costs what is ready rather than everything open,
// which is what a loop over thousands of media sockets needs. Every entry
// carries a token of its owner's choosing; a wait hands back the tokens of the
// ready entries, and the owner checks a token against its own records before
// serving, so a closed descriptor whose number was reused is never mistaken for
// the new one. One set belongs to one thread.
#pragma once
#include <cstdint>
#include <vector>

struct epoll_event;

// What a wait reported for one entry.
struct readiness {
    uint64_t token = 0;
    bool readable = false;
    bool writable = false;
    bool failed = false;   // only an error or hang-up, neither readable nor writable
};

class readiness_set {
public:
    readiness_set() = default;
    ~readiness_set();
    readiness_set(const readiness_set&) = delete;
    readiness_set& operator=(const readiness_set&) = delete;

    // Enters the descriptor, or changes what it is watched for and its token.
    // wants: 1 read, 2 write, 3 both; 0 takes it out of the kernel's set (an idle
    // write end must not report its errors every wait) until it wants again.
    // False (with errno) when the system refuses; a negative descriptor is ignored.
    bool watch(int fd, uint8_t wants, uint64_t token);
    // Nothing when the descriptor is not watched. A descriptor closed without
    // this leaves the kernel's set by itself.
    void forget(int fd);
    // forget for a descriptor its caller closes right after: closing takes it
    // out of the kernel's set, so no system call is spent on it here.
    void forget_closing(int fd);
    bool watched(int fd) const;
    // Waits at most timeout_ms (negative: until something is ready) and keeps
    // what became ready for ready_at: their count, 0 on time-out, negative
    // (errno set) on error, EINTR included.
    int wait(int timeout_ms);
    int ready_count() const { return ready_n; }
    readiness ready_at(int i) const;
    // Descriptors entered and not forgotten (tests and statistics).
    int count() const { return entered; }
    // Every entry goes and the epoll instance is closed (tests).
    void reset();

private:
    int epoll_fd = -1;
    epoll_event* events = nullptr;
    int event_room = 0;
    int ready_n = 0;
    int entered = 0;
    int in_kernel_count = 0;
    // By descriptor number: 0 not entered, else 0x80 | wants (0x80 alone: entered,
    // wanting nothing, absent from the kernel's set).
    std::vector<uint8_t> state;

    bool open();
    bool control(int op, int fd, uint8_t wants, uint64_t token);
};
