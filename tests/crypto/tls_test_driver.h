// Test-only driver: runs a `tls` session over a loopback socket against a
// real peer program (openssl s_client/s_server, gnutls-cli/gnutls-serv) in
// either role, moving a payload both ways; and the certificates the tests use,
// made with the openssl command.
#pragma once
#include "core/timer.h"
#include "crypto/certificate.h"
#include "crypto/certificate_cache.h"
#include "crypto/tls.h"
#include "tests/common/loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tls_test {

inline std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }
inline str b(const std::string& v) { return str(v.data(), int(v.size())); }

inline std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

inline long file_size(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? long(st.st_size) : 0;
}

inline bool have_program(const char* name) {
    std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
    return system(cmd.c_str()) == 0;
}

inline int listen_tcp(int& port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd, 8);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

// A peer program under /bin/sh: stdin from a file or from a pipe we feed,
// stdout and stderr into files.
struct peer {
    pid_t pid = -1;
    int stdin_fd = -1;   // our end of the pipe, -1 when stdin is a file
    std::string out, err;

    void start(const std::string& command, const std::string& dir, const char* stdin_file = nullptr) {
        static int counter = 0;
        counter++;
        out = dir + "/peer" + std::to_string(counter) + ".out";
        err = dir + "/peer" + std::to_string(counter) + ".err";
        int p[2] = {-1, -1};
        if (!stdin_file) pipe(p);
        pid = fork();
        if (pid == 0) {
            if (stdin_file) {
                int in = open(stdin_file, O_RDONLY);
                dup2(in, 0);
            } else {
                dup2(p[0], 0);
                close(p[1]);
            }
            int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(o, 1);
            dup2(e, 2);
            setpgid(0, 0);
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        if (!stdin_file) {
            close(p[0]);
            stdin_fd = p[1];
            fcntl(stdin_fd, F_SETFL, O_NONBLOCK);
            signal(SIGPIPE, SIG_IGN);
        }
    }
    void close_stdin() {
        if (stdin_fd >= 0) close(stdin_fd);
        stdin_fd = -1;
    }
    // The exit status, or -1 when it had to be killed after the wait.
    int wait(int seconds = 10) {
        close_stdin();
        if (pid <= 0) return -1;   // reaped already: waitpid and kill of -1 would reach every process
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        for (;;) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                // Reaped: the number may be another program's from now on.
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (std::chrono::steady_clock::now() >= deadline) break;
            usleep(20000);
        }
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
        return -1;
    }
    void stop() {
        if (pid > 0) {
            kill(-pid, SIGTERM);
            kill(pid, SIGTERM);
            wait(3);
        }
    }
    std::string output() const { return read_file(out); }
    std::string errors() const { return read_file(err); }
};

// Starts the server that command runs (its program exec'd, so that the
// process is the server's own), told to listen on port 0 of 127.0.0.1 or of
// the any address, and reads the port the kernel gave it back from the
// process's own socket. No port is chosen before the server binds it, which
// another program could take meanwhile: gnutls-serv binds the IPv4 any
// address, which a listener on any loopback address keeps it from, and then
// goes on with its IPv6 socket alone. The wait is bounded by time (a loaded
// machine stretches every pause of a loop), and ends at once when the server
// has ended or says an address is in use. The port, 0 when the server never
// held one (stopped then).
inline int start_server(peer& server, int type, const std::string& dir, const std::string& command, int seconds = 20) {
    bool tcp = type == SOCK_STREAM;
    server.start(command, dir);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (server.pid > 0 && std::chrono::steady_clock::now() < deadline) {
        int port = test_loopback::port_owned_by(server.pid, tcp ? "tcp" : "udp", "127.0.0.1", tcp ? "0A" : nullptr);
        if (port > 0) return port;
        int status = 0;
        if (waitpid(server.pid, &status, WNOHANG) == server.pid) server.pid = -1;
        else if ((server.errors() + server.output()).find("in use") != std::string::npos) break;
        else usleep(10000);
    }
    server.stop();
    return 0;
}

// The loop that drives one session over one socket.
struct tcp_run {
    std::string received;      // plaintext from the peer
    bool established = false;
    bool peer_closed = false;
    bool failed = false;
};

struct driver_state {
    std::string outq;
    std::string* in = nullptr;
};

inline driver_state& state() {
    static driver_state d;
    return d;
}

inline bool owner_send(const str&, const str& bytes) {
    state().outq.append(bytes.data(), size_t(bytes.length()));
    return true;
}

inline void owner_input(const str&, const str& plain) {
    if (state().in) state().in->append(plain.data(), size_t(plain.length()));
}

inline tls_owner tcp_owner() { return tls_owner{owner_send, owner_input, nullptr, nullptr}; }

// Runs the session on fd until the exchange is done (we received expect
// bytes, the peer's stdout holds peer_expect bytes) or the time is up. Our
// payload goes out once the handshake is through; peer_stdin (a pipe) is fed
// peer_input along the way and closed when done.
inline tcp_run run_tcp(tls& session, int fd, const std::string& payload, size_t expect, peer* p,
                       const std::string& peer_input, long peer_expect, int seconds = 30,
                       bool close_when_done = true) {
    tcp_run r;
    state().outq.clear();
    state().in = &r.received;
    tls_owner owner = tcp_owner();
    str key("test");
    fcntl(fd, F_SETFL, O_NONBLOCK);
    size_t stdin_sent = 0;
    bool payload_sent = false, closing = false;
    auto start = std::chrono::steady_clock::now();
    if (session.params.is_client) tls_owner_send(owner, key, session, str());
    for (;;) {
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(seconds)) break;
        if (session.is_established()) r.established = true;
        if (r.established && !payload_sent) {
            tls_owner_send(owner, key, session, b(payload));
            payload_sent = true;
        }
        if (p && p->stdin_fd >= 0 && stdin_sent < peer_input.size()) {
            ssize_t n = write(p->stdin_fd, peer_input.data() + stdin_sent, peer_input.size() - stdin_sent);
            if (n > 0) stdin_sent += size_t(n);
        }
        bool peer_done = !p || peer_expect <= 0 || file_size(p->out) >= peer_expect;
        if (!closing && payload_sent && r.received.size() >= expect && peer_done && state().outq.empty()) {
            if (!close_when_done) break;
            closing = true;
            if (p) p->close_stdin();
            session.send_alert(tls_alert_close_notify, 1);
            tls_owner_send(owner, key, session, str());
        }
        pollfd pf{fd, short(POLLIN | (state().outq.empty() ? 0 : POLLOUT)), 0};
        poll(&pf, 1, 20);
        if (!state().outq.empty()) {
            ssize_t n = send(fd, state().outq.data(), state().outq.size(), MSG_NOSIGNAL);
            if (n > 0) state().outq.erase(0, size_t(n));
        }
        if (pf.revents & (POLLIN | POLLHUP | POLLERR)) {
            char buf[32768];
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                r.peer_closed = true;
                break;
            }
            if (n > 0 && !tls_owner_receive(owner, key, session, str(buf, int(n)))) {
                if (session.failed) {
                    r.failed = true;
                    // Let the alert out before giving up.
                    if (!state().outq.empty()) send(fd, state().outq.data(), state().outq.size(), MSG_NOSIGNAL);
                    break;
                }
            }
            if (session.closed && closing) break;
        }
        if (session.failed) {
            r.failed = true;
            if (!state().outq.empty()) send(fd, state().outq.data(), state().outq.size(), MSG_NOSIGNAL);
            break;
        }
    }
    if (session.is_established()) r.established = true;
    state().in = nullptr;
    return r;
}

inline int accept_one(int listen_fd, int seconds = 10) {
    pollfd pf{listen_fd, POLLIN, 0};
    if (poll(&pf, 1, seconds * 1000) <= 0) return -1;
    return accept(listen_fd, nullptr, nullptr);
}

// Certificates for the tests: a root authority, RSA and P-256 leaves for
// h.example.test issued by it, and the chain cases of the validation table.
struct fixture {
    std::string dir;

    void make() {
        char t[] = "/tmp/tls_test_XXXXXX";
        dir = mkdtemp(t);
        std::ofstream(dir + "/ca.cnf") << "[req]\ndistinguished_name=dn\n[dn]\n"
                                          "[v3_ca]\nbasicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
                                          "[leaf]\nbasicConstraints=CA:FALSE\nsubjectAltName=DNS:h.example.test,IP:127.0.0.1\n"
                                          "[noca]\nbasicConstraints=CA:FALSE\n"
                                          "[other]\nbasicConstraints=CA:FALSE\nsubjectAltName=DNS:other.example.test\n";
        std::string cmd =
            "cd " + dir +
            " && openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.pem -subj '/CN=Test Root'"
            "    -days 30 -config ca.cnf -extensions v3_ca 2>/dev/null"
            " && openssl req -newkey rsa:2048 -nodes -keyout rsa.key -out rsa.csr -subj /CN=h.example.test 2>/dev/null"
            " && openssl x509 -req -in rsa.csr -CA root.pem -CAkey root.key -CAcreateserial -out rsa.pem -days 30"
            "    -extfile ca.cnf -extensions leaf 2>/dev/null"
            " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ec.key -out ec.csr"
            "    -subj /CN=h.example.test 2>/dev/null"
            " && openssl x509 -req -in ec.csr -CA root.pem -CAkey root.key -CAcreateserial -out ec.pem -days 30"
            "    -extfile ca.cnf -extensions leaf 2>/dev/null"
            " && cat rsa.pem root.pem > rsa_chain.pem && cat ec.pem root.pem > ec_chain.pem"
            " && head -c 75000 /dev/urandom | base64 -w 76 | head -c 100000 > payload.txt";
        if (system(cmd.c_str()) != 0) dir.clear();
    }

    void remove() {
        if (dir.empty()) return;
        std::string cmd = "rm -rf " + dir;
        (void)system(cmd.c_str());
    }

    std::string path(const char* name) const { return dir + "/" + name; }
    std::string text(const char* name) const { return read_file(path(name)); }
};

}  // namespace tls_test
