#pragma once

#include "core/named_mutex.h"

// A test that starts a second thread of the process shares the pool's block
// lists with it, and those lists are locked only once named mutexes are on, as
// they are after the daemon starts its own second thread. A unit program keeps
// them off, so without this the two threads can hand one block to two owners.
class second_thread_locks {
public:
    second_thread_locks() : was(named_mutex_disabled) { named_mutex_disabled = false; }
    ~second_thread_locks() { named_mutex_disabled = was; }
    second_thread_locks(const second_thread_locks&) = delete;
    second_thread_locks& operator=(const second_thread_locks&) = delete;

private:
    bool was;
};
