// Shared by the REST benchmarks: one request and its whole reply, a sign-in by
// challenge and answer, wrk's request rate per CPU-second of a server, nginx
// serving a reply body from a file as the static lower bound, and the check
// that the peer programs are there.
#pragma once
#include "bench/core/server_process.h"
#include "core/str.h"
#include "crypto/hash.h"
#include "util/encoding.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bench {

inline std::string text_of(const str& v) { return std::string(v.data(), size_t(v.length())); }

struct reply {
    int status = 0;
    std::string head, body;
};

// One request on its own connection, its whole reply.
inline reply ask(int port, const std::string& method, const std::string& path, const std::string& body,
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

// The reply, or the end of the program when it is not 200.
inline reply must(int port, const std::string& method, const std::string& path, const std::string& body,
                  const std::string& headers) {
    reply r = ask(port, method, path, body, headers);
    if (r.status != 200) {
        fprintf(stderr, "%s %s: %d %s\n", method.c_str(), path.c_str(), r.status, r.body.c_str());
        exit(1);
    }
    return r;
}

inline std::string json_member(const std::string& json, const std::string& name) {
    size_t at = json.find("\"" + name + "\":\"");
    if (at == std::string::npos) return std::string();
    at += name.size() + 4;
    return json.substr(at, json.find('"', at) - at);
}

inline std::string basic_header(const std::string& user, const std::string& password) {
    return "Authorization: Basic " + text_of(base64_encode(str((user + ":" + password).c_str()), -1)) + "\r\n";
}

// The sign-in by challenge and answer; the "session=..." cookie. stored is
// what the server keeps: the password, or root's MD5 digest of it.
inline std::string session_cookie(int port, const std::string& name, const std::string& stored) {
    reply ch = must(port, "POST", "/rest/system/login", "{\"method\":\"get-password\",\"username\":\"" + name + "\"}", "");
    std::string challenge = json_member(ch.body, "challenge"), id = json_member(ch.body, "id");
    std::string hash = text_of(hex_encode(sha256_digest(str((name + ":" + stored + ":" + challenge).c_str())), false));
    reply r = must(port, "POST", "/rest/system/login",
                   "{\"method\":\"login-password\",\"id\":\"" + id + "\",\"username\":\"" + name + "\",\"hash\":\"" +
                       hash + "\"}",
                   "");
    size_t at = r.head.find("session=");
    if (at == std::string::npos) {
        fprintf(stderr, "no session cookie: %s\n", r.head.c_str());
        exit(1);
    }
    return r.head.substr(at, r.head.find_first_of(";\r", at) - at);
}

// The heap's bytes in use of a quilmd from its status reply: its buffer pool,
// from which every object made with new and every string comes ("memstat2",
// in KiB); -1 when the reply has none. A resident size read after a history
// says little about what is held: memory the allocator keeps for reuse stays
// resident whether or not anything holds it, and memory given back after a
// burst leaves the resident size lower than the history made it.
inline long heap_bytes_of_status(const std::string& status_body) {
    std::string kib = json_member(status_body, "memstat2");
    if (kib.empty()) return -1;
    return strtol(kib.c_str(), nullptr, 10) * 1024;
}

// The same read from a running quilmd whose root signs in with the password
// over Basic access (pw_api); -1 when it does not answer.
inline long quilmd_heap_bytes(int http_port, const std::string& root_password) {
    reply r = ask(http_port, "GET", "/rest/system/status", "", basic_header("admin", root_password));
    if (r.status != 200) {
        fprintf(stderr, "quilmd's status answered %d %s\n", r.status, r.body.c_str());
        return -1;
    }
    return heap_bytes_of_status(r.body);
}

// wrk on the URL (one thread, 32 connections, 10 s): requests per CPU-second
// of the server.
inline double wrk_rate(pid_t server, int port, const std::string& path, const std::string& cookie) {
    std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
    std::string header = cookie.empty() ? std::string() : " -H 'Cookie: " + cookie + "'";
    return wrk_requests_per_cpu_second(
        server, port, "-t1 -c32 -d" + std::to_string(bench::sized(10, 1)) + "s" + header + " '" + url + "'");
}

// False, naming the Debian package, when wrk or nginx is missing; raises the
// open-file limit for wrk's connections.
inline bool wrk_and_nginx_present() {
    for (const char* program : {"wrk", "nginx"}) {
        std::string check = std::string("command -v ") + program + " >/dev/null 2>&1 || test -x /usr/sbin/" + program;
        if (system(check.c_str()) != 0) {
            fprintf(stderr, "%s is missing: install the Debian package %s\n", program,
                    strcmp(program, "nginx") == 0 ? "nginx-light" : program);
            return false;
        }
    }
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    return true;
}

// nginx (one process, no access log) with its document root www, serving the
// files below it as JSON; its process in peer, its port as the result.
inline int nginx_start(const std::string& www, const std::string& dir, pid_t& peer) {
    return start_holding(SOCK_STREAM, "nginx", peer, [&](int port) {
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
}

// quilmd beside the program argv0 (with its quilmd.dat) started in a new
// temporary directory dir: the loopback white-listed, root's password and
// Basic access for root, a long web timeout. Its process (0 when it could not
// start) and its HTTP port.
inline pid_t quilmd_for_rest(const char* argv0, const std::string& root_password, std::string& dir, int& http_port) {
    std::string self = argv0;
    std::string bin = self.substr(0, self.rfind('/') + 1);
    char tmpl[] = "/tmp/quilm_bench_XXXXXX";
    dir = mkdtemp(tmpl);
    std::string data = read_text(bin + "quilmd.dat");
    if (data.empty()) {
        fprintf(stderr, "no quilmd.dat in %s\n", bin.c_str());
        return 0;
    }
    write_text(dir + "/quilmd.dat", data);
    mkdir((dir + "/accesslist").c_str(), 0755);
    write_text(dir + "/accesslist/1.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
                                          "<row><adr>127.0.0.0</adr><mask>8</mask><type>true</type></row>");
    std::vector<std::string> args;
    int sip_port = quilmd_first_start(bin + "quilmd", dir, args,
                                      {{"web_timeout", "600"},
                                       {"pw_pass", text_of(md5_hex(str(root_password.c_str())))},
                                       {"pw_api", "true"}});
    pid_t pid = quilmd_spawn(args, dir, dir + "/quilmd.out", sip_port);
    for (size_t i = 0; i + 1 < args.size(); i++)
        if (args[i] == "--http-port") http_port = atoi(args[i + 1].c_str());
    return pid;
}

}  // namespace bench
