// Sign-in costs of quilmd against nginx (one process, access log off) doing
// HTTP Basic authentication from a {SHA} password file:
// - basic_auth_get: GET /rest/system/2nd with root's Basic credentials over
//   32 keep-alive connections of wrk, requests per second of server CPU time;
//   nginx answers the same path from a file behind auth_basic.
// - login_flow: challenge sign-ins (get-password, login-password, each giving
//   a new session) made by this program over eight keep-alive connections at
//   once (wrk keeps 32 open on both servers), per second of server CPU time,
//   against the same nginx request rate: a sign-in is two requests, so the
//   target is half.
#include "bench/core/bench_ratio.h"
#include "bench/core/server_process.h"
#include "core/str.h"
#include "crypto/hash.h"
#include "util/encoding.h"
#include <chrono>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

using namespace bench;

const std::string root_password = "bench-root-pw";
const int run_seconds = bench::sized(10, 1);
// Sign-ins in flight at once: half the bound of live challenges of one address.
constexpr int signin_connections = 8;

std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }

std::string basic_header() {
    return "Basic " + s(base64_encode(str(("admin:" + root_password).c_str()), -1));
}

std::string json_member(const std::string& json, const std::string& name) {
    size_t at = json.find("\"" + name + "\":\"");
    if (at == std::string::npos) return std::string();
    at += name.size() + 4;
    return json.substr(at, json.find('"', at) - at);
}

std::string post(const std::string& body) {
    return "POST /rest/system/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// wrk with root's Basic credentials on the path: requests per CPU-second of the server.
double basic_get_rate(pid_t server, int port) {
    std::string url = "http://127.0.0.1:" + std::to_string(port) + "/rest/system/2nd";
    return wrk_requests_per_cpu_second(server, port, "-t1 -c32 -d" + std::to_string(run_seconds) +
                                                         "s -H 'Authorization: " + basic_header() + "' " + url);
}

// One client of the sign-in load: a keep-alive connection that signs in
// again as soon as its last sign-in has its cookie.
struct signin_client {
    int sock = -1;
    bool answering = false;   // waiting for the login-password reply, else for the challenge
    std::string in;
};

const std::string stored_password = s(md5_hex(str(root_password.c_str())));

std::string get_password_request() { return post("{\"method\":\"get-password\",\"username\":\"admin\"}"); }

// The whole reply at the front of the client's input, taken out of it; false
// while it is not complete.
bool take_reply(signin_client& client, int& status, std::string& head, std::string& body) {
    size_t end = client.in.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    size_t at = client.in.find("Content-Length:");
    long length = at == std::string::npos || at > end ? 0 : strtol(client.in.c_str() + at + 15, nullptr, 10);
    if (client.in.size() < end + 4 + size_t(length)) return false;
    status = atoi(client.in.c_str() + 9);
    head = client.in.substr(0, end);
    body = client.in.substr(end + 4, size_t(length));
    client.in.erase(0, end + 4 + size_t(length));
    return true;
}

void send_all(int sock, const std::string& request) {
    if (write(sock, request.data(), request.size()) != ssize_t(request.size())) {
        fprintf(stderr, "sign-in request not sent\n");
        exit(1);
    }
}

// The client's next request after a complete reply; counts a finished sign-in.
void next_request(signin_client& client, int status, const std::string& head, const std::string& body, long& done) {
    if (!client.answering) {
        if (status != 200) {
            fprintf(stderr, "get-password failed: %s\n", head.c_str());
            exit(1);
        }
        std::string id = json_member(body, "id"), challenge = json_member(body, "challenge");
        std::string hash =
            s(hex_encode(sha256_digest(str(("admin:" + stored_password + ":" + challenge).c_str())), false));
        client.answering = true;
        return send_all(client.sock, post("{\"method\":\"login-password\",\"id\":\"" + id +
                                          "\",\"username\":\"admin\",\"hash\":\"" + hash + "\"}"));
    }
    if (status != 200 || head.find("Set-Cookie: session=") == std::string::npos) {
        fprintf(stderr, "login-password failed: %d %s\n", status, head.c_str());
        exit(1);
    }
    done++;
    client.answering = false;
    send_all(client.sock, get_password_request());
}

// Challenge sign-ins of root for a while over several keep-alive connections
// at once, as the peer's rate is taken under concurrent load: sign-ins per
// CPU-second of the server. The connections stay below the bound of live
// challenges of one address, or the oldest challenges would be replaced
// before their answers arrive.
double login_rate(pid_t server, int port) {
    std::vector<signin_client> clients(signin_connections);
    std::vector<pollfd> polls(signin_connections);
    for (int i = 0; i < signin_connections; i++) {
        clients[size_t(i)].sock = connect_to(port);
        polls[size_t(i)] = pollfd{clients[size_t(i)].sock, POLLIN, 0};
    }
    long before = cpu_ticks(server);
    long done = 0;
    for (signin_client& client : clients) send_all(client.sock, get_password_request());
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(run_seconds);
    std::string head, body;
    char buf[16384];
    while (std::chrono::steady_clock::now() < end) {
        if (poll(polls.data(), polls.size(), 1000) < 0) continue;
        for (size_t i = 0; i < polls.size(); i++) {
            if (!(polls[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = read(clients[i].sock, buf, sizeof buf);
            if (n <= 0) {
                fprintf(stderr, "sign-in connection closed\n");
                exit(1);
            }
            clients[i].in.append(buf, size_t(n));
            int status = 0;
            while (take_reply(clients[i], status, head, body)) next_request(clients[i], status, head, body, done);
        }
    }
    long ticks = cpu_ticks(server) - before;
    for (signin_client& client : clients) close(client.sock);
    return double(done) / (double(ticks) / double(sysconf(_SC_CLK_TCK)));
}

// The value of a settings element replaced, or the element added.
void set_element(std::string& settings, const std::string& name, const std::string& value) {
    std::string element = "<" + name + ">" + value + "</" + name + ">";
    size_t at = settings.find("<" + name + ">");
    if (at == std::string::npos) at = settings.find("<" + name + "/>");
    if (at == std::string::npos) at = settings.find("<" + name + " ");
    if (at == std::string::npos) {
        settings.insert(settings.rfind("</"), element + "\r\n");
        return;
    }
    size_t end = settings.find('>', at);
    size_t close_at =
        settings[end - 1] == '/' ? end + 1 : settings.find("</" + name + ">", end) + name.size() + 3;
    settings.replace(at, close_at - at, element);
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
    // (its MD5 digest) and Basic access for root.
    std::string data = read_text(bin + "quilmd.dat");
    if (data.empty()) {
        fprintf(stderr, "no quilmd.dat beside %s\n", self.c_str());
        return 1;
    }
    write_text(dir + "/quilmd.dat", data);
    mkdir((dir + "/accesslist").c_str(), 0755);
    write_text(dir + "/accesslist/1.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
                                          "<row><adr>127.0.0.0</adr><mask>8</mask><type>true</type></row>");
    auto start_ours = [&](int port) {
        return spawn({bin + "quilmd", "--no-daemon", "--dir", dir, "--http-port", std::to_string(port),
                      "--https-port", "0"},
                     dir + "/quilmd.out");
    };
    pid_t ours = 0;
    int ours_port = bench::start_holding(SOCK_STREAM, "quilmd", ours, start_ours);
    std::string settings = read_text(dir + "/pbx.xml");
    stop(ours);
    set_element(settings, "web_timeout", "600");
    set_element(settings, "pw_pass", s(md5_hex(str(root_password.c_str()))));
    set_element(settings, "pw_api", "true");
    write_text(dir + "/pbx.xml", settings);
    ours_port = bench::start_holding(SOCK_STREAM, "quilmd", ours, start_ours);
    double ours_get = basic_get_rate(ours, ours_port);
    double ours_login = login_rate(ours, ours_port);
    stop(ours);

    // nginx: one process, no access log, the same path as a file behind
    // auth_basic with a {SHA} password file.
    std::string root = dir + "/nginx";
    mkdir(root.c_str(), 0755);
    mkdir((root + "/www").c_str(), 0755);
    mkdir((root + "/www/rest").c_str(), 0755);
    mkdir((root + "/www/rest/system").c_str(), 0755);
    write_text(root + "/www/rest/system/2nd", "[]");
    write_text(root + "/htpasswd",
               "admin:{SHA}" + s(base64_encode(sha1_digest(str(root_password.c_str())), -1)) + "\n");
    pid_t peer = 0;
    int peer_port = bench::start_holding(SOCK_STREAM, "nginx", peer, [&](int port) {
        std::string conf = "daemon off; master_process off; worker_processes 1; pid " + root + "/nginx.pid;\n"
                           "error_log " + root + "/error.log;\n"
                           "events { worker_connections 4096; }\n"
                           "http { access_log off; client_body_temp_path " + root + "/body;\n"
                           "  default_type application/json;\n"
                           "  keepalive_timeout 600; keepalive_requests 1000000;\n"
                           "  server { listen 127.0.0.1:" + std::to_string(port) + "; root " + root + "/www;\n"
                           "    auth_basic \"pbx\"; auth_basic_user_file " + root + "/htpasswd; } }\n";
        write_text(root + "/nginx.conf", conf);
        return spawn({"nginx", "-c", root + "/nginx.conf", "-p", root}, dir + "/nginx.out");
    });
    double peer_get = basic_get_rate(peer, peer_port);
    stop(peer);

    print_ratio("basic_auth_get", ours_get, "nginx", peer_get, "requests/cpu-s", 1.0);
    print_ratio("login_flow", ours_login, "nginx", peer_get, "signins/cpu-s", 0.5);
    bench::remove_folder(dir);
    return 0;
}
