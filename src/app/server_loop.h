// The control thread's server loop: the last start-up steps that need the
// network, then one wait after another on the descriptor table's persistent
// readiness set (net/descriptor_table.h), the ready descriptors served, with the
// expired timers of its queue run between the waits, the busy-share measurement
// and the socket diagnostics.
#pragma once
#include "core/clock.h"
#include <set>

class str;

// Performs the start-up steps and runs the loop; never returns.
[[noreturn]] void run_server();
// The start-up steps of run_server before the loop (tests of the start notice
// and the stop-reason file use the pieces below).
void server_startup_steps();
// One pass of the loop.
void server_loop_pass();
// Returns once the initial synchronisation with the external root database has
// ended or the wait reached its limit; timers keep running while it waits.
void wait_for_root_database();
constexpr int root_database_wait_limit_seconds = 60;

// The diagnostic name of the socket group that registered the descriptor; empty
// when none did.
str socket_diagnostic_name(int fd);
// Updates the load accumulators from the marks after the previous wait (P),
// before this wait (B) and after this wait (A).
void performance_statistics(usec_time after_previous, usec_time before_wait, usec_time after_wait);
// The smoothed busy share of the control thread in hundredths of a percent.
int main_thread_load();
void performance_statistics_reset();

// The start notice from the stop-reason file's text and the system's addresses.
str start_notice_text(const str& reboot_text, const std::set<str>& addresses);

// What a pass does about waiting, from the milliseconds until the next timer
// (negative: none armed).
enum class wait_kind { forever, timed, skip };
wait_kind wait_plan(int32_t ms_until_next);

// The clock the loop's marks and the root-database limit read; tests pin it,
// nullptr restores the scheduler clock.
void server_loop_set_clock(usec_time (*now)());
