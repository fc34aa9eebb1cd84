// The web server against nginx (one process, access log off) on the same
// static file: GET requests over 32 keep-alive connections of wrk per
// second of the server's CPU time, and the memory that 900 idle keep-alive
// connections cost each after one request on every connection: quilmd's heap
// bytes in use (read after the wrk run, a resident size would count what that
// run left free or gave back), nginx's resident growth told beside.
#include "bench/core/bench_ratio.h"
#include "bench/core/server_process.h"
#include "bench/rest/rest_bench_client.h"
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace bench;

const char* const file_path = "css/pbx.css";
const int idle_connections = bench::sized(900, 20);
// quilmd's root, whose status gives its heap figure.
const char* const root_password = "bench-root";

// One GET with its whole reply; false when the server did not answer 200.
bool get_once(int s, const std::string& request) {
    if (write(s, request.data(), request.size()) != ssize_t(request.size())) return false;
    std::string in;
    char buf[16384];
    for (;;) {
        size_t end = in.find("\r\n\r\n");
        if (end != std::string::npos) {
            size_t at = in.find("Content-Length:");
            if (at == std::string::npos) at = in.find("content-length:");
            long length = at == std::string::npos ? 0 : strtol(in.c_str() + at + 15, nullptr, 10);
            if (in.size() >= end + 4 + size_t(length)) return in.compare(9, 3, "200") == 0;
        }
        ssize_t n = read(s, buf, sizeof buf);
        if (n <= 0) return false;
        in.append(buf, size_t(n));
    }
}

struct figures {
    double requests_per_cpu_second = 0;
    double bytes_per_idle_connection = 0;
};

// The server's figures; memory() is its memory in use (-1 when it cannot be read).
figures measure(pid_t server, int port, const std::function<long()>& memory) {
    figures f;
    std::string url = "http://127.0.0.1:" + std::to_string(port) + "/" + file_path;
    // A first request so that both have the file in hand.
    int warm = connect_to(port);
    get_once(warm, "GET /" + std::string(file_path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    close(warm);
    f.requests_per_cpu_second =
        wrk_requests_per_cpu_second(server, port, "-t1 -c32 -d" + std::to_string(bench::sized(10, 1)) + "s " + url);

    // The idle connections: one request each, then left open.
    usleep(200000);
    long used_before = memory();
    std::vector<int> sockets;
    std::string request = "GET /" + std::string(file_path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    for (int i = 0; i < idle_connections; i++) {
        int s = connect_to(port);
        if (s < 0 || !get_once(s, request)) {
            fprintf(stderr, "idle connection %d to port %d was not served\n", i, port);
            exit(1);
        }
        sockets.push_back(s);
    }
    usleep(200000);
    long used_after = memory();
    if (used_before < 0 || used_after < 0) {
        fprintf(stderr, "no figure of the memory in use of the server on port %d\n", port);
        exit(1);
    }
    f.bytes_per_idle_connection = double(used_after - used_before) / idle_connections;
    for (int s : sockets) close(s);
    return f;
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
    // Every connection of both sides stays open at once.
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);

    std::string self = argv[0];
    std::string bin = self.substr(0, self.rfind('/') + 1);
    std::string web = std::string(QUILM_SOURCE_DIR) + "/web";
    char tmpl[] = "/tmp/quilm_bench_XXXXXX";
    std::string dir = mkdtemp(tmpl);

    // quilmd: the built-in files, the loopback white-listed, idle connections kept.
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
    // The settings file of the first start: a long web timeout, and room for
    // every idle connection from the one loopback address (nginx sets no such
    // bound).
    std::string settings = read_text(dir + "/pbx.xml");
    stop(ours);
    set_setting_element(settings, "web_timeout", "600");
    set_setting_element(settings, "max_tcp_per_address", std::to_string(idle_connections + 100));
    set_setting_element(settings, "pw_pass", text_of(md5_hex(str(root_password))));
    set_setting_element(settings, "pw_api", "true");
    write_text(dir + "/pbx.xml", settings);
    ours_port = bench::start_holding(SOCK_STREAM, "quilmd", ours, start_ours);
    figures ours_figures =
        measure(ours, ours_port, [ours_port] { return bench::quilmd_heap_bytes(ours_port, root_password); });
    stop(ours);

    // nginx: one process, no access log, the same file from disk.
    mkdir((dir + "/nginx").c_str(), 0755);
    pid_t peer = 0;
    int peer_port = bench::start_holding(SOCK_STREAM, "nginx", peer, [&](int port) {
        std::string conf = "daemon off; master_process off; worker_processes 1; pid " + dir + "/nginx/nginx.pid;\n"
                           "error_log " + dir + "/nginx/error.log;\n"
                           "events { worker_connections 4096; }\n"
                           "http { access_log off; client_body_temp_path " + dir + "/nginx/body;\n"
                           "  types { text/css css; }\n"
                           "  keepalive_timeout 600; keepalive_requests 1000000;\n"
                           "  server { listen 127.0.0.1:" + std::to_string(port) + "; root " + web + "; } }\n";
        write_text(dir + "/nginx/nginx.conf", conf);
        return spawn({"nginx", "-c", dir + "/nginx/nginx.conf", "-p", dir + "/nginx"}, dir + "/nginx.out");
    });
    figures peer_figures = measure(peer, peer_port, [peer] { return rss_bytes(peer); });
    stop(peer);

    bench::print_ratio("static_get", ours_figures.requests_per_cpu_second, "nginx",
                       peer_figures.requests_per_cpu_second, "requests/cpu-s", 1.0);
    // Bytes: lower is better, so the ratio is budget / ours.
    double ours_bytes = ours_figures.bytes_per_idle_connection;
    printf("bench-ratio: idle_connection_memory ours=%.0f peer=budget:4096 unit=bytes ratio=%.3f target=1\n",
           ours_bytes, ours_bytes > 0 ? 4096.0 / ours_bytes : 99.0);
    printf("idle keep-alive connection: quilmd %.0f heap bytes in use, nginx worker %.0f bytes resident\n",
           ours_figures.bytes_per_idle_connection, peer_figures.bytes_per_idle_connection);
    bench::remove_folder(dir);
    return 0;
}
