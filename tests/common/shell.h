// Shared by the tests that drive a peer program through the shell (GNU tar,
// python3): runs a command line, capturing its standard output and error.
#pragma once
#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace test_shell {

// The command's exit status (-1 when it could not run or ended by a signal);
// out receives what it wrote on both streams.
inline int run(const std::string& command, std::string& out) {
    out.clear();
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline int run(const std::string& command) {
    std::string ignored;
    return run(command, ignored);
}

}  // namespace test_shell
