// Two paged lists of a tenant read with a tenant administrator's session
// cookie by wrk (one thread, 32 keep-alive connections, 10 s), per second of
// the server's CPU time, against nginx (one process, access log off) sending
// our exact reply body from a file. nginx's static reply bounds the HTTP cost
// from below, so the targets are budgets:
// - rest_macs_page: /macs?page=50&size=10 of 1,000 provisioned phones, sorted
//   by address at each request;
// - rest_changes_page: /changes?page=2&size=10 of 20,000 activity-log rows,
//   newest first.
#include "bench/core/bench_ratio.h"
#include "bench/rest/rest_bench_client.h"
#include <algorithm>
#include <string>

namespace {

using namespace bench;

const std::string root_password = "bench-root-pw";
const std::string admin_password = "Bench#Admin-9x";
const std::string tenant = "bench.test";
const int phones_made = bench::sized(1000, 20);
constexpr int extensions_made = 10;
const int changes_wanted = bench::sized(20000, 200);

// Requests one after another on one keep-alive connection: the tables are
// filled with tens of thousands of requests, and a connection for each would
// leave as many sockets waiting out their close.
struct keep_alive {
    int port;
    int sock = -1;
    std::string in;

    explicit keep_alive(int server_port) : port(server_port) {}
    keep_alive(const keep_alive&) = delete;
    keep_alive& operator=(const keep_alive&) = delete;

    reply send(const std::string& method, const std::string& path, const std::string& body,
               const std::string& headers) {
        for (int attempt = 0; attempt < 2; attempt++) {
            if (sock < 0) {
                sock = connect_to(port);
                in.clear();
            }
            reply r = exchange(method, path, body, headers);
            if (r.status) return r;
            close(sock);
            sock = -1;
        }
        return reply{};
    }

    reply must_send(const std::string& method, const std::string& path, const std::string& body,
                    const std::string& headers) {
        reply r = send(method, path, body, headers);
        if (r.status != 200) {
            fprintf(stderr, "%s %s: %d %s\n", method.c_str(), path.c_str(), r.status, r.body.c_str());
            exit(1);
        }
        return r;
    }

    ~keep_alive() {
        if (sock >= 0) close(sock);
    }

private:
    reply exchange(const std::string& method, const std::string& path, const std::string& body,
                   const std::string& headers) {
        reply r;
        if (sock < 0) return r;
        std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers +
                              "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\n\r\n" + body;
        if (write(sock, request.data(), request.size()) != ssize_t(request.size())) return r;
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
                    in.erase(0, end + 4 + length);
                    return r;
                }
            }
            ssize_t n = read(sock, buf, sizeof buf);
            if (n <= 0) return reply{};
            in.append(buf, size_t(n));
        }
    }
};

// The phone's address: the numbers in an order of their own, so that the
// sorted list is work.
std::string mac_of(int i) {
    char text[16];
    snprintf(text, sizeof text, "0004f2%06x", unsigned((i * 7919) % phones_made) * 16411u);
    return text;
}

long total_of(const std::string& body) {
    size_t at = body.find("\"total\":");
    return at == std::string::npos ? -1 : strtol(body.c_str() + at + 8, nullptr, 10);
}

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) n++;
    return n;
}

}  // namespace

int main(int, char** argv) {
    if (!wrk_and_nginx_present()) return 1;

    std::string dir;
    int ours_port = 0;
    pid_t ours = quilmd_for_rest(argv[0], root_password, dir, ours_port);
    if (!ours) return 1;

    // The tenant, its administrator and a few extensions the phones serve.
    std::string root = basic_header("admin", root_password);
    must(ours_port, "POST", "/rest/system/domains", "[\"" + tenant + "\"]", root);
    must(ours_port, "POST", "/rest/domain/" + tenant + "/config",
         "{\"admins\":[{\"name\":\"benchadmin\",\"password\":\"" + admin_password + "\"}]}", root);
    std::string cookie = session_cookie(ours_port, "benchadmin@" + tenant, admin_password);
    std::string header = "Cookie: " + cookie + "\r\n";
    keep_alive link(ours_port);
    for (int i = 0; i < extensions_made; i++)
        link.must_send("POST", "/rest/domain/" + tenant + "/addacc",
                       "{\"type\":\"extensions\",\"account_ext\":\"" + std::to_string(1000 + i) + "\"}", header);

    // The phones, each given to the tenant by the system administrator.
    for (int i = 0; i < phones_made; i++) {
        reply r = link.must_send("POST", "/rest/system/prov_phones",
                                 "{\"mac\":\"" + mac_of(i) + "\",\"domain\":\"" + tenant + "\",\"extension\":\"" +
                                     std::to_string(1000 + i % extensions_made) + "\",\"vendor\":\"Acme\","
                                     "\"model\":\"Desk 4\",\"version\":\"2.1." + std::to_string(i % 7) + "\"}",
                                 root);
        if (r.body != "true") {
            fprintf(stderr, "phone %s: %s\n", mac_of(i).c_str(), r.body.c_str());
            return 1;
        }
    }

    // The tenant's activity log: renaming phones, each a note of its own.
    const std::string changes_path = "/rest/domain/" + tenant + "/changes";
    long total = total_of(link.must_send("GET", changes_path + "?page=1&size=1", "", header).body);
    for (long i = 0; total >= 0 && total < changes_wanted; i++, total++) {
        reply r = link.must_send("POST", "/rest/domain/" + tenant + "/macs",
                                 "{\"mac\":\"" + mac_of(int(i % phones_made)) + "\",\"name\":\"Desk " +
                                     std::to_string(i) + "\"}",
                                 header);
        if (r.body != "true") {
            fprintf(stderr, "renaming a phone: %s\n", r.body.c_str());
            return 1;
        }
    }
    total = total_of(link.must_send("GET", changes_path + "?page=1&size=1", "", header).body);
    if (total != changes_wanted) {
        fprintf(stderr, "the tenant's activity log holds %ld rows, not %d\n", total, changes_wanted);
        return 1;
    }
    wait_until_quiet(ours, 10);

    const std::string macs_path = "/rest/domain/" + tenant + "/macs";
    // Page 50 of 10 of the 1,000 phones (page 1 of the quick mode's 20).
    const std::string macs_page = macs_path + "?page=" + std::to_string(phones_made / 20) + "&size=10";
    const std::string changes_page = changes_path + "?page=2&size=10";
    std::string macs_body = link.must_send("GET", macs_page, "", header).body;
    std::string changes_body = link.must_send("GET", changes_page, "", header).body;
    if (count_of(macs_body, "\"address\":") != 10 || count_of(changes_body, "\"msg\":\"Update MAC ") != 10) {
        fprintf(stderr, "unexpected pages: %.300s\n%.300s\n", macs_body.c_str(), changes_body.c_str());
        return 1;
    }
    double ours_macs = wrk_rate(ours, ours_port, macs_page, cookie);
    double ours_changes = wrk_rate(ours, ours_port, changes_page, cookie);
    stop(ours);

    // nginx: one process, no access log, each reply body as the file of the path.
    std::string www = dir + "/nginx";
    mkdir(www.c_str(), 0755);
    for (const char* sub : {"/rest", "/rest/domain", "/rest/domain/bench.test"}) mkdir((www + sub).c_str(), 0755);
    write_text(www + macs_path, macs_body);
    write_text(www + changes_path, changes_body);
    pid_t peer = 0;
    int peer_port = nginx_start(www, dir, peer);
    if (ask(peer_port, "GET", macs_page, "", "").body != macs_body ||
        ask(peer_port, "GET", changes_page, "", "").body != changes_body) {
        fprintf(stderr, "nginx does not send the pages\n");
        return 1;
    }
    double peer_macs = wrk_rate(peer, peer_port, macs_page, "");
    double peer_changes = wrk_rate(peer, peer_port, changes_page, "");
    stop(peer);

    print_ratio("rest_macs_page", ours_macs, "nginx", peer_macs, "requests/cpu-s", 0.3);
    print_ratio("rest_changes_page", ours_changes, "nginx", peer_changes, "requests/cpu-s", 0.5);
    printf("phone page %zu bytes, change page %zu bytes\n", macs_body.size(), changes_body.size());
    bench::remove_folder(dir);
    return 0;
}
