// Shared by the benchmarks that run quilmd and a peer server as processes:
// files, loopback port candidates and whether a server holds its port,
// connecting, starting and stopping a program (on a port of its own),
// the CPU time a process (or this thread) has used, and a sipp load's figure.
#pragma once
#include "bench/core/bench_ratio.h"
#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace bench {

inline std::string read_text(const std::string& path) {
    FILE* f = fopen(path.c_str(), "r");
    if (!f) return std::string();
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    fclose(f);
    return out;
}

inline void write_text(const std::string& path, const std::string& text) {
    FILE* f = fopen(path.c_str(), "w");
    if (!f) {
        fprintf(stderr, "cannot write %s\n", path.c_str());
        exit(1);
    }
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

// Where field n (3 or more, counted from 1 as proc(5) does) of a /proc stat
// line starts, behind the command name that may hold blanks; nullptr when the
// line has no such field.
inline const char* stat_field(const std::string& stat, int n) {
    size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 > stat.size()) return nullptr;
    const char* p = stat.c_str() + close + 2;
    for (int field = 3; field < n; field++) {
        while (*p && *p != ' ') p++;
        while (*p == ' ') p++;
    }
    return *p ? p : nullptr;
}

// utime + stime (clock ticks) from a /proc stat file.
inline long stat_ticks(const std::string& path) {
    std::string stat = read_text(path);
    const char* utime = stat_field(stat, 14);
    const char* stime = stat_field(stat, 15);
    if (!utime || !stime) return -1;
    return strtol(utime, nullptr, 10) + strtol(stime, nullptr, 10);
}

// utime + stime of the process and its threads, in clock ticks.
inline long cpu_ticks(pid_t pid) { return stat_ticks("/proc/" + std::to_string(pid) + "/stat"); }

// This thread's CPU time in seconds: on a shared machine the wall clock of a
// batch counts the time other processes held the core.
inline double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// One thread of this process.
inline long thread_cpu_ticks(long tid) { return stat_ticks("/proc/self/task/" + std::to_string(tid) + "/stat"); }

inline long rss_bytes(pid_t pid) {
    std::string status = read_text("/proc/" + std::to_string(pid) + "/status");
    size_t at = status.find("VmRSS:");
    return at == std::string::npos ? -1 : strtol(status.c_str() + at + 6, nullptr, 10) * 1024;
}

inline pid_t parent_of(pid_t pid) {
    std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    const char* ppid = stat_field(stat, 4);
    return ppid ? pid_t(strtol(ppid, nullptr, 10)) : 0;
}

// A server that forks its workers: the process and every descendant that
// still runs. /proc is read once: a busy machine runs thousands of processes,
// and a wait asks this again and again.
inline std::vector<pid_t> process_tree(pid_t root) {
    std::vector<std::pair<pid_t, pid_t>> parents;   // (parent, process)
    DIR* d = opendir("/proc");
    while (dirent* e = d ? readdir(d) : nullptr) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        pid_t pid = pid_t(atoi(e->d_name));
        parents.push_back({parent_of(pid), pid});
    }
    if (d) closedir(d);
    std::vector<pid_t> tree{root};
    for (size_t i = 0; i < tree.size(); i++)
        for (const auto& [parent, pid] : parents)
            if (parent == tree[i] && pid != root) tree.push_back(pid);
    return tree;
}

// Whether the process or one it started holds a socket of the protocol
// ("udp" bound, "tcp" listening) on the port of the address (IPv4) or the
// any address. The tree's own sockets are found first, so that of the
// machine's table (tens of thousands of lines on a busy one) only their
// lines are taken apart.
inline bool tree_holds(pid_t root, const char* proto, int port, const char* address = "127.0.0.1") {
    std::vector<unsigned long> inodes;
    for (pid_t pid : process_tree(root)) {
        std::string fds = "/proc/" + std::to_string(pid) + "/fd";
        DIR* d = opendir(fds.c_str());
        while (dirent* e = d ? readdir(d) : nullptr) {
            char target[128];
            ssize_t n = readlinkat(dirfd(d), e->d_name, target, sizeof target - 1);
            if (n <= 0) continue;
            target[n] = 0;
            unsigned long inode = 0;
            if (sscanf(target, "socket:[%lu]", &inode) == 1) inodes.push_back(inode);
        }
        if (d) closedir(d);
    }
    if (inodes.empty()) return false;
    std::sort(inodes.begin(), inodes.end());
    in_addr a{};
    inet_pton(AF_INET, address, &a);
    FILE* f = fopen((std::string("/proc/net/") + proto).c_str(), "r");
    if (!f) return false;
    bool tcp = strcmp(proto, "tcp") == 0, held = false;
    char line[512];
    while (!held && fgets(line, sizeof line, f)) {
        unsigned adr = 0, local_port = 0, state = 0;
        unsigned long inode = 0;
        if (sscanf(line, " %*d: %x:%x %*x:%*x %x %*x:%*x %*x:%*x %*x %*u %*u %lu", &adr, &local_port, &state,
                   &inode) != 4)
            continue;
        held = int(local_port) == port && (adr == a.s_addr || adr == 0) && (!tcp || state == 0x0A) &&
               std::binary_search(inodes.begin(), inodes.end(), inode);
    }
    fclose(f);
    return held;
}

// A port the kernel hands out right now (SOCK_STREAM or SOCK_DGRAM), probed on
// the any address: one free on 127.0.0.1 alone may be held on another
// address, and a server binding the any address (quilmd, chronyd) could not
// take it. Only a candidate: the socket is closed again, and anything may
// take the port before its user binds it, so every user checks that it got
// it (tree_holds) and takes another when not (start_holding).
inline int port_candidate(int type) {
    int s = socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t n = sizeof a;
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0)
        port = ntohs(a.sin_port);
    close(s);
    return port;
}

// The CPU ticks of the process tree.
inline long tree_ticks(pid_t root) {
    long total = 0;
    for (pid_t pid : process_tree(root)) {
        long t = cpu_ticks(pid);
        if (t > 0) total += t;
    }
    return total;
}

// The CPU time of a process, its ended threads included, in nanoseconds (the
// scheduler's own count, where /proc rounds to clock ticks); -1 when it is gone.
inline long long cpu_ns(pid_t pid) {
    clockid_t clock;
    timespec t{};
    if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &t) != 0) return -1;
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

// The CPU nanoseconds of the processes of a tree, as process_tree listed them.
inline long long tree_cpu_ns(const std::vector<pid_t>& tree) {
    long long total = 0;
    for (pid_t pid : tree) {
        long long t = cpu_ns(pid);
        if (t > 0) total += t;
    }
    return total;
}

// Waits until the process tree has done its own work: half a second in which
// it used under 1% of a CPU, at most the given seconds. A server started on
// many rows in an older form rewrites them in the background, and that work
// is no part of what a measurement that follows counts. The quick mode,
// which measures nothing, waits 3 s at most.
inline void wait_until_quiet(pid_t root, int most_seconds) {
    if (quick()) most_seconds = std::min(most_seconds, 3);
    long long last = tree_cpu_ns(process_tree(root));
    for (int i = 0; i < most_seconds * 2; i++) {
        usleep(500000);
        long long now = tree_cpu_ns(process_tree(root));
        if (now - last < 5000000LL) return;
        last = now;
    }
}

// Sets one element of quilmd's settings file text (pbx.xml), adding it when
// the file has none.
inline void set_setting_element(std::string& settings, const std::string& name, const std::string& value) {
    std::string element = "<" + name + ">" + value + "</" + name + ">";
    size_t at = settings.find("<" + name + ">");
    if (at == std::string::npos) at = settings.find("<" + name + "/>");
    if (at == std::string::npos) {
        settings.insert(settings.rfind("</"), element + "\r\n");
        return;
    }
    size_t end = settings.find('>', at);
    size_t close_at = settings[end - 1] == '/' ? end + 1 : settings.find("</" + name + ">", end) + name.size() + 3;
    settings.replace(at, close_at - at, element);
}

inline int connect_to(int port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// Standard output and error go to the file (by default nowhere).
// The programs this one started. Whatever of them still runs when it ends (an
// exit on a failed check, or the SIGTERM of make bench's bound) is stopped
// with it: a server left behind by a failed line would hold its ports and
// CPU under every later line.
struct spawned_children {
    pid_t pids[256] = {};
    int count = 0;
    pid_t owner = 0;
    void (*earlier_handlers[3])(int) = {};
};

inline spawned_children& spawned() {
    static spawned_children s;
    return s;
}

// Only a child not yet reaped is signalled: its number cannot have been
// given to another process.
inline void stop_spawned() {
    spawned_children& s = spawned();
    if (s.owner != getpid()) return;
    auto running = [](pid_t p) { return p > 0 && waitpid(p, nullptr, WNOHANG) == 0; };
    for (int i = 0; i < s.count; i++)
        if (running(s.pids[i])) kill(s.pids[i], SIGTERM);
        else s.pids[i] = 0;
    for (int round = 0; round < 100; round++) {
        bool any = false;
        for (int i = 0; i < s.count; i++)
            if (running(s.pids[i])) any = true;
            else s.pids[i] = 0;
        if (!any) break;
        usleep(50000);
    }
    for (int i = 0; i < s.count; i++)
        if (running(s.pids[i])) {
            kill(s.pids[i], SIGKILL);
            waitpid(s.pids[i], nullptr, 0);
        }
    s.count = 0;
}

inline void spawned_signal(int signal) {
    stop_spawned();
    spawned_children& s = spawned();
    int at = signal == SIGTERM ? 0 : signal == SIGINT ? 1 : 2;
    void (*earlier)(int) = s.earlier_handlers[at];
    if (earlier != SIG_DFL && earlier != SIG_IGN && earlier != SIG_ERR && earlier) earlier(signal);
    _exit(128 + signal);
}

inline void note_spawned(pid_t pid) {
    spawned_children& s = spawned();
    if (s.owner != getpid()) {
        s.owner = getpid();
        s.count = 0;
        atexit(stop_spawned);
        const int signals[3] = {SIGTERM, SIGINT, SIGHUP};
        for (int i = 0; i < 3; i++) s.earlier_handlers[i] = signal(signals[i], spawned_signal);
    }
    // Never reaped here: the program's own waits read how its children ended.
    if (s.count < 256) s.pids[s.count++] = pid;
}

inline pid_t spawn(const std::vector<std::string>& args, const std::string& output = "/dev/null") {
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    if (pid > 0) note_spawned(pid);
    return pid;
}

// When a process started: field 22 of its stat line; 0 when it is gone.
inline unsigned long long start_time_of(pid_t pid) {
    std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    const char* started = stat_field(stat, 22);
    return started ? strtoull(started, nullptr, 10) : 0;
}

// Whether a child started by spawn has ended, reaped; status gets its wait status.
inline bool child_ended(pid_t pid, int& status) { return waitpid(pid, &status, WNOHANG) == pid; }

// Why a server that should still run is gone: how it ended and the last lines
// of its output; empty while it runs.
inline std::string server_gone(pid_t pid, const std::string& output) {
    int status = 0;
    if (!child_ended(pid, status)) return std::string();
    std::string how = WIFSIGNALED(status) ? "by signal " + std::to_string(WTERMSIG(status))
                                          : "with exit " + std::to_string(WEXITSTATUS(status));
    std::string text = read_text(output);
    size_t from = text.size();
    for (int lines = 0; lines < 10 && from > 1; lines++) {
        size_t nl = text.rfind('\n', from - 2);
        from = nl == std::string::npos ? 0 : nl + 1;
    }
    return "it ended " + how + " (reaped: not to be stopped); its output ends:\n" + text.substr(from);
}

// SIGTERM, then SIGKILL when the process has not ended within five seconds.
// Workers still running after it ended are killed too: Kamailio's outlive a
// main process that dies before them, and would stay behind the benchmark.
inline void stop(pid_t pid) {
    std::vector<std::pair<pid_t, unsigned long long>> workers;
    std::vector<pid_t> tree = process_tree(pid);
    for (size_t i = 1; i < tree.size(); i++) workers.emplace_back(tree[i], start_time_of(tree[i]));
    kill(pid, SIGTERM);
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 100 && !ended; i++) {
        ended = waitpid(pid, &status, WNOHANG) == pid;
        if (!ended) usleep(50000);
    }
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    // The start time tells a worker from a later process that got its number.
    auto running = [](const std::pair<pid_t, unsigned long long>& w) {
        return w.second != 0 && start_time_of(w.first) == w.second;
    };
    // A worker's own shutdown may still be under way; it gets a moment first.
    for (int i = 0; i < 20; i++) {
        bool any = false;
        for (const auto& w : workers) any = any || running(w);
        if (!any) return;
        usleep(50000);
    }
    for (const auto& w : workers)
        if (running(w)) kill(w.first, SIGKILL);
}

// start(port) starts a server on a port candidate of that socket type and
// answers its process; once that process (or one it started) holds the port on
// address (127.0.0.1 unless another is given) or on the any address, the port
// is the answer and the process is in pid. A server that ends first, or still
// lacks the port after 20 s, found it taken: it is stopped and started on
// another, ten times at most; then what names the server in the message the
// benchmark exits with.
template <class Start>
int start_holding(int type, const char* what, pid_t& pid, Start start, const char* address = "127.0.0.1") {
    const char* proto = type == SOCK_STREAM ? "tcp" : "udp";
    for (int attempt = 0; attempt < 10; attempt++) {
        int port = port_candidate(type);
        pid = start(port);
        bool ended = false;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!ended && std::chrono::steady_clock::now() < deadline) {
            if (tree_holds(pid, proto, port, address)) return port;
            int status = 0;
            ended = waitpid(pid, &status, WNOHANG) == pid;
            if (!ended) usleep(50000);
        }
        // Once reaped, its number may already be another process's.
        if (!ended) stop(pid);
    }
    fprintf(stderr, "%s never held a port of its own\n", what);
    exit(1);
}

// quilmd's listeners besides SIP over UDP: settings elements of TCP ports.
inline const char* const quilmd_tcp_settings[] = {"ip_sip_tcp_port", "ip_sip_tls_port", "ip_ldap_port",
                                                  "ip_ldaps_port"};
// and of the UDP ports nobody talks to in these runs (SNMP, syslog, the DHCP
// monitor): left as they are they would take 161, 514 and 67 on every address.
inline const char* const quilmd_quiet_udp_settings[] = {"ip_snmp_port", "ip_syslog_port", "ip_dhcp_monitor"};

// Port candidates for every listener of quilmd: in args (--http-port,
// --https-port) and in the settings file of dir; the SIP UDP port is the answer.
inline int quilmd_place_ports(const std::string& dir, std::vector<std::string>& args) {
    for (size_t i = 0; i + 1 < args.size(); i++)
        if (args[i] == "--http-port" || args[i] == "--https-port")
            args[i + 1] = std::to_string(port_candidate(SOCK_STREAM));
    std::string settings = read_text(dir + "/pbx.xml");
    int sip_port = port_candidate(SOCK_DGRAM);
    set_setting_element(settings, "ip_sip_udp_port", std::to_string(sip_port));
    for (const char* name : quilmd_tcp_settings)
        set_setting_element(settings, name, std::to_string(port_candidate(SOCK_STREAM)));
    for (const char* name : quilmd_quiet_udp_settings)
        set_setting_element(settings, name, std::to_string(port_candidate(SOCK_DGRAM)));
    write_text(dir + "/pbx.xml", settings);
    return sip_port;
}

// The text of an element of quilmd's settings file text.
inline std::string setting_element(const std::string& settings, const std::string& name) {
    size_t at = settings.find("<" + name + ">");
    if (at == std::string::npos) return std::string();
    at += name.size() + 2;
    return settings.substr(at, settings.find('<', at) - at);
}

// A first start of quilmd in the directory writes its settings file; then every
// listener moves to a port candidate and the extra settings are written. args
// gets the command line of the real start (quilmd_spawn); the answer is the SIP
// UDP port.
inline int quilmd_first_start(const std::string& quilmd, const std::string& dir, std::vector<std::string>& args,
                              const std::vector<std::pair<std::string, std::string>>& extra = {}) {
    // quilmd as installed finds its program data file (the built-in web
    // files) in its directory; without it the web pages answer 503, which
    // the installed system never does.
    std::string data = quilmd.substr(0, quilmd.rfind('/') + 1) + "quilmd.dat";
    std::string copy = "cp '" + data + "' '" + dir + "/quilmd.dat' && chmod 644 '" + dir + "/quilmd.dat'";
    if (system(copy.c_str()) != 0) {
        fprintf(stderr, "%s is missing: build the target web_data\n", data.c_str());
        exit(1);
    }
    // Nobody talks to this start: the ports it could not bind do not matter.
    args = {quilmd, "--no-daemon", "--dir", dir, "--http-port", std::to_string(port_candidate(SOCK_STREAM)),
            "--https-port", std::to_string(port_candidate(SOCK_STREAM))};
    pid_t first = spawn(args, dir + "/quilmd.out");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (read_text(dir + "/pbx.xml").find("</") == std::string::npos && std::chrono::steady_clock::now() < deadline)
        usleep(50000);
    usleep(500000);
    stop(first);
    std::string settings = read_text(dir + "/pbx.xml");
    for (const auto& e : extra) set_setting_element(settings, e.first, e.second);
    write_text(dir + "/pbx.xml", settings);
    return quilmd_place_ports(dir, args);
}

// quilmd with the command line of quilmd_first_start, its output in output,
// once it holds every port of its listeners. Another program may bind one of
// them first: quilmd is then stopped, every listener gets a new candidate (in
// args and the settings file) and it starts again, ten times at most;
// sip_port follows the SIP UDP port.
inline pid_t quilmd_spawn(std::vector<std::string>& args, const std::string& dir, const std::string& output,
                          int& sip_port) {
    for (int attempt = 0; attempt < 10; attempt++) {
        if (attempt) sip_port = quilmd_place_ports(dir, args);
        std::vector<std::pair<const char*, int>> ports = {{"udp", sip_port}};
        for (size_t i = 0; i + 1 < args.size(); i++)
            if (args[i] == "--http-port" || args[i] == "--https-port") ports.push_back({"tcp", atoi(args[i + 1].c_str())});
        std::string settings = read_text(dir + "/pbx.xml");
        for (const char* name : quilmd_tcp_settings) ports.push_back({"tcp", atoi(setting_element(settings, name).c_str())});
        pid_t pid = spawn(args, output);
        bool ended = false;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!ended && std::chrono::steady_clock::now() < deadline) {
            bool all = true;
            for (const auto& p : ports) all = all && tree_holds(pid, p.first, p.second);
            if (all) return pid;
            // Its own line for a listener it could not open.
            std::string out = read_text(output);
            bool taken = false;
            for (const auto& p : ports)
                taken = taken || out.find(std::string("Could not open ") + (p.first[0] == 'u' ? "UDP" : "TCP") +
                                          " port " + std::to_string(p.second) + " ") != std::string::npos ||
                        out.find(std::string("Could not open TCP port ") + std::to_string(p.second) + "\n") !=
                            std::string::npos;
            if (taken) break;
            int status = 0;
            ended = waitpid(pid, &status, WNOHANG) == pid;
            if (!ended) usleep(50000);
        }
        if (ended) {
            fprintf(stderr, "quilmd ended at its start: %s\n", read_text(output).c_str());
            exit(1);
        }
        stop(pid);
    }
    fprintf(stderr, "quilmd found its ports taken in ten starts: %s\n", read_text(output).c_str());
    exit(1);
}

// The "Successful call" total of a sipp screen dump (0 when none).
inline long sipp_successful_calls(const std::string& out) {
    size_t at = out.rfind("Successful call");
    if (at == std::string::npos) return 0;
    size_t bar = out.rfind('|', out.find('\n', at));
    return strtol(out.c_str() + bar + 1, nullptr, 10);
}

// The counts of sipp's last statistics line: calls created, calls still
// running, calls that succeeded; false without a line.
inline bool sipp_stat_counts(const std::string& stat_file, long& created, long& current, long& successful) {
    std::string text = read_text(stat_file);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    size_t from = text.rfind('\n');
    if (from == std::string::npos) return false;
    std::vector<std::string> cells;
    for (size_t at = from + 1;;) {
        size_t end = text.find(';', at);
        cells.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    // TotalCallCreated, CurrentCall and SuccessfulCall(C) of sipp's columns.
    if (cells.size() < 16) return false;
    created = strtol(cells[12].c_str(), nullptr, 10);
    current = strtol(cells[13].c_str(), nullptr, 10);
    successful = strtol(cells[15].c_str(), nullptr, 10);
    return true;
}

// The options that have sipp write what wait_streaming_sipp reads: its
// statistics every second to dir/name.csv, its last screen to dir/name.screen.
inline std::vector<std::string> sipp_counted_options(const std::string& dir, const std::string& name) {
    return {"-trace_stat", "-stf", dir + "/" + name + ".csv", "-fd", "1", "-trace_screen",
            "-screen_file", dir + "/" + name + ".screen"};
}

// Waits for a sipp run of count calls that streamed RTP, started with
// sipp_counted_options(dir, name), and gives its successful calls. sipp
// 3.6.1 ends such a run in its RTP streams' shutdown, and now and then waits
// there for stream threads that are already gone (seen: its one thread
// sleeping 50 ms at a time minutes after the last call, which held up the
// benchmark until its bound): once its statistics have shown all calls made
// and none running for grace_s seconds, it is stopped and the statistics
// give the count, which can miss the calls of its last second.
inline long wait_streaming_sipp(pid_t pid, int count, const std::string& dir, const std::string& name,
                                int grace_s = 20) {
    std::string screen_file = dir + "/" + name + ".screen", stat_file = dir + "/" + name + ".csv";
    int idle_checks = 0;
    for (;;) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return sipp_successful_calls(read_text(screen_file));
        long created = 0, current = 0, successful = 0;
        bool over = sipp_stat_counts(stat_file, created, current, successful) && created >= count && current == 0;
        idle_checks = over ? idle_checks + 1 : 0;
        if (idle_checks > grace_s * 2) {
            fprintf(stderr, "sipp did not end %d s after its last call; stopped, its %ld successful calls read from %s\n",
                    grace_s, successful, stat_file.c_str());
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            return successful;
        }
        usleep(500000);
    }
}

// A sipp load's figure for a server: one-call runs until the server answers
// (it may still be starting; exits after ten seconds), then the measured run
// of count calls; successful calls per CPU-second of the servers and every
// process they forked, which add up when one system is several servers (a
// proxy and its media relay). run(n) runs sipp for n calls and leaves its
// screen in the screen file. no_answer and where name the two failures; unit
// is what the shortfall counts. fail(text) reports a failure and does not
// return: a benchmark that started more than the servers stops them first.
// The quick mode runs 10 calls at most.
template <class Run, class Fail>
double sipp_calls_per_cpu_second(const std::vector<pid_t>& servers, int count, const std::string& screen, Run run,
                                 const std::string& no_answer, const std::string& where, const char* unit,
                                 Fail fail) {
    if (quick()) count = std::min(count, 10);
    auto ticks_now = [&] {
        long total = 0;
        for (pid_t p : servers) total += tree_ticks(p);
        return total;
    };
    bool answering = false;
    for (int i = 0; i < 50 && !answering; i++) {
        answering = run(1);
        if (!answering) usleep(200000);
    }
    if (!answering) fail(no_answer + ": " + read_text(screen));
    long before = ticks_now();
    run(count);
    long ticks = ticks_now() - before;
    if (ticks <= 0) ticks = 1;
    std::string out = read_text(screen);
    long done = sipp_successful_calls(out);
    if (done < count / 2) {
        fail(where + ": " + std::to_string(done) + " of " + std::to_string(count) + " " + unit + ": " + out);
    }
    return double(done) / (double(ticks) / double(sysconf(_SC_CLK_TCK)));
}

template <class Run>
double sipp_calls_per_cpu_second(pid_t server, int count, const std::string& screen, Run run,
                                 const std::string& no_answer, const std::string& where, const char* unit) {
    return sipp_calls_per_cpu_second(std::vector<pid_t>{server}, count, screen, run, no_answer, where, unit,
                                     [](const std::string& text) {
                                         fprintf(stderr, "%s\n", text.c_str());
                                         exit(1);
                                     });
}

// One server under a sipp load whose runs alternate with a peer's, so that a
// change in the machine's load weighs on both alike: its port and processes,
// and what its measured runs added up to. The CPU time is counted in
// nanoseconds, which the scheduler keeps (clock ticks would make one tick of
// 10 ms a few percent of a run).
struct alternating_server {
    const char* name = "";
    int port = 0;
    std::vector<pid_t> processes;
    long long cpu_ns = 0;
    long answered = 0;
    double answers_per_cpu_second() const { return cpu_ns > 0 ? double(answered) * 1e9 / double(cpu_ns) : 0; }
};

// One-call runs until the server answers (it may still be starting; exits
// after ten seconds, naming what did not come), then takes note of its
// processes. run(n) runs sipp for n calls against the server's port, true when
// all were answered, and leaves its screen in the screen file.
template <class Run>
void wait_until_answering(alternating_server& server, pid_t root, const std::string& screen, const char* what,
                          Run run) {
    bool answering = false;
    for (int i = 0; i < 50 && !answering; i++) {
        answering = run(1);
        if (!answering) usleep(200000);
    }
    if (!answering) {
        fprintf(stderr, "no %s from %s on port %d: %s\n", what, server.name, server.port, read_text(screen).c_str());
        exit(1);
    }
    server.processes = process_tree(root);
}

// One measured run of count calls (10 at most in the quick mode). Only the
// answers count: a datagram lost on a loaded machine costs the server nothing.
template <class Run>
void measured_run(alternating_server& server, const std::string& screen, int count, Run run) {
    if (quick()) count = std::min(count, 10);
    long long before = tree_cpu_ns(server.processes);
    run(count);
    long long used = tree_cpu_ns(server.processes) - before;
    std::string out = read_text(screen);
    long answered = sipp_successful_calls(out);
    if (answered < count / 2) {
        fprintf(stderr, "sipp against %s: %ld of %d answered: %s\n", server.name, answered, count, out.c_str());
        exit(1);
    }
    server.cpu_ns += used > 0 ? used : 1;
    server.answered += answered;
}

// Both peers of the SIP benchmarks are installed; else says which package is missing.
inline bool sipp_and_kamailio_present() {
    if (system("command -v sipp >/dev/null 2>&1") != 0) {
        fprintf(stderr, "sipp is missing: install the Debian package sip-tester\n");
        return false;
    }
    if (system("command -v kamailio >/dev/null 2>&1 || test -x /usr/sbin/kamailio") != 0) {
        fprintf(stderr, "kamailio is missing: install the Debian package kamailio\n");
        return false;
    }
    return true;
}

// wrk with the arguments (options and URL) against the server's port:
// requests per CPU-second of the server. Ends the program when wrk measured
// nothing or saw a reply other than 2xx.
inline double wrk_requests_per_cpu_second(pid_t server, int port, const std::string& wrk_arguments) {
    long before = cpu_ticks(server);
    std::string command = "wrk " + wrk_arguments + " 2>&1";
    FILE* p = popen(command.c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    long ticks = cpu_ticks(server) - before;
    long requests = 0;
    size_t at = out.find(" requests in ");
    if (at != std::string::npos) {
        size_t start = out.rfind('\n', at);
        requests = strtol(out.c_str() + (start == std::string::npos ? 0 : start + 1), nullptr, 10);
    }
    if (requests <= 0 || ticks <= 0 || out.find("Non-2xx") != std::string::npos) {
        fprintf(stderr, "wrk against port %d: %s\n", port, out.c_str());
        exit(1);
    }
    return double(requests) / (double(ticks) / double(sysconf(_SC_CLK_TCK)));
}

}  // namespace bench
