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
#include "bench/rest/rest_bench_client.h"
#include <algorithm>
#include <string>

namespace {

using namespace bench;

const std::string root_password = "bench-root-pw";
const std::string admin_password = "Bench#Admin-9x";
const std::string tenant = "bench.test";
const int extensions_made = bench::sized(1000, 20);

}  // namespace

int main(int, char** argv) {
    if (!wrk_and_nginx_present()) return 1;

    std::string dir;

    // quilmd: the built-in files, the loopback white-listed, root's password
    // and Basic access for root, a long web timeout.
    int ours_port = 0;
    pid_t ours = quilmd_for_rest(argv[0], root_password, dir, ours_port);
    if (!ours) return 1;

    // The tenant and its administrator, then the extensions through addacc.
    std::string root = basic_header("admin", root_password);
    must(ours_port, "POST", "/rest/system/domains", "[\"" + tenant + "\"]", root);
    must(ours_port, "POST", "/rest/domain/" + tenant + "/config",
         "{\"admins\":[{\"name\":\"benchadmin\",\"password\":\"" + admin_password + "\"}]}", root);
    std::string cookie = session_cookie(ours_port, "benchadmin@" + tenant, admin_password);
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
    int peer_port = nginx_start(www, dir, peer);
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
    bench::remove_folder(dir);
    return 0;
}
