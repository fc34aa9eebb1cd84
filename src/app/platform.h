// The few places where the daemon acts on the machine instead of on its own
// data: restarting the machine, the kernel's swappiness file, real-time
// scheduling, CPU affinity, memory locking, resource limits, waits and exits.
// Tests install recording replacements, so no test can reboot the host.
#pragma once
#include <cstdint>

class str;

struct platform_ops {
    // Flushes the file systems and restarts the machine; false when the restart
    // was refused (it does not return when it succeeds).
    bool (*reboot_machine)();
    // The current text of the kernel's swappiness file; empty when unreadable.
    str (*read_swappiness)();
    // Writes the number into the existing swappiness file; false on failure.
    bool (*write_swappiness)(const str& number);
    // Round-robin real time at the lowest priority of that class for the
    // calling thread: the priority, or -1 when the system refused.
    int (*set_realtime_scheduling)();
    // Binds the calling thread to the CPUs of the mask's set bits.
    bool (*set_thread_affinity)(uint32_t mask);
    // mlockall of present and future pages.
    bool (*lock_all_memory)();
    // Soft and hard limit alike (RLIMIT_* number, value; all ones is unlimited).
    bool (*set_resource_limit)(int resource, uint64_t value);
    // Blocks the calling thread.
    void (*sleep_seconds)(int seconds);
    // Ends the process: with run_handlers through exit(), else at once (_exit).
    void (*end_process)(int status, bool run_handlers);
    // statfs of the file system that holds the working directory: its free
    // blocks for unprivileged use and its size in blocks; false on failure.
    bool (*file_system_space)(uint64_t& available_blocks, uint64_t& total_blocks);
};

// The operations in force; the real ones until something else is installed.
const platform_ops& platform();
// Replaces every operation at once; null members keep the real operation.
void platform_install(const platform_ops& ops);
// Back to the real operations.
void platform_restore();
// The real operations, for replacements that pass some calls on.
const platform_ops& platform_real();

// The one file the swappiness setting may name.
extern const char* const swappiness_path;
