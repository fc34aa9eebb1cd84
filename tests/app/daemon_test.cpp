/*
 * Checks how the program builds its worker's command line and path, and how it detaches from the
 * terminal. The first two tests call plain functions and compare their results. The detaching
 * tests must fork, because daemonize ends the process that calls it and goes on in another one.
 * The surviving child therefore reports through a file, which the test waits for after collecting
 * the helper's exit status.
 */
#include "app/daemon.h"
#include "app_test_util.h"
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace daemon_test {

using app_test::s;

namespace {

// Takes the arguments by value because argv needs writable char pointers; they point into args,
// which must outlive the call.
std::vector<std::string> worker_list(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    // Mirrors main's argv, which ends with a null pointer that argc does not count.
    argv.push_back(nullptr);
    std::vector<std::string> out;
    for (const str& a : worker_argument_list(int(args.size()), argv.data())) out.push_back(s(a));
    return out;
}

// The rows show that --no-daemon is appended only where it is absent, so the first row does not
// get it twice, and that --admin-password goes together with the value after it, even an empty
// one.
TEST(daemon, worker_argument_list) {
    struct row {
        std::vector<std::string> in, out;
    } rows[] = {
        {{"/usr/bin/quilmd", "--respawn", "--no-daemon"}, {"/usr/bin/quilmd", "--no-daemon"}},
        {{"quilmd", "--respawn", "--pidfile", "/run/q.pid"}, {"quilmd", "--pidfile", "/run/q.pid", "--no-daemon"}},
        // Whole arguments are compared, values included.
        {{"quilmd", "--config", "--respawn", "--dir", "d"}, {"quilmd", "--config", "--dir", "d", "--no-daemon"}},
        // The password travels in the environment, never on the worker's command line.
        {{"quilmd", "--admin-username", "a", "--admin-password", "", "--http-port", "80", "--respawn"},
         {"quilmd", "--admin-username", "a", "--http-port", "80", "--no-daemon"}},
    };
    for (auto& r : rows) EXPECT_EQ(worker_list(r.in), r.out);
    // With no arguments at all the list stays empty; not even --no-daemon is added.
    EXPECT_TRUE(worker_argument_list(0, nullptr).empty());
}

// An absolute path is kept as given, while a relative one is replaced by the running executable's
// own path.
TEST(daemon, program_path_of_a_worker) {
    EXPECT_EQ(s(worker_program_path("/opt/quilmd")), "/opt/quilmd");
    char self[1024];
    // readlink adds no terminating zero, so the length it returns is what bounds the text below.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    EXPECT_EQ(s(worker_program_path("./quilmd")), std::string(self, size_t(n)));
}

// Returns the whole file unchanged, or an empty string if it cannot be opened.
std::string read_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A helper process detaches; the detached child reports what it became.
TEST(daemon, detached_child_has_null_streams_own_session_and_pid_file) {
    char tmpl[] = "/tmp/quilm_daemon_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    std::string pid_file = dir + "/q.pid";
    std::string report = dir + "/report";
    // Set before the fork so that the helper inherits it. Under this mask a file created with mode
    // 0644 would end up as 0600, so the 0644 expected below cannot come from a plain create.
    mode_t old_mask = umask(077);
    pid_t helper = fork();
    ASSERT_GE(helper, 0);
    if (helper == 0) {
        daemonize(str(pid_file.c_str()));
        std::string text = std::to_string(getpid()) + " " + std::to_string(getsid(0));
        for (int fd = 0; fd <= 2; fd++) {
            char target[256] = {};
            std::string link = "/proc/self/fd/" + std::to_string(fd);
            ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
            text += " " + (n > 0 ? std::string(target, size_t(n)) : std::string("closed"));
        }
        // Written under another name and then renamed, so the waiting test never reads a
        // half-written report.
        std::string tmp = report + ".tmp";
        FILE* f = fopen(tmp.c_str(), "w");
        if (f) {
            fputs(text.c_str(), f);
            fclose(f);
            rename(tmp.c_str(), report.c_str());
        }
        // _exit keeps the forked copy from returning into the test runner and running the
        // remaining tests a second time.
        _exit(0);
    }
    umask(old_mask);
    int status = 0;
    ASSERT_EQ(waitpid(helper, &status, 0), helper);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    struct stat st;
    ASSERT_EQ(stat(pid_file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    std::string pid_text = read_text(pid_file);
    // The detached process is not the test's own child and cannot be waited for, so its report is
    // polled: 500 times 10 ms, about 5 seconds at most.
    for (int i = 0; i < 500 && access(report.c_str(), F_OK) != 0; i++) usleep(10000);
    std::istringstream in(read_text(report));
    std::string pid, sid, fd0, fd1, fd2;
    in >> pid >> sid >> fd0 >> fd1 >> fd2;
    // Compares the whole file with a single word, so the pid file may hold no line end.
    EXPECT_EQ(pid_text, pid);
    // Equal numbers mean that the process leads its own session.
    EXPECT_EQ(sid, pid);
    EXPECT_EQ(fd0, "/dev/null");
    EXPECT_EQ(fd1, "/dev/null");
    EXPECT_EQ(fd2, "/dev/null");
    std::string cmd = "rm -rf '" + dir + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
}

TEST(daemon, pid_file_in_a_missing_directory_is_skipped) {
    pid_t helper = fork();
    ASSERT_GE(helper, 0);
    if (helper == 0) {
        daemonize(str("/nonexistent/quilm/q.pid"));
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(helper, &status, 0), helper);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace

}  // namespace daemon_test
