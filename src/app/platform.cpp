#include "app/platform.h"
#include "core/str.h"
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/reboot.h>
#include <sys/resource.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <cstdlib>

const char* const swappiness_path = "/proc/sys/vm/swappiness";

// The counts writer of a profile-counting build, absent from every other.
extern "C" void __gcov_dump() __attribute__((weak));

namespace {

bool real_reboot_machine() {
    sync();
    return reboot(RB_AUTOBOOT) == 0;
}

str real_read_swappiness() {
    int fd = open(swappiness_path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return str();
    char buffer[64];
    ssize_t n = read(fd, buffer, sizeof buffer);
    close(fd);
    return n > 0 ? str(buffer, int(n)) : str();
}

bool real_write_swappiness(const str& number) {
    // Never created: a kernel without the file has no such knob.
    int fd = open(swappiness_path, O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return false;
    ssize_t n = write(fd, number.data(), size_t(number.length()));
    close(fd);
    return n == number.length();
}

int real_set_realtime_scheduling() {
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_RR);
    if (pthread_setschedparam(pthread_self(), SCHED_RR, &param) != 0) return -1;
    return param.sched_priority;
}

bool real_set_thread_affinity(uint32_t mask) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int i = 0; i < 32; i++)
        if (mask & (uint32_t(1) << i)) CPU_SET(i, &set);
    return sched_setaffinity(0, sizeof set, &set) == 0;
}

bool real_lock_all_memory() { return mlockall(MCL_CURRENT | MCL_FUTURE) == 0; }

// Limits are only ever raised: a limit already higher (or unlimited) stays,
// since lowering it could starve the process (an unlimited data size becoming
// 32 GiB breaks large reservations) and a lowered hard limit cannot come back.
bool real_set_resource_limit(int resource, uint64_t value) {
    rlim_t wanted = value == ~uint64_t(0) ? RLIM_INFINITY : rlim_t(value);
    rlimit limit{};
    if (getrlimit(__rlimit_resource(resource), &limit) != 0) return false;
    auto at_least = [](rlim_t have, rlim_t want) {
        return have == RLIM_INFINITY || (want != RLIM_INFINITY && have >= want);
    };
    if (at_least(limit.rlim_cur, wanted)) return true;
    limit.rlim_cur = wanted;
    if (!at_least(limit.rlim_max, wanted)) limit.rlim_max = wanted;
    return setrlimit(__rlimit_resource(resource), &limit) == 0;
}

void real_sleep_seconds(int seconds) {
    if (seconds > 0) sleep(unsigned(seconds));
}

void real_end_process(int status, bool run_handlers) {
    // A profile-counting build writes its counts at exit; the daemon's stops
    // end by _exit, which would leave the training with none.
    if (__gcov_dump) __gcov_dump();
    if (run_handlers) exit(status);
    _exit(status);
}

const platform_ops real_ops = {real_reboot_machine,     real_read_swappiness, real_write_swappiness,
                               real_set_realtime_scheduling, real_set_thread_affinity, real_lock_all_memory,
                               real_set_resource_limit, real_sleep_seconds,   real_end_process};

platform_ops current = real_ops;

}  // namespace

const platform_ops& platform() { return current; }

const platform_ops& platform_real() { return real_ops; }

void platform_install(const platform_ops& ops) {
    current = ops;
    if (!current.reboot_machine) current.reboot_machine = real_ops.reboot_machine;
    if (!current.read_swappiness) current.read_swappiness = real_ops.read_swappiness;
    if (!current.write_swappiness) current.write_swappiness = real_ops.write_swappiness;
    if (!current.set_realtime_scheduling) current.set_realtime_scheduling = real_ops.set_realtime_scheduling;
    if (!current.set_thread_affinity) current.set_thread_affinity = real_ops.set_thread_affinity;
    if (!current.lock_all_memory) current.lock_all_memory = real_ops.lock_all_memory;
    if (!current.set_resource_limit) current.set_resource_limit = real_ops.set_resource_limit;
    if (!current.sleep_seconds) current.sleep_seconds = real_ops.sleep_seconds;
    if (!current.end_process) current.end_process = real_ops.end_process;
}

void platform_restore() { current = real_ops; }
