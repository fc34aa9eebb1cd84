// SIGTERM and SIGINT, what a service manager, a container runtime or an
// operator sends to end the daemon: the first one starts the stop of a forced
// planned stop at once (every call hung up with BYE both ways, the stop-reason
// file written, the flusher and the save log finished; the registrations are
// kept for the next start), runs the leak check of a sanitizer build and ends
// the process with status 0; a second one during the stop ends the process
// at once.
#pragma once

// Longest wait for the answers to the BYEs of the hung-up calls.
constexpr int signal_stop_drain_ms = 3000;

// Installs the two handlers and enters their wake-up pipe into the server
// loop's descriptor table; a signal that arrives before the loop runs is
// served by its first pass. Once per process.
void signal_stop_install();
// The stop as the first signal starts it: logs it and hangs up every call;
// the process ends from a timer once no call leg and no unanswered BYE is
// left, or after signal_stop_drain_ms.
void signal_stop_begin(int signal_number);
// The server loop runs from now on; a signal before it ends the process at
// once with status 0 (still starting, there is nothing to stop).
void signal_stop_loop_started();
// Whether a stop by signal is under way.
bool signal_stop_active();
// Timer callback: ends the process once the calls are gone, else looks again.
void signal_stop_check();
