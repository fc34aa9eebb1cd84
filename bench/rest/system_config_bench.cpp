// GET /rest/system/config (every setting, the secrets as false) with root's
// session cookie by wrk (one thread, 32 keep-alive connections, 10 s), per
// second of quilmd's CPU time, against nginx (one process, access log off)
// sending our exact reply body from a file. nginx's static reply bounds the
// HTTP cost from below, so the target is a budget.
#include "bench/core/bench_ratio.h"
#include "bench/rest/rest_bench_client.h"
#include <string>

namespace {

using namespace bench;

const std::string root_password = "bench-root-pw";
const std::string path = "/rest/system/config";

}  // namespace

int main(int, char** argv) {
    if (!wrk_and_nginx_present()) return 1;
    std::string dir;

    int ours_port = 0;
    pid_t ours = quilmd_for_rest(argv[0], root_password, dir, ours_port);
    if (!ours) return 1;
    std::string cookie = session_cookie(ours_port, "admin", text_of(md5_hex(str(root_password.c_str()))));
    std::string body = must(ours_port, "GET", path, "", "Cookie: " + cookie + "\r\n").body;
    if (body.find("\"pw_pass\":false") == std::string::npos || body.find("\"random\"") != std::string::npos) {
        fprintf(stderr, "unexpected settings: %.200s\n", body.c_str());
        return 1;
    }
    wait_until_quiet(ours, 5);
    double ours_rate = wrk_rate(ours, ours_port, path, cookie);
    stop(ours);

    std::string www = dir + "/nginx";
    for (const char* sub : {"", "/rest", "/rest/system"}) mkdir((www + sub).c_str(), 0755);
    write_text(www + path, body);
    pid_t peer = 0;
    int peer_port = nginx_start(www, dir, peer);
    if (ask(peer_port, "GET", path, "", "").body != body) {
        fprintf(stderr, "nginx does not send the settings\n");
        return 1;
    }
    double peer_rate = wrk_rate(peer, peer_port, path, "");
    stop(peer);

    print_ratio("system_config_get", ours_rate, "nginx", peer_rate, "requests/cpu-s", 0.5);
    printf("settings reply %zu bytes\n", body.size());
    bench::remove_folder(dir);
    return 0;
}
