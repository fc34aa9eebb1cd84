// An idle daemon must cost next to nothing: starts quilmd in a fresh directory
// and measures its CPU time and the wake-ups of its threads over 30 seconds.
#include "bench/core/bench_ratio.h"
#include "bench/core/server_process.h"
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using bench::cpu_ticks;
using bench::read_text;

// Context switches of every thread: each one is a wake-up of a sleeping loop.
long wakeups(pid_t pid) {
    long total = 0;
    std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(dir.c_str());
    if (!d) return -1;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::string status = read_text(dir + "/" + e->d_name + "/status");
        for (const char* key : {"voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:"}) {
            size_t at = status.find(key);
            if (at != std::string::npos) total += strtol(status.c_str() + at + strlen(key), nullptr, 10);
        }
    }
    closedir(d);
    return total;
}

}  // namespace

int main(int, char** argv) {
    std::string self = argv[0];
    std::string quilmd = self.substr(0, self.rfind('/') + 1) + "quilmd";
    char tmpl[] = "/tmp/quilm_bench_XXXXXX";
    std::string dir = mkdtemp(tmpl);
    pid_t pid = fork();
    if (pid == 0) {
        int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        execl(quilmd.c_str(), "quilmd", "--no-daemon", "--dir", dir.c_str(), "--http-port", "0", "--https-port", "0",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    sleep(bench::sized(5, 2));   // start-up done, first timers armed
    long ticks0 = cpu_ticks(pid), wake0 = wakeups(pid);
    const int seconds = bench::sized(30, 3);
    sleep(seconds);
    long ticks1 = cpu_ticks(pid), wake1 = wakeups(pid);
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    std::string rm = "rm -rf " + dir;
    if (system(rm.c_str()) != 0) perror("rm");
    if (ticks0 < 0 || ticks1 < 0) bench::fail("quilmd did not run");
    double cpu_percent = 100.0 * double(ticks1 - ticks0) / double(sysconf(_SC_CLK_TCK)) / seconds;
    double per_second = double(wake1 - wake0) / seconds;
    // Lower is better, so the ratio is the budget over what was used: 1% of a
    // core, and 250 wake-ups a second for both loops together.
    double used = cpu_percent > 0.001 ? cpu_percent : 0.001;
    printf("bench-ratio: daemon_idle_cpu ours=%.3f peer=budget:1 unit=percent-of-core ratio=%.3f target=1\n", cpu_percent,
           1.0 / used);
    double wakes = per_second > 0.1 ? per_second : 0.1;
    printf("bench-ratio: daemon_idle_wakeups ours=%.1f peer=budget:250 unit=wakeups/s ratio=%.3f target=1\n", per_second,
           250.0 / wakes);
    return 0;
}
