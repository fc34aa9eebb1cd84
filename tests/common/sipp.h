// Shared by the tests that run sipp as the far end: one sipp process on a
// loopback address, started only once its own socket is bound.
//
// sipp binds the port itself, so a program running beside the test may take
// it first (another test's probe for a port among them). sipp then ends, or,
// worse, the other program's socket is seen on the port and taken for sipp's.
// So the socket must belong to sipp's process, and when sipp ends before it
// has one, it starts again on another port.
#pragma once
#include "tests/common/loopback.h"
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace test_sipp {

// One sipp process: its output in dir/sipp-PORT.log, its errors in
// dir/sipp-PORT-errors.log.
struct run {
    pid_t pid = -1;
    int status = -1;
    int spawn_error = 0;
    bool never_bound = false;   // it ran on without binding its socket
    std::string log, errors;

    // sipp with the arguments, then "-i ADR -p PORT -nostdin" and its error
    // file; returns once its socket is bound on the port (TCP: listening), or
    // false when it ended first or never bound it (within 10 s).
    bool start_on(const std::string& sipp, const std::vector<std::string>& args, const char* adr, int port,
                  const std::string& dir, bool tcp = false) {
        stop();
        status = -1;
        spawn_error = 0;
        never_bound = false;
        log = dir + "/sipp-" + std::to_string(port) + ".log";
        errors = dir + "/sipp-" + std::to_string(port) + "-errors.log";
        std::vector<std::string> all = {sipp};
        all.insert(all.end(), args.begin(), args.end());
        for (std::string a : {std::string("-i"), std::string(adr), std::string("-p"), std::to_string(port),
                              std::string("-nostdin"), std::string("-trace_err"), std::string("-error_file"), errors})
            all.push_back(a);
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        int rc = posix_spawn(&pid, sipp.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            pid = -1;
            spawn_error = rc;
            return false;
        }
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!test_loopback::socket_owned_by(pid, tcp ? "tcp" : "udp", adr, port, tcp ? "0A" : nullptr)) {
            if (ended()) return false;
            if (std::chrono::steady_clock::now() > deadline) {
                stop();
                never_bound = true;
                return false;
            }
            usleep(2000);
        }
        return true;
    }

    // As start_on, on a port of the address that sipp binds itself, another
    // one while sipp ends before it binds its socket; port is the one bound.
    bool start(const std::string& sipp, const std::vector<std::string>& args, const char* adr, int& port,
               const std::string& dir, bool tcp = false) {
        port = test_loopback::bind_retrying(adr, tcp ? SOCK_STREAM : SOCK_DGRAM, [&](int candidate) {
            if (start_on(sipp, args, adr, candidate, dir, tcp)) return test_loopback::port_try::bound;
            bool taken = !spawn_error && !never_bound && said().find("Address already in use") != std::string::npos;
            return taken ? test_loopback::port_try::taken : test_loopback::port_try::failed;
        });
        return port > 0;
    }

    bool ended() {
        if (pid <= 0) return true;
        if (waitpid(pid, &status, WNOHANG) != pid) return false;
        pid = -1;
        return true;
    }
    bool succeeded() const { return pid <= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0; }
    // What sipp said, and how it ended, for a failure message (the directory
    // goes with the test).
    std::string said() const {
        std::string how;
        if (spawn_error) how = std::string("sipp did not start: ") + strerror(spawn_error) + "\n";
        if (never_bound) how = "sipp did not bind its socket within 10 s\n";
        if (pid <= 0 && status != -1)
            how += WIFEXITED(status) ? "sipp exited with " + std::to_string(WEXITSTATUS(status)) + "\n"
                                     : "sipp ended by signal " + std::to_string(WTERMSIG(status)) + "\n";
        return how + test_loopback::file_text(log) + test_loopback::file_text(errors);
    }
    void stop() {
        if (pid <= 0) return;
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        pid = -1;
    }
    ~run() { stop(); }
};

}  // namespace test_sipp
