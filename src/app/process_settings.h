// Small settings of the process itself that the start-up and other code apply:
// the random seed, the system log identity, resource limits and core dumps, the
// kernel's swappiness, and the scheduling and CPU affinity of the media thread.
#pragma once

class str;

// Seeds the process's random generator from the operating system.
void seed_random_from_urandom();
// The setting swappiness ("path=value"): only a number for the kernel's
// swappiness file is written, and only when the file holds another value; any
// other path or value is refused with a log line.
void apply_swappiness();
// Binds the calling thread to the CPUs of an affinity mask text (a decimal
// number; anything else means CPU 0) and reports the result as a media line.
void set_cpu_affinity(const str& mask_text);
// Real-time round robin for the calling thread: the priority, or -1.
int set_realtime_scheduling();
// RLIMIT_CORE unlimited, soft and hard; the result of that call.
bool enable_core_dumps();
// Stack 64 MiB, data 32 GiB, 16384 open files; results are not checked.
void set_process_limits();
// openlog with the identity "PBX", the process id and the daemon facility.
void syslog_open();
// "PBX: %s" at notice level.
void syslog_pbx_notice(const str& text);
