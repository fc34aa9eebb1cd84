// What a forked child of the test process writes back: for checks that a
// child does not repeat what its parent hands out next.
#pragma once
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

// The child's text (empty when it failed or wrote less than whole).
inline std::string text_from_forked_child(const std::function<std::string()>& make) {
    int fds[2];
    if (pipe(fds) != 0) return std::string();
    pid_t pid = fork();
    if (pid < 0) return std::string();
    if (pid == 0) {
        std::string text = make();
        ssize_t w = write(fds[1], text.data(), text.size());
        _exit(w == ssize_t(text.size()) ? 0 : 1);
    }
    close(fds[1]);
    std::string got;
    char buf[256];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? got : std::string();
}
