// SIP OPTIONS over WebSocket answered 200 per second of the server's CPU
// time: quilmd (the call-button socket of its web port, OPTIONS answered out
// of dialog) against Kamailio (xhttp for the handshake, the websocket module,
// a route that answers OPTIONS statelessly with 200, one worker). The same
// load client of this program opens one socket with the subprotocol "sip" to
// each and keeps a window of OPTIONS in flight, to one server after the
// other, in rounds; the CPU time is that of every server process.
#include "bench/core/bench_ratio.h"
#include "bench/core/server_process.h"
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int count = 20000;
constexpr int window = 32;
constexpr int rounds = 2;

using bench::read_text;
using bench::write_text;

std::string masked_text_frame(const std::string& payload) {
    std::string f;
    f += char(0x81);
    size_t n = payload.size();
    if (n < 126) {
        f += char(0x80 | n);
    } else {
        f += char(0x80 | 126);
        f += char(n >> 8);
        f += char(n & 255);
    }
    const unsigned char mask[4] = {0x11, 0x22, 0x33, 0x44};
    f.append(reinterpret_cast<const char*>(mask), 4);
    for (size_t i = 0; i < n; i++) f += char(payload[i] ^ mask[i & 3]);
    return f;
}

std::string options(int i, int local_port) {
    std::string id = std::to_string(i);
    return "OPTIONS sip:bench@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/WS 127.0.0.1:" + std::to_string(local_port) +
           ";branch=z9hG4bK-ws" + id + ";rport\r\nFrom: <sip:load@127.0.0.1>;tag=t" + id +
           "\r\nTo: <sip:bench@127.0.0.1>\r\nCall-ID: ws-bench-" + id +
           "@127.0.0.1\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
}

struct ws_client {
    int fd = -1;
    int local_port = 0;
    std::string in;

    bool open(int port, const char* path) {
        fd = bench::connect_to(port);
        if (fd < 0) return false;
        sockaddr_in a{};
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        local_port = ntohs(a.sin_port);
        std::string hs = std::string("GET ") + path +
                         " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                         "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                         "Sec-WebSocket-Protocol: sip\r\n\r\n";
        if (write(fd, hs.data(), hs.size()) != ssize_t(hs.size())) return false;
        while (in.find("\r\n\r\n") == std::string::npos)
            if (!read_some(5000)) return false;
        bool ok = in.find(" 101 ") != std::string::npos;
        in.erase(0, in.find("\r\n\r\n") + 4);
        return ok;
    }
    bool read_some(int ms) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, ms) != 1) return false;
        char buf[65536];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        in.append(buf, size_t(n));
        return true;
    }
    // The 200 answers among the complete frames received.
    int take_answers() {
        int answers = 0;
        for (;;) {
            if (in.size() < 2) return answers;
            size_t len = in[1] & 0x7f, head = 2;
            if (len == 126) {
                if (in.size() < 4) return answers;
                len = (size_t(uint8_t(in[2])) << 8) | uint8_t(in[3]);
                head = 4;
            } else if (len == 127) {
                return answers;   // never this large
            }
            if (in.size() < head + len) return answers;
            int opcode = in[0] & 0x0f;
            if (opcode == 1 && in.compare(head, 12, "SIP/2.0 200 ") == 0) answers++;
            in.erase(0, head + len);
        }
    }
    // n OPTIONS with at most window in flight; the answers that came.
    long run(int n, int first) {
        long answered = 0;
        int sent = 0;
        while (answered < n) {
            std::string batch;
            while (sent < n && sent - answered < window) batch += masked_text_frame(options(first + sent++, local_port));
            if (!batch.empty() && write(fd, batch.data(), batch.size()) != ssize_t(batch.size())) break;
            if (!read_some(5000)) break;
            answered += take_answers();
        }
        return answered;
    }
};

// One measured run of count OPTIONS on a fresh socket of the server.
void measured(bench::alternating_server& server, const char* path, int& first) {
    ws_client c;
    if (!c.open(server.port, path)) {
        fprintf(stderr, "%s: no WebSocket handshake\n", server.name);
        exit(1);
    }
    long long before = bench::tree_cpu_ns(server.processes);
    long answered = c.run(count, first);
    server.cpu_ns += bench::tree_cpu_ns(server.processes) - before;
    server.answered += answered;
    first += count;
    close(c.fd);
    if (answered != count) fprintf(stderr, "%s answered %ld of %d\n", server.name, answered, count);
}

}  // namespace

int main(int, char** argv) {
    if (system("command -v kamailio >/dev/null 2>&1 || test -x /usr/sbin/kamailio") != 0) {
        fprintf(stderr, "kamailio is missing: install the Debian package kamailio\n");
        return 1;
    }
    const char* modules = "/usr/lib/x86_64-linux-gnu/kamailio/modules/";
    if (access((std::string(modules) + "websocket.so").c_str(), R_OK) != 0) {
        fprintf(stderr, "Kamailio's websocket module is missing: install the Debian package kamailio-websocket-modules\n");
        return 1;
    }
    std::string self = argv[0];
    std::string bin = self.substr(0, self.rfind('/') + 1);
    char tmpl[] = "/tmp/quilm_bench_XXXXXX";
    std::string dir = mkdtemp(tmpl);

    // quilmd: the call button may open a socket without a session; OPTIONS
    // are answered; the loopback is white-listed (blocking counts OPTIONS).
    mkdir((dir + "/accesslist").c_str(), 0755);
    write_text(dir + "/accesslist/1.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
                                          "<row><adr>127.0.0.0</adr><mask>8</mask><type>true</type></row>");
    std::vector<std::string> args;
    int sip_port = bench::quilmd_first_start(bin + "quilmd", dir, args,
                                             {{"out_of_dialog_options", "true"}, {"allow_wrtc_trunk", "true"}});
    pid_t ours = bench::quilmd_spawn(args, dir, dir + "/quilmd.out", sip_port);
    int web_port = 0;
    for (size_t i = 0; i + 1 < args.size(); i++)
        if (args[i] == "--http-port") web_port = atoi(args[i + 1].c_str());

    // Kamailio: one TCP listener, one worker, the handshake through xhttp,
    // stateless 200 to OPTIONS.
    mkdir((dir + "/kamailio").c_str(), 0755);
    pid_t peer = 0;
    int peer_port = bench::start_holding(SOCK_STREAM, "kamailio", peer, [&](int port) {
        write_text(dir + "/kamailio/kamailio.cfg",
                   "#!KAMAILIO\ndebug=0\nlog_stderror=yes\nchildren=1\ntcp_children=1\nauto_aliases=no\n"
                   "tcp_accept_no_cl=yes\nlisten=tcp:127.0.0.1:" + std::to_string(port) + "\n"
                   "mpath=\"" + std::string(modules) + "\"\nloadmodule \"sl.so\"\nloadmodule \"pv.so\"\n"
                   "loadmodule \"xhttp.so\"\nloadmodule \"websocket.so\"\n"
                   "request_route {\n  force_rport();\n  if (method == \"OPTIONS\") {\n"
                   "    sl_send_reply(\"200\", \"OK\");\n    exit;\n  }\n  drop;\n}\n"
                   "event_route[xhttp:request] {\n  if ($hdr(Upgrade) =~ \"websocket\") {\n"
                   "    if (ws_handle_handshake()) exit;\n  }\n  xhttp_reply(\"404\", \"Not Found\", \"\", \"\");\n}\n");
        return bench::spawn({"kamailio", "-f", dir + "/kamailio/kamailio.cfg", "-DD", "-E", "-Y", dir + "/kamailio",
                             "-m", "64", "-M", "8"},
                            dir + "/kamailio.out");
    });

    bench::alternating_server our_server, peer_server;
    our_server.name = "quilmd";
    our_server.port = web_port;
    our_server.processes = bench::process_tree(ours);
    peer_server.name = "kamailio";
    peer_server.port = peer_port;
    peer_server.processes = bench::process_tree(peer);
    // A first run each, not measured: both are up and answer.
    int first = 0;
    for (auto* s : {&our_server, &peer_server}) {
        ws_client warm;
        if (!warm.open(s->port, s == &our_server ? "/usr_callbutton.htm" : "/") || warm.run(100, first) != 100) {
            fprintf(stderr, "%s does not answer OPTIONS over WebSocket: %s\n", s->name,
                    read_text(dir + (s == &our_server ? "/quilmd.out" : "/kamailio.out")).substr(0, 2000).c_str());
            return 1;
        }
        first += 100;
        close(warm.fd);
    }
    for (int r = 0; r < rounds; r++) {
        measured(our_server, "/usr_callbutton.htm", first);
        measured(peer_server, "/", first);
    }
    bench::stop(ours);
    bench::stop(peer);
    bench::print_ratio("ws_sip_options", our_server.answers_per_cpu_second(), "kamailio-5.6.3",
                       peer_server.answers_per_cpu_second(), "answers/cpu-s", 1);
    bench::remove_folder(dir);
    return 0;
}
