#include "app/signal_stop.h"
#include "app/platform.h"
#include "calls/call_objects.h"
#include "core/callback.h"
#include "core/clock.h"
#include "core/file.h"
#include "core/file_flusher.h"
#include "core/format.h"
#include "core/log.h"
#include "core/named_mutex.h"
#include "core/resource_scope.h"
#include "core/timer.h"
#include "net/descriptor_table.h"
#include "sip/message.h"
#include "sip/pending_packets.h"
#include "storage/save_log.h"
#include "calls/call_records.h"
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

// LeakSanitizer's check, present in the sanitizer builds only.
extern "C" void __lsan_do_leak_check() __attribute__((weak));
// The counts writer of a profile-counting build, absent from every other.
extern "C" void __gcov_dump() __attribute__((weak));

namespace {

constexpr int check_interval_ms = 100;

// Written by the handlers, read by the control thread.
std::atomic<int> signals_received{0};
std::atomic<int> first_signal{0};
int wake_pipe[2] = {-1, -1};

struct stop_state {
    bool active = false;
    int signal_number = 0;
    usec_time started;
    timer check;
};

stop_state& state() {
    static stop_state* s = new stop_state;
    return *s;
}

const char* signal_name(int number) {
    if (number == SIGTERM) return "SIGTERM";
    if (number == SIGINT) return "SIGINT";
    return "a signal";
}

std::atomic<bool> loop_running{false};

void on_stop_signal(int number) {
    if (!loop_running.load()) {
        // Still starting: no call, no client, nothing a stop would finish.
        static const char line[] = "Stopped by a signal while starting up\n";
        ssize_t n = write(2, line, sizeof line - 1);
        (void)n;
        if (__gcov_dump) __gcov_dump();
        _exit(0);
    }
    if (signals_received.fetch_add(1) > 0) {
        // A second signal while the stop runs: the signal's own end, at once.
        signal(number, SIG_DFL);
        raise(number);
        return;
    }
    first_signal.store(number);
    int saved = errno;
    char byte = 1;
    ssize_t n = write(wake_pipe[1], &byte, 1);
    (void)n;
    errno = saved;
}

int on_wake(int fd, int, const descriptor_ready&) {
    char buffer[16];
    while (read(fd, buffer, sizeof buffer) > 0) {
    }
    signal_stop_begin(first_signal.load());
    return 1;
}

void arm_check(int ms) {
    state().check.start(control_timer_queue, int64_t(ms) * 1000, callback_argument(&signal_stop_check));
}

[[noreturn]] void finish() {
    stop_state& s = state();
    // The registrations stay: saved ones (save_registration) are what lets
    // the phones be reached at once after a service restart.
    write_file(str("{\"reason\":\"exit\"}"), str("reboot.txt"));
    // What the limited lines held back is told before the log ends.
    log_limit_flush();
    LOG_AT(log_general, 0, 0,
           format_text("Automatic shutdown on %s", {format_arg_cstr(signal_name(s.signal_number))}));
    save_log_finish();
    file_flusher_finish();
    // The media thread holds srv_run_mutex except while it waits in poll and
    // takes it again after: held here, it stays out of what the exit
    // handlers take down.
    srv_run_mutex.lock("signal_stop", 0);
    // The leak check of a sanitizer build runs here, while every object the
    // process keeps for its whole life is still reachable. The exit handlers
    // have nothing left to do (the flusher and the save log are finished),
    // and the static destructors are not run: as in the planned stop, the
    // process ends at once.
    if (__lsan_do_leak_check) __lsan_do_leak_check();
    platform().end_process(0, false);
    _exit(0);
}

}  // namespace

void signal_stop_install() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    if (pipe2(wake_pipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        LOG_AT(log_general, 0, 0, str("No pipe for the stop signals: SIGTERM and SIGINT end the process at once"));
        return;
    }
    callback_function_register("signal_stop_check", callback_function_id(&signal_stop_check));
    descriptor_registration r;
    r.group = service_group::process_signals;
    r.owner = "Signals";
    r.handler = on_wake;
    descriptor_add(wake_pipe[0], r);
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

bool signal_stop_active() { return state().active; }

void signal_stop_loop_started() { loop_running.store(true); }

void signal_stop_begin(int signal_number) {
    stop_state& s = state();
    if (s.active) return;
    s.active = true;
    s.signal_number = signal_number;
    s.started = scheduler_now();
    resource_scope scope("Signal stop");
    LOG_AT(log_general, 0, 0,
           format_text("Stopping on %s: hanging up %d calls",
                       {format_arg_cstr(signal_name(signal_number)), format_arg_int(int(cobjs.size()))}));
    for (int id : cobjs.all_ids()) cobj_hangup(id, 503, str("Service Unavailable"), true);
    arm_check(check_interval_ms);
}

void signal_stop_check() {
    resource_scope scope("Signal stop");
    stop_state& s = state();
    int64_t waited_ms = usec_time::diff_us(scheduler_now(), s.started) / 1000;
    bool waiting = legs.size() != 0 || pending_packets.unanswered_requests(sip_method_bye) > 0;
    if (waiting && waited_ms < signal_stop_drain_ms) {
        arm_check(check_interval_ms);
        return;
    }
    if (waiting)
        LOG_AT(log_general, 2, 0,
               format_text("Stopping without the answers to %d BYE requests",
                           {format_arg_int(pending_packets.unanswered_requests(sip_method_bye))}));
    finish();
}
