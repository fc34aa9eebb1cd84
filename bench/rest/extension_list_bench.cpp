// The extension list of a tenant of 1,000 extensions, read with a tenant
// administrator's session cookie by wrk (one thread, 32 keep-alive
// connections, 10 s), per second of the server's CPU time, against nginx (one
// process, access log off) sending our exact reply body from a file. nginx's
// static reply bounds the HTTP cost from below, so the targets are budgets:
// - rest_extension_page: page=1&size=25, the names sorted over all 1,000;
// - rest_extension_list_full: no paging, every extension;
// - extension_memory: the resident growth per extension while 1,000 are added
//   through addacc, against a budget of 4096 bytes.
#include "bench/core/bench_ratio.h"
#include "bench/core/server_process.h"
#include "core/str.h"
#include "crypto/hash.h"
#include "util/encoding.h"
#include <algorithm>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

using namespace bench;

const std::string root_password = "bench-root-pw";
const std::string admin_password = "Bench#Admin-9x";
const std::string tenant = "bench.test";
constexpr int extensions_made = 1000;

std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }

struct reply {
    int status = 0;
    std::string head, body;
};

// One request on its own connection, its whole reply.
reply ask(int port, const std::string& method, const std::string& path, const std::string& body,
          const std::string& headers) {
    reply r;
    int sock = connect_to(port);
    if (sock < 0) return r;
    std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers +
                          "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\n\r\n" + body;
    if (write(sock, request.data(), request.size()) != ssize_t(request.size())) {
        close(sock);
        return r;
    }
    std::string in;
    char buf[65536];
    for (;;) {
        size_t end = in.find("\r\n\r\n");
        if (end != std::string::npos) {
            size_t at = in.find("Content-Length: ");
            size_t length = at < end ? size_t(strtol(in.c_str() + at + 16, nullptr, 10)) : 0;
            if (in.size() >= end + 4 + length) {
                r.status = atoi(in.c_str() + 9);
                r.head = in.substr(0, end);
                r.body = in.substr(end + 4, length);
                break;
            }
        }
        ssize_t n = read(sock, buf, sizeof buf);
        if (n <= 0) break;
        in.append(buf, size_t(n));
    }
    close(sock);
    return r;
}

std::string basic_root() { return "Authorization: Basic " + s(base64_encode(str(("admin:" + root_password).c_str()), -1)) + "\r\n"; }

reply must(int port, const std::string& method, const std::string& path, const std::string& body,
           const std::string& headers) {
    reply r = ask(port, method, path, body, headers);
    if (r.status != 200) {
        fprintf(stderr, "%s %s: %d %s\n", method.c_str(), path.c_str(), r.status, r.body.c_str());
        exit(1);
    }
    return r;
}

std::string json_member(const std::string& json, const std::string& name) {
    size_t at = json.find("\"" + name + "\":\"");
    if (at == std::string::npos) return std::string();
    at += name.size() + 4;
    return json.substr(at, json.find('"', at) - at);
}

// The tenant administrator's sign-in: challenge and answer; the session cookie.
std::string admin_cookie(int port) {
    std::string name = "benchadmin@" + tenant;
    reply ch = must(port, "POST", "/rest/system/login",
                    "{\"method\":\"get-password\",\"username\":\"" + name + "\"}", "");
    std::string challenge = json_member(ch.body, "challenge"), id = json_member(ch.body, "id");
    std::string hash = s(hex_encode(sha256_digest(str((name + ":" + admin_password + ":" + challenge).c_str())), false));
    reply r = must(port, "POST", "/rest/system/login",
                   "{\"method\":\"login-password\",\"id\":\"" + id + "\",\"username\":\"" + name +
                       "\",\"hash\":\"" + hash + "\"}",
                   "");
    size_t at = r.head.find("session=");
    if (at == std::string::npos) {
        fprintf(stderr, "no session cookie: %s\n", r.head.c_str());
        exit(1);
    }
    return r.head.substr(at, r.head.find_first_of(";\r", at) - at);
}

// wrk on the URL: requests per CPU-second of the server.
double wrk_rate(pid_t server, int port, const std::string& path, const std::string& cookie) {
    std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
    std::string header = cookie.empty() ? std::string() : " -H 'Cookie: " + cookie + "'";
    long before = cpu_ticks(server);
    std::string command = "wrk -t1 -c32 -d10s" + header + " '" + url + "' 2>&1";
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

}  // namespace

int main(int, char** argv) {
    for (const char* program : {"wrk", "nginx"}) {
        std::string check = std::string("command -v ") + program + " >/dev/null 2>&1 || test -x /usr/sbin/" + program;
        if (system(check.c_str()) != 0) {
            fprintf(stderr, "%s is missing: install the Debian package %s\n", program,
                    strcmp(program, "nginx") == 0 ? "nginx-light" : program);
            return 1;
        }
    }
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);

    std::string self = argv[0];
    std::string bin = self.substr(0, self.rfind('/') + 1);
    char tmpl[] = "/tmp/quilm_bench_XXXXXX";
    std::string dir = mkdtemp(tmpl);

    // quilmd: the built-in files, the loopback white-listed, root's password
    // and Basic access for root, a long web timeout.
    std::string data = read_text(bin + "quilmd.dat");
    if (data.empty()) {
        fprintf(stderr, "no quilmd.dat beside %s\n", self.c_str());
        return 1;
    }
    write_text(dir + "/quilmd.dat", data);
    mkdir((dir + "/accesslist").c_str(), 0755);
    write_text(dir + "/accesslist/1.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
                                          "<row><adr>127.0.0.0</adr><mask>8</mask><type>true</type></row>");
    std::vector<std::string> args;
    int sip_port = quilmd_first_start(bin + "quilmd", dir, args,
                                      {{"web_timeout", "600"},
                                       {"pw_pass", s(md5_hex(str(root_password.c_str())))},
                                       {"pw_api", "true"}});
    pid_t ours = quilmd_spawn(args, dir, dir + "/quilmd.out", sip_port);
    int ours_port = 0;
    for (size_t i = 0; i + 1 < args.size(); i++)
        if (args[i] == "--http-port") ours_port = atoi(args[i + 1].c_str());

    // The tenant and its administrator, then the extensions through addacc.
    std::string root = basic_root();
    must(ours_port, "POST", "/rest/system/domains", "[\"" + tenant + "\"]", root);
    must(ours_port, "POST", "/rest/domain/" + tenant + "/config",
         "{\"admins\":[{\"name\":\"benchadmin\",\"password\":\"" + admin_password + "\"}]}", root);
    std::string cookie = admin_cookie(ours_port);
    std::string header = "Cookie: " + cookie + "\r\n";
    // A first add so that the structures every add touches exist before
    // the measured ones.
    must(ours_port, "POST", "/rest/domain/" + tenant + "/addacc", "{\"type\":\"extensions\",\"account_ext\":\"9999\"}",
         header);
    wait_until_quiet(ours, 5);
    long rss_before = rss_bytes(ours);
    for (int i = 0; i < extensions_made; i++) {
        // Names in an order of their own, so that the sorted list is work.
        int number = 1000 + (i * 7919) % extensions_made;
        std::string body = "{\"type\":\"extensions\",\"account_ext\":\"" + std::to_string(number) +
                           "\",\"first_name\":\"First" + std::to_string(number) + "\",\"last_name\":\"Last\","
                           "\"email\":\"e" + std::to_string(number) + "@" + tenant + "\"}";
        reply r = must(ours_port, "POST", "/rest/domain/" + tenant + "/addacc", body, header);
        if (r.body != "{}") {
            fprintf(stderr, "addacc %d: %s\n", number, r.body.c_str());
            return 1;
        }
    }
    wait_until_quiet(ours, 10);
    long rss_after = rss_bytes(ours);
    double bytes_per_extension = double(rss_after - rss_before) / extensions_made;

    const std::string page_path = "/rest/domain/" + tenant + "/extensions?page=1&size=25";
    const std::string full_path = "/rest/domain/" + tenant + "/extensions";
    std::string page_body = must(ours_port, "GET", page_path, "", header).body;
    std::string full_body = must(ours_port, "GET", full_path, "", header).body;
    if (page_body.find("\"name\":\"1000\"") == std::string::npos ||
        std::count(full_body.begin(), full_body.end(), '{') < extensions_made) {
        fprintf(stderr, "unexpected lists: %.200s\n", page_body.c_str());
        return 1;
    }
    double ours_page = wrk_rate(ours, ours_port, page_path, cookie);
    double ours_full = wrk_rate(ours, ours_port, full_path, cookie);
    stop(ours);

    // nginx: one process, no access log, each reply body as the file of the path.
    std::string www = dir + "/nginx";
    mkdir(www.c_str(), 0755);
    for (const char* sub : {"/rest", "/rest/domain", "/rest/domain/bench.test"}) mkdir((www + sub).c_str(), 0755);
    std::string file = www + full_path;
    write_text(file, page_body);
    pid_t peer = 0;
    int peer_port = start_holding(SOCK_STREAM, "nginx", peer, [&](int port) {
        std::string conf = "daemon off; master_process off; worker_processes 1; pid " + www + "/nginx.pid;\n"
                           "error_log " + www + "/error.log;\n"
                           "events { worker_connections 4096; }\n"
                           "http { access_log off; client_body_temp_path " + www + "/body;\n"
                           "  default_type application/json;\n"
                           "  keepalive_timeout 600; keepalive_requests 1000000;\n"
                           "  server { listen 127.0.0.1:" + std::to_string(port) + "; root " + www + "; } }\n";
        write_text(www + "/nginx.conf", conf);
        return spawn({"nginx", "-c", www + "/nginx.conf", "-p", www}, dir + "/nginx.out");
    });
    if (ask(peer_port, "GET", page_path, "", "").body != page_body) {
        fprintf(stderr, "nginx does not send the page\n");
        return 1;
    }
    double peer_page = wrk_rate(peer, peer_port, page_path, "");
    write_text(file, full_body);
    if (ask(peer_port, "GET", full_path, "", "").body != full_body) {
        fprintf(stderr, "nginx does not send the full list\n");
        return 1;
    }
    double peer_full = wrk_rate(peer, peer_port, full_path, "");
    stop(peer);

    print_ratio("rest_extension_page", ours_page, "nginx", peer_page, "requests/cpu-s", 0.5);
    print_ratio("rest_extension_list_full", ours_full, "nginx", peer_full, "requests/cpu-s", 0.1);
    // Bytes: lower is better, so the ratio is budget / ours.
    printf("bench-ratio: extension_memory ours=%.0f peer=budget:4096 unit=bytes ratio=%.3f target=1\n",
           bytes_per_extension, bytes_per_extension > 0 ? 4096.0 / bytes_per_extension : 99.0);
    printf("page %zu bytes, full list %zu bytes\n", page_body.size(), full_body.size());
    std::string remove = "rm -rf " + dir;
    if (system(remove.c_str()) != 0) return 1;
    return 0;
}
