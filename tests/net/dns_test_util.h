// Helpers of the resolver tests: a fixture that points the resolver at a server
// of the test's choosing through the setting dns_server, a dnsmasq process on a
// loopback address and free port, the small loop that serves the resolver's
// socket and timers, and a builder for crafted DNS messages.
#pragma once
#include "config/columns/dnsentries.h"
#include "config/settings.h"
#include "core/timer.h"
#include "net/dns_config.h"
#include "net/dns_resolver.h"
#include "net/interfaces.h"
#include "net/platform.h"
#include "net_test_util.h"
#include "storage/table.h"
#include "tests/common/loopback.h"
#include "tests/common/peer.h"
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace dns_test {

using net_test::text;

// dnsmasq as found on PATH, or a failure naming its Debian package.
inline ::testing::AssertionResult find_dnsmasq(std::string& path) {
    return test_peer::program("dnsmasq", "dnsmasq-base", path);
}

// Declares the static DNS table's columns without opening a directory, so no
// row file is ever written.
inline void declare_dnsentries() {
    if (dnsentries::rows.column_index(dnsentries::type) >= 0) return;
    dnsentries::rows.declare_column(str("type"), true);
    dnsentries::rows.declare_column(str("adr"), true);
    dnsentries::rows.declare_column(str("value"));
}

// Builds DNS messages byte by byte.
struct message_builder {
    std::string bytes;

    message_builder& u8(int v) {
        bytes += char(v & 0xFF);
        return *this;
    }
    message_builder& u16(int v) { return u8(v >> 8).u8(v); }
    message_builder& u32(uint32_t v) { return u16(int(v >> 16)).u16(int(v & 0xFFFF)); }
    message_builder& raw(const std::string& b) {
        bytes += b;
        return *this;
    }
    // Labels of a dotted name and the zero byte.
    message_builder& name(const std::string& n) {
        size_t i = 0;
        while (i < n.size()) {
            size_t dot = n.find('.', i);
            if (dot == std::string::npos) dot = n.size();
            u8(int(dot - i));
            bytes += n.substr(i, dot - i);
            i = dot + 1;
        }
        return u8(0);
    }
    message_builder& header(int id, int flags, int qd, int an, int ns, int ar) {
        return u16(id).u16(flags).u16(qd).u16(an).u16(ns).u16(ar);
    }
    message_builder& question(const std::string& n, int type) { return name(n).u16(type).u16(1); }
    // A record whose owner is a plain name and whose RDATA is given.
    message_builder& record(const std::string& owner, int type, uint32_t ttl, const std::string& rdata) {
        name(owner).u16(type).u16(1).u32(ttl).u16(int(rdata.size()));
        bytes += rdata;
        return *this;
    }
    str build() const { return str(bytes.data(), int(bytes.size())); }
};

inline std::string ipv4_rdata(int a, int b, int c, int d) { return std::string{char(a), char(b), char(c), char(d)}; }

inline std::string name_rdata(const std::string& n) {
    message_builder m;
    m.name(n);
    return m.bytes;
}

// A dnsmasq child process serving fixed records on one loopback address.
class dnsmasq_peer {
public:
    std::string program;   // from find_dnsmasq
    std::string address;
    int port = 0;
    std::vector<std::string> records;

    ~dnsmasq_peer() {
        stop();
        if (!output.empty()) unlink(output.c_str());
    }

    // On `port`, or with port 0 on a port of the address that dnsmasq binds
    // itself (UDP and TCP), another one while dnsmasq ends before it answers
    // because one of them was taken. A restart keeps the port.
    bool start() {
        if (pid > 0) return true;
        if (program.empty()) return false;
        if (port != 0) return start_on(port);
        port = test_loopback::bind_retrying(address.c_str(), SOCK_DGRAM, [&](int candidate) {
            if (start_on(candidate)) return test_loopback::port_try::bound;
            return ended_taken ? test_loopback::port_try::taken : test_loopback::port_try::failed;
        });
        return port > 0;
    }

    void stop() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
    }

private:
    pid_t pid = -1;
    bool ended_taken = false;   // it ended saying a port was taken
    std::string output;         // its standard error

    bool start_on(int on) {
        port = on;
        ended_taken = false;
        if (output.empty()) {
            char path[] = "/tmp/quilm-dnsmasq-XXXXXX";
            int fd = mkstemp(path);
            if (fd < 0) return false;
            close(fd);
            output = path;
        }
        std::vector<std::string> args = {program,
                                         "--keep-in-foreground",
                                         "--conf-file=/dev/null",
                                         "--no-resolv",
                                         "--no-hosts",
                                         "--no-poll",
                                         "--bind-interfaces",
                                         "--listen-address=" + address,
                                         "--port=" + std::to_string(port),
                                         "--pid-file=",
                                         "--user=root",
                                         "--group=root"};
        for (const auto& r : records) args.push_back(r);
        pid = fork();
        if (pid == 0) {
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            int devnull = open("/dev/null", O_WRONLY);
            int errors = open(output.c_str(), O_WRONLY | O_TRUNC);
            if (devnull >= 0) dup2(devnull, 1);
            if (errors >= 0) dup2(errors, 2);
            execv(argv[0], argv.data());
            _exit(127);
        }
        if (pid > 0 && wait_ready()) return true;
        stop();
        ended_taken = test_loopback::file_text(output).find("in use") != std::string::npos;
        return false;
    }

    // Asks for the name of the first host record until an answer comes.
    bool wait_ready() {
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, address.c_str(), &a.sin_addr);
        a.sin_port = htons(uint16_t(port));
        message_builder q;
        q.header(4242, 0x0100, 1, 0, 0, 0).question("ready.probe", 1);
        bool ready = false;
        // Bounded by time: a loaded machine stretches every pause of a loop.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!ready && std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                break;
            }
            sendto(fd, q.bytes.data(), q.bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 50) > 0) {
                char buf[512];
                ready = recv(fd, buf, sizeof buf, 0) > 0;
            }
        }
        close(fd);
        return ready;
    }
};

// Python's json module reads the text: the length of the top-level array or
// object, -1 when it is no strict JSON.
inline int python_json_length(const str& json) {
    EXPECT_TRUE(test_peer::python3());
    char path[] = "/tmp/quilm-json-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return -1;
    bool written = write(fd, json.data(), size_t(json.length())) == json.length();
    close(fd);
    if (!written) return -1;
    std::string cmd = std::string("/usr/bin/python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))))' ") +
                      path + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    int n = -1;
    if (p) {
        if (fscanf(p, "%d", &n) != 1) n = -1;
        pclose(p);
    }
    unlink(path);
    return n;
}

// Records which callbacks ran, in order.
inline std::vector<std::string>& calls() {
    static std::vector<std::string> list;
    return list;
}

inline void record_call(const str& tag) { calls().push_back(text(tag)); }

// Serves the resolver's IPv4 socket and the control timers until done() holds
// or about five seconds passed.
inline bool pump_until(const std::function<bool()>& done, int most_ms = 5000) {
    dns_resolver& r = dns_resolver_instance();
    for (int waited = 0; waited < most_ms; waited += 10) {
        if (done()) return true;
        pollfd p{r.socket_descriptor(false), POLLIN, 0};
        if (poll(&p, 1, 10) > 0) r.serve_socket(false);
        control_timer_queue.run_due(scheduler_now());
    }
    return done();
}

// Runs the control timers as if the given time had passed.
inline void advance(int64_t us) { control_timer_queue.run_due(usec_time(scheduler_now().v + uint64_t(us))); }

// Resolver, settings and configuration reset around each test; DNS logging on.
class resolver_fixture : public net_test::log_capture {
protected:
    std::string hosts_path;

    void SetUp() override {
        log_capture::SetUp();
        log_set_level(log_dns, str("9"));
        char name[] = "/tmp/quilm-hosts-XXXXXX";
        int fd = mkstemp(name);
        close(fd);
        hosts_path = name;
        network_config_clear();
        hosts_file_reset();
        net_platform p;
        p.resolv_conf = str("/nonexistent/resolv.conf");
        p.hosts = str(hosts_path.c_str());
        p.proc_net_dev = str("/nonexistent/net-dev");
        net_platform_set(p);
        settings_clear();
        declare_dnsentries();
        dnsentries::rows.delete_all_rows();
        dns_resolver_instance().reset();
        calls().clear();
        ASSERT_TRUE(dns_resolver_instance().open_socket(false));
    }
    void TearDown() override {
        dns_resolver_instance().reset();
        dns_resolver_instance().close_sockets();
        dnsentries::rows.delete_all_rows();
        settings_clear();
        network_config_clear();
        hosts_file_reset();
        net_platform_set(net_platform());
        unlink(hosts_path.c_str());
        log_set_level(log_dns, str("0"));
        log_capture::TearDown();
    }
    // The setting dns_server, written with its effect.
    static void use_server(const std::string& address, int port) {
        ctrl_write_registry(setting_dns_server, str(address.c_str()), false);
        dns_resolver_instance().set_server_port(port);
    }
    void write_hosts(const std::string& content) {
        FILE* f = fopen(hosts_path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(content.data(), 1, content.size(), f);
        fclose(f);
        hosts_file_reset();
    }
    static std::string cached(const std::string& name, int type, bool all = false) {
        str out;
        if (!dns_resolver_instance().lookup_cached(str(name.c_str()), type, out, all)) return "<none>";
        return text(out);
    }
};

}  // namespace dns_test
