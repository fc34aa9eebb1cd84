// The media thread's start and the control thread's side of its events: every
// event is one type-length-value item whose tag names the handler; the value is
// a sequence of type-length-value fields keyed by field code.
#pragma once
#include <map>
#include <vector>
#include "core/str.h"

// Names the two run mutexes, applies thread_level, switches named-mutex
// locking on and creates the media thread (never joined). Once per process.
void start_media_thread();
// Entry of the media thread: AES tables, srv_run_mutex, real-time scheduling,
// CPU affinity, then the media loop.
void* qthread_rtp_func(void* unused);
// The thread_level setting: ctrl, srv, ip and str levels; missing names give 0.
void apply_thread_level(const str& text);
// Takes every complete item off the front of the buffer, in order, and calls the
// handler of its tag; an incomplete rest stays for the next read.
void dispatch_media_events(str& buffer);

// The fields of one event value. A repeated code keeps its last value; the
// values of code 66 are also kept in order for the handlers that take many.
struct media_fields {
    std::map<int, str> values;
    std::vector<str> all_66;

    explicit media_fields(const str& value);
    bool has(int code) const { return values.count(code) != 0; }
    str text(int code) const;
    // A missing or non-decimal field reads as the fallback or 0.
    int number(int code, int fallback) const;
    bool flag(int code) const;   // "true"
};
