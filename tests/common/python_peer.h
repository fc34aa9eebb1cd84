// A Python program as a peer of a test: started as the test's own child in the
// working directory, it binds port 0 and writes the port it got to port.txt;
// and the loop that serves one group of the system's sockets meanwhile.
#pragma once
#include "net/descriptor_table.h"
#include "net/poll_set.h"
#include "tests/common/peer.h"
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace python_peer {

inline std::string read_file(const std::string& name) {
    std::ifstream f(name);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The program runs as peer.py with its output in peer.log; its port once it
// listens, 0 when it wrote none (the failure names the package it needs). A
// child's number stays its own until the test reaps it: a peer that ends by
// itself and is reaped by another process leaves a number that a later
// process may get, and stopping the peer would then stop that process.
inline int start(const std::string& program, pid_t& pid, const char* package) {
    EXPECT_TRUE(test_peer::python3());
    std::ofstream(std::string("peer.py")) << program;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "peer.log", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    char* argv[] = {const_cast<char*>(test_peer::python3_path), const_cast<char*>("peer.py"), nullptr};
    int rc = posix_spawn(&pid, test_peer::python3_path, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(rc, 0) << strerror(rc);
    if (rc != 0) pid = 0;
    for (int i = 0; i < 500 && access("port.txt", F_OK) != 0; i++) usleep(10000);
    std::string port = read_file("port.txt");
    EXPECT_FALSE(port.empty()) << read_file("peer.log") << test_peer::install_hint(package);
    return port.empty() ? 0 : std::stoi(port);
}

inline void stop(pid_t& pid) {
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    pid = 0;
}

// Serves the sockets of the group until done() holds or the peer stays quiet.
template <typename F>
void serve_until(service_group group, F done) {
    for (int i = 0; i < 400 && !done(); i++) {
        poll_set set;
        descriptor_table_poll_add(set, group_bit(group));
        if (set.wait(50) > 0) descriptor_table_serve(set, group_bit(group));
    }
}

}  // namespace python_peer
