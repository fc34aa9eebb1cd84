// What refusing a large JSON document costs quilmd: a JSON array of 7,000,000
// numbers (14 MB, within max_tcp_length) posted with the system
// administrator's Basic credentials to a REST route, over and over on one
// keep-alive connection; each is answered 413 before anything is built from
// it. CPU seconds of the server per refused body, against a budget of 0.05 s
// (receiving the bytes included).
#include "bench/core/bench_ratio.h"
#include "bench/core/server_process.h"
#include "core/str.h"
#include "crypto/hash.h"
#include "util/encoding.h"
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using namespace bench;

const std::string root_password = "bench-root-pw";
constexpr int bodies = 20;

std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }

// The status of the reply at the front of the connection; 0 when it closed.
int read_status(int sock) {
    std::string in;
    char buf[4096];
    for (;;) {
        size_t end = in.find("\r\n\r\n");
        if (end != std::string::npos) {
            size_t at = in.find("Content-Length:");
            long length = at == std::string::npos || at > end ? 0 : strtol(in.c_str() + at + 15, nullptr, 10);
            while (in.size() < end + 4 + size_t(length)) {
                ssize_t n = read(sock, buf, sizeof buf);
                if (n <= 0) return 0;
                in.append(buf, size_t(n));
            }
            return atoi(in.c_str() + 9);
        }
        ssize_t n = read(sock, buf, sizeof buf);
        if (n <= 0) return 0;
        in.append(buf, size_t(n));
    }
}

bool send_all(int sock, const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
        ssize_t n = write(sock, data.data() + sent, data.size() - sent);
        if (n <= 0) return false;
        sent += size_t(n);
    }
    return true;
}

}  // namespace

int main(int, char** argv) {
    std::string self = argv[0];
    std::string bin = self.substr(0, self.rfind('/') + 1);
    char tmpl[] = "/tmp/quilm_bench_XXXXXX";
    std::string dir = mkdtemp(tmpl);
    auto done = [&](int status) {
        std::string remove = "rm -rf '" + dir + "'";
        return system(remove.c_str()) == 0 ? status : 1;
    };
    mkdir((dir + "/accesslist").c_str(), 0755);
    write_text(dir + "/accesslist/1.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
                                          "<row><adr>127.0.0.0</adr><mask>8</mask><type>true</type></row>");
    // Every listener on a port of its own (SIP and HTTPS too, which would
    // otherwise take 5060 and 443 on every address).
    std::vector<std::string> args;
    int sip_port = quilmd_first_start(bin + "quilmd", dir, args,
                                      {{"web_timeout", "600"},
                                       {"pw_pass", s(md5_hex(str(root_password.c_str())))},
                                       {"pw_api", "true"}});
    pid_t ours = quilmd_spawn(args, dir, dir + "/quilmd.out", sip_port);
    int port = 0;
    for (size_t i = 0; i + 1 < args.size(); i++)
        if (args[i] == "--http-port") port = atoi(args[i + 1].c_str());

    std::string body = "[1";
    body.reserve(14000001);
    for (int i = 1; i < 7000000; i++) body += ",1";
    body += "]";
    std::string request = "POST /rest/system/2nd HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                          "Authorization: Basic " +
                          s(base64_encode(str(("admin:" + root_password).c_str()), -1)) +
                          "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    int sock = connect_to(port);
    long before = cpu_ticks(ours);
    for (int i = 0; i < bodies; i++) {
        int status = 0;
        if (!send_all(sock, request) || (status = read_status(sock)) != 413) {
            fprintf(stderr, "body %d: status %d, not 413: %s\n", i, status, read_text(dir + "/quilmd.out").c_str());
            stop(ours);
            return done(1);
        }
        // A refusal closes the connection: the next body comes on a new one.
        close(sock);
        sock = connect_to(port);
    }
    long ticks = cpu_ticks(ours) - before;
    close(sock);
    stop(ours);
    double per_body = double(ticks) / double(sysconf(_SC_CLK_TCK)) / bodies;
    printf("bench-ratio: rest_large_json_refusal ours=%.4f peer=budget:0.05 unit=s ratio=%.3f target=1\n", per_body,
           0.05 / (per_body > 0 ? per_body : 1e-6));
    return done(0);
}
