#include "app/daemon.h"
#include "app/options.h"
#include "app/platform.h"
#include "core/log.h"
#include "core/str.h"
#include <fcntl.h>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A closed descriptor 0, 1 or 2 would be reused by the next socket or file, and
// a stray write to standard error would then land in it.
void standard_streams_to_null() {
    fflush(stdout);
    fflush(stderr);
    int fd = open("/dev/null", O_RDWR);
    if (fd < 0) return;
    for (int std_fd = 0; std_fd <= 2; std_fd++)
        if (fd != std_fd) dup2(fd, std_fd);
    if (fd > 2) close(fd);
}

void write_pid_file(const str& path, pid_t pid) {
    if (path.empty()) return;
    str name = path;
    name += zero_byte_str;
    int fd = open(name.data(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    // The creation mask must not make the file unreadable for the tools that
    // read it (init scripts, monitoring).
    fchmod(fd, 0644);
    str text = str(int(pid));
    ssize_t written = write(fd, text.data(), size_t(text.length()));
    (void)written;
    close(fd);
}

const char* c_text(std::vector<str>& keep, const str& s) {
    str z = s;
    z += zero_byte_str;
    keep.push_back(z);
    return keep.back().data();
}

// The respawn supervisor's stop: SIGTERM or SIGINT goes on to the worker,
// and once the worker has ended no new one is started.
volatile sig_atomic_t supervisor_stop_signal = 0;
volatile pid_t supervised_worker = 0;

void supervisor_on_signal(int number) {
    supervisor_stop_signal = number;
    pid_t worker = supervised_worker;
    if (worker > 0) kill(worker, number);
}

void install_supervisor_handlers() {
    struct sigaction action {};
    action.sa_handler = supervisor_on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;   // the wait and the pause between workers end early
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

// A worker starts with the signals as a new program has them, in a process
// group of its own: a terminal's Ctrl-C reaches the supervisor alone, which
// passes it on once (a second one would end the worker's stop at once).
void worker_process_signals(const sigset_t& mask) {
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    setpgid(0, 0);
}

// The supervisor ends as its worker did: with its status, or 128 and the
// number of the signal that ended it.
[[noreturn]] void supervisor_end(int status) {
    log_end();
    if (WIFEXITED(status)) _exit(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) _exit(128 + WTERMSIG(status));
    _exit(0);
}

}  // namespace

void daemonize(const str& pid_file) {
    standard_streams_to_null();
    pid_t pid = fork();
    if (pid < 0) {
        log_end();
        _exit(2);
    }
    if (pid > 0) {
        write_pid_file(pid_file, pid);
        log_end();
        _exit(0);
    }
    setsid();
}

std::vector<str> worker_argument_list(int argc, char** argv) {
    std::vector<str> list;
    if (argc <= 0) return list;
    list.push_back(str(argv[0]));
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--respawn") == 0 || strcmp(argv[i], "--no-daemon") == 0) continue;
        if (strcmp(argv[i], "--admin-password") == 0) {
            i++;
            continue;
        }
        list.push_back(str(argv[i]));
    }
    list.push_back(str("--no-daemon"));
    return list;
}

str worker_program_path(const char* argv0) {
    if (argv0 && argv0[0] == '/') return str(argv0);
    char buffer[1024];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n > 0) return str(buffer, int(n));
    return str(argv0 ? argv0 : "");
}

void respawn_supervisor(int argc, char** argv) {
    std::vector<str> list;
    str program;
    if (argc > 0) {
        list = worker_argument_list(argc, argv);
        program = worker_program_path(argv[0]);
    }
    install_supervisor_handlers();
    sigset_t stops, before;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    for (;;) {
        // Held back until the worker's id is known, so that none is lost
        // between the fork and the wait.
        sigprocmask(SIG_BLOCK, &stops, &before);
        pid_t pid = fork();
        if (pid < 0) {
            log_end();
            _exit(2);
        }
        if (pid == 0) {
            worker_process_signals(before);
            break;
        }
        supervised_worker = pid;
        sigprocmask(SIG_SETMASK, &before, nullptr);
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        supervised_worker = 0;
        if (supervisor_stop_signal != 0) supervisor_end(status);
        platform().sleep_seconds(5);
        if (supervisor_stop_signal != 0) supervisor_end(0);
    }
    if (list.empty()) return;
    if (!options.admin_passwords.empty()) {
        str encoded = admin_passwords_encode(options.admin_passwords);
        encoded += zero_byte_str;
        setenv(admin_password_environment, encoded.data(), 1);
    }
    std::vector<str> keep;
    keep.reserve(list.size() + 1);
    std::vector<char*> args;
    for (const str& a : list) args.push_back(const_cast<char*>(c_text(keep, a)));
    args.push_back(nullptr);
    execv(c_text(keep, program), args.data());
    // The new start failed: this child is the worker itself.
    unsetenv(admin_password_environment);
}
