// The resolver's cache with 100,000 names: look-ups per CPU-second against
// dnsmasq answering the same 100,000 names from its own cache (loaded from a
// hosts file) over loopback, counted per second of dnsmasq's user CPU time (its
// look-up, parse and answer; the kernel's share of the loopback traffic is left
// out, as ours has none); and the memory one cached name takes against a plain
// std::map of the same keys, values and expiry times (what a cache without
// timers or per-entry callbacks would hold).
#include "bench/core/bench_ratio.h"
#include "bench/core/server_process.h"
#include "config/columns/dnsentries.h"
#include "core/pool.h"
#include "core/str.h"
#include "net/dns_resolver.h"
#include "storage/table.h"
#include <benchmark/benchmark.h>
#include <cstdint>
#include <map>
#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace {

const int name_count = bench::sized(100000, 2000);

std::string name_of(int i) { return "host" + std::to_string(i) + ".bench.example.net"; }

std::string address_of(int i) {
    return "10." + std::to_string((i >> 16) & 255) + "." + std::to_string((i >> 8) & 255) + "." + std::to_string(i & 255);
}

// User and system CPU seconds of a process, from /proc.
bool process_cpu_seconds(pid_t pid, double& user, double& system) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    FILE* f = fopen(path, "r");
    if (!f) return false;
    char buf[1024];
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = 0;
    const char* p = strrchr(buf, ')');   // the command name may hold blanks
    if (!p) return false;
    unsigned long long ut = 0, st = 0;
    // fields after the name: state, ppid, ... utime is the 12th, stime the 13th
    if (sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &ut, &st) != 2) return false;
    double hz = double(sysconf(_SC_CLK_TCK));
    user = double(ut) / hz;
    system = double(st) / hz;
    return true;
}

std::string dnsmasq_program() {
    const char* path = getenv("PATH");
    std::string dirs = path ? path : "";
    dirs += ":/usr/sbin";
    size_t i = 0;
    while (i <= dirs.size()) {
        size_t e = dirs.find(':', i);
        if (e == std::string::npos) e = dirs.size();
        std::string candidate = dirs.substr(i, e - i) + "/dnsmasq";
        if (e > i && access(candidate.c_str(), X_OK) == 0) return candidate;
        i = e + 1;
    }
    return "";
}

// A query for the A record of the name, with the id.
std::string dns_query(int id, const std::string& name) {
    std::string q;
    q += char(id >> 8);
    q += char(id & 255);
    q.append("\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10);
    size_t i = 0;
    while (i < name.size()) {
        size_t dot = name.find('.', i);
        if (dot == std::string::npos) dot = name.size();
        q += char(dot - i);
        q += name.substr(i, dot - i);
        i = dot + 1;
    }
    q.append("\x00\x00\x01\x00\x01", 5);
    return q;
}

// dnsmasq serving the names from a hosts file on 127.0.0.1; stopped and its
// files removed when the object goes.
struct dnsmasq_cache {
    pid_t pid = -1;
    int port = 0;
    std::string hosts;

    bool start(const std::string& program) {
        char name[] = "/tmp/quilm-bench-hosts-XXXXXX";
        int fd = mkstemp(name);
        if (fd < 0) return false;
        hosts = name;
        std::string text;
        for (int i = 0; i < name_count; i++) text += address_of(i) + " " + name_of(i) + "\n";
        bool written = write(fd, text.data(), text.size()) == ssize_t(text.size());
        close(fd);
        if (!written) return false;
        // dnsmasq binds a port candidate itself: another while it ends
        // because the one tried was taken.
        port = bench::start_holding(SOCK_DGRAM, "dnsmasq", pid, [&](int candidate) {
            std::vector<std::string> args = {program, "--keep-in-foreground", "--conf-file=/dev/null", "--no-resolv",
                                             "--no-hosts", "--no-poll", "--bind-interfaces",
                                             "--listen-address=127.0.0.1", "--port=" + std::to_string(candidate),
                                             "--pid-file=", "--log-facility=-", "--local=/bench.example.net/",
                                             "--addn-hosts=" + hosts};
            if (getuid() == 0) {
                args.push_back("--user=root");
                args.push_back("--group=root");
            }
            pid_t child = fork();
            if (child == 0) {
                std::vector<char*> argv;
                for (auto& arg : args) argv.push_back(arg.data());
                argv.push_back(nullptr);
                int null_fd = open("/dev/null", O_RDWR);
                dup2(null_fd, 1);
                dup2(null_fd, 2);
                execv(argv[0], argv.data());
                _exit(127);
            }
            return child;
        });
        return pid > 0;
    }
    ~dnsmasq_cache() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (!hosts.empty()) unlink(hosts.c_str());
    }
};

// Sends the queries in rounds of 64 and counts the answers that hold the name's
// address; stops after `seconds` of the server's user CPU time.
struct peer_result {
    long answered = 0;
    double user = 0, system = 0;
    bool ok = false;
};

peer_result query_dnsmasq(dnsmasq_cache& server, double seconds) {
    peer_result r;
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(uint16_t(server.port));
    connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    // ready once the last name of the file answers
    bool ready = false;
    std::string probe = dns_query(1, name_of(name_count - 1));
    // (until it listens, each probe comes back refused at once: 60 s at most)
    for (int attempt = 0; attempt < 300 && !ready; attempt++) {
        send(fd, probe.data(), probe.size(), 0);
        pollfd p{fd, POLLIN, 0};
        char buf[512];
        ready = poll(&p, 1, 100) > 0 && recv(fd, buf, sizeof buf, 0) > 12 && (buf[3] & 15) == 0 && buf[7] == 1;
        if (!ready) {
            int status = 0;
            if (waitpid(server.pid, &status, WNOHANG) == server.pid) {
                fprintf(stderr, "dns_bench: dnsmasq ended before answering (status %d)\n", status);
                server.pid = -1;
                break;
            }
            usleep(100000);
        }
    }
    if (!ready) {
        fprintf(stderr, "dns_bench: dnsmasq on port %d gave no answer\n", server.port);
        close(fd);
        return r;
    }
    // Answers to the probes sent while it was starting may still come: read them away.
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        char buf[512];
        if (poll(&p, 1, 200) <= 0 || recv(fd, buf, sizeof buf, 0) < 0) break;
    }
    double user0 = 0, system0 = 0, user = 0, system = 0;
    process_cpu_seconds(server.pid, user0, system0);
    uint32_t x = 54321;
    // Every query has an id of its own (the low bits pick its slot), so a late
    // answer can never count for another query.
    std::vector<uint32_t> wanted(1024);
    std::vector<int> wanted_id(1024, -1);
    long sent = 0;
    do {
        for (int k = 0; k < 64; k++) {
            x = x * 1664525u + 1013904223u;
            int i = int((x >> 8) % name_count);
            int id = int(sent & 0xFFFF);
            wanted[size_t(id & 1023)] = htonl((10u << 24) | uint32_t(i & 0xFFFFFF));
            wanted_id[size_t(id & 1023)] = id;
            std::string q = dns_query(id, name_of(i));
            send(fd, q.data(), q.size(), 0);
            sent++;
        }
        for (int got = 0; got < 64;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0) break;   // a busy machine may hold it up
            unsigned char buf[512];
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            got++;
            if (n < 16 || (buf[3] & 15) != 0 || buf[7] != 1) continue;
            int id = (buf[0] << 8) | buf[1];
            uint32_t address;
            memcpy(&address, buf + n - 4, 4);   // the one A record's address ends the answer
            if (wanted_id[size_t(id & 1023)] == id && address == wanted[size_t(id & 1023)]) r.answered++;
        }
        process_cpu_seconds(server.pid, user, system);
    } while (user - user0 < seconds && sent < 50000000);
    close(fd);
    r.user = user - user0;
    r.system = system - system0;
    r.ok = r.answered > sent * 9 / 10;
    if (!r.ok) fprintf(stderr, "dns_bench: %ld of %ld queries answered right\n", r.answered, sent);
    return r;
}

void compare_lookups(const std::vector<str>& names) {
    dns_resolver& r = dns_resolver_instance();
    uint32_t x = 12345;
    long n = 0;
    double t0 = bench::thread_cpu_seconds(), spent = 0;
    str out;
    do {
        for (int k = 0; k < 100000; k++) {
            x = x * 1664525u + 1013904223u;
            benchmark::DoNotOptimize(r.lookup_cached(names[(x >> 8) % name_count], dns_type_a, out, false));
        }
        n += 100000;
        spent = bench::thread_cpu_seconds() - t0;
    } while (spent * 1000 < bench::loop_ms(500, 10));
    double ours = double(n) / spent;

    std::string program = dnsmasq_program();
    if (program.empty()) {
        fprintf(stderr, "dns_bench: dnsmasq is missing (Debian package dnsmasq-base)\n");
        exit(1);
    }
    dnsmasq_cache server;
    peer_result p;
    if (server.start(program)) p = query_dnsmasq(server, 1.0);
    if (!p.ok || p.user <= 0) {
        fprintf(stderr, "dns_bench: dnsmasq did not answer the names from its cache\n");
        exit(1);
    }
    bench::print_ratio("dns_cached_lookup_100k", ours / 1e6, "dnsmasq-cache-user-cpu", double(p.answered) / p.user / 1e6,
                       "Mlookups/cpu-s", 5.0);
    printf("dns_cached_lookup_100k: dnsmasq answered %ld in %.2f s user and %.2f s system CPU (%.3g answers per "
           "CPU-second in all)\n",
           p.answered, p.user, p.system, double(p.answered) / (p.user + p.system));
}

void compare_memory() {
    dns_resolver& r = dns_resolver_instance();
    r.reset();
    std::vector<str> values;
    values.reserve(name_count);
    std::vector<str> names;
    names.reserve(name_count);
    for (int i = 0; i < name_count; i++) {
        names.push_back(str(name_of(i).c_str()));
        values.push_back(str(address_of(i).c_str()));
    }
    int64_t before = str_pool_bytes_in_use();
    for (int i = 0; i < name_count; i++) r.add_record(names[size_t(i)], values[size_t(i)], 3600, dns_type_a, false);
    int64_t ours = str_pool_bytes_in_use() - before;

    struct plain_entry {
        std::string value;
        int64_t expires;
    };
    int64_t peer_before = str_pool_bytes_in_use();
    auto* plain = new std::map<std::string, plain_entry>;
    for (int i = 0; i < name_count; i++) (*plain)["A " + name_of(i)] = plain_entry{address_of(i), 3600};
    int64_t peer = str_pool_bytes_in_use() - peer_before;
    double ours_per = double(ours) / name_count;
    double peer_per = double(peer) / name_count;
    printf("bench-ratio: dns_cache_bytes_per_name ours=%.4g peer=std-map-key-value-expiry:%.4g unit=bytes ratio=%.3f "
           "target=%g\n",
           ours_per, peer_per, ours_per > 0 ? peer_per / ours_per : 0.0, 0.4);
    fflush(stdout);
    compare_lookups(names);
    delete plain;
    r.reset();
}

}  // namespace

int main() {
    // An empty static table: look-ups ask it like the running system does.
    dnsentries::rows.declare_column(str("type"), true);
    dnsentries::rows.declare_column(str("adr"), true);
    dnsentries::rows.declare_column(str("value"));
    compare_memory();
    return 0;
}
