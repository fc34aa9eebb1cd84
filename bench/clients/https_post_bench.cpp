// HTTPS POSTs of a 2 kB CDR document per client CPU-second: the system's HTTP
// client (its TLS session validating the server's chain against the test
// authority and checking the name) against curl (one process, the same URL
// list, --parallel-max 1), both to one nginx on a loopback address of its own
// with a certificate of that authority. Both keep their connection between
// the POSTs, so each figure carries one handshake and the record layer of
// every POST.
#include "bench/core/bench_ratio.h"
#include "bench/core/server_process.h"
#include "clients/webclient.h"
#include "config/settings.h"
#include "core/clock.h"
#include "core/str.h"
#include "core/timer.h"
#include "crypto/certificate.h"
#include "crypto/certificate_cache.h"
#include "net/descriptor_table.h"
#include "net/poll_set.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace {

const char* const address = "127.0.77.1";
constexpr int posts = 300;

// A file that cannot be opened gives an empty string, so callers see missing output as no text.
std::string file_text(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The temporary stream closes at the end of the statement, so the file is complete before a
// program started afterwards reads it.
void write_file(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A bare TCP connect without a TLS handshake, closed at once: it shows that the port is listening,
// not that the certificate works.
bool accepts(int port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, address, &a.sin_addr);
    bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

// Written by the callback and read by main's loop. The first counts every result and the second
// just those with status 200, so a failed POST ends the wait but is still found in the check at
// the end.
int answered = 0, succeeded = 0;

void done(const str&, const str&, const str&, int code, const str&, const http_headers&) {
    answered++;
    if (code == 200) succeeded++;
}

}  // namespace

int main() {
    for (const char* program : {"nginx", "curl", "openssl"}) {
        std::string cmd = std::string("command -v ") + program + " >/dev/null 2>&1";
        if (system(cmd.c_str()) != 0) {
            // The package bears the program's name except for nginx, where nginx-light is enough.
            fprintf(stderr, "%s is missing: install the Debian package %s (scripts/setup.sh installs it)\n", program,
                    program[0] == 'n' ? "nginx-light" : program);
            return 1;
        }
    }
    char t[] = "/tmp/https_post_bench_XXXXXX";
    std::string dir = mkdtemp(t);
    // The chain file has the leaf before the root, as nginx expects the server's own certificate
    // first. The address goes in as an IP subject name, which the clients check against the URL.
    // One failing step fails the whole command.
    std::string cmd =
        "cd " + dir +
        " && printf '[req]\\ndistinguished_name=dn\\n[dn]\\n[v3_ca]\\nbasicConstraints=critical,CA:TRUE\\n"
        "keyUsage=critical,keyCertSign\\n[leaf]\\nbasicConstraints=CA:FALSE\\nsubjectAltName=IP:" +
        address +
        "\\n' > ca.cnf"
        " && openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.pem -subj '/CN=Bench Root'"
        " -days 2 -config ca.cnf -extensions v3_ca 2>/dev/null"
        " && openssl req -newkey rsa:2048 -nodes -keyout leaf.key -out leaf.csr -subj /CN=receiver 2>/dev/null"
        " && openssl x509 -req -in leaf.csr -CA root.pem -CAkey root.key -CAcreateserial -out leaf.pem -days 2"
        " -extfile ca.cnf -extensions leaf 2>/dev/null && cat leaf.pem root.pem > leaf_chain.pem"
        " && mkdir nginx";
    if (system(cmd.c_str()) != 0) bench::fail("openssl could not make the certificates (Debian package openssl)");

    // nginx takes a port on its own address; another program may hold the
    // port picked, so a refused start tries the next one.
    std::mt19937 pick{unsigned(getpid())};
    int port = 0;
    pid_t nginx = -1;
    // Port 0 stands for not started yet. Up to 20 candidates between 20000 and 39999 are tried,
    // each with a freshly written configuration.
    for (int attempt = 0; attempt < 20 && port == 0; attempt++) {
        int candidate = 20000 + int(pick() % 20000);
        // Without daemon and master process, the spawned process is the server itself, so its pid
        // can be waited for and signalled. The high keep-alive limits let one connection carry all
        // POSTs. With session tickets and cache off, a client that reconnected would pay for a
        // full handshake. The fixed reply needs no backend.
        std::string conf = "daemon off; master_process off; worker_processes 1; pid " + dir + "/nginx/nginx.pid;\n"
                           "error_log " + dir + "/nginx/error.log;\nevents { worker_connections 1024; }\n"
                           "http { access_log off; client_body_temp_path " + dir + "/nginx/body;\n"
                           "  keepalive_timeout 600; keepalive_requests 1000000;\n"
                           "  server { listen " + std::string(address) + ":" + std::to_string(candidate) + " ssl;\n"
                           "    ssl_certificate " + dir + "/leaf_chain.pem; ssl_certificate_key " + dir + "/leaf.key;\n"
                           "    ssl_protocols TLSv1.2 TLSv1.3; ssl_session_tickets off; ssl_session_cache off;\n"
                           "    location = /cdr { return 200 '{}'; } } }\n";
        write_file(dir + "/nginx/nginx.conf", conf);
        nginx = bench::spawn({"nginx", "-c", dir + "/nginx/nginx.conf", "-p", dir + "/nginx"}, dir + "/nginx.out");
        // Gives a candidate up to 100 times 20 ms, about 2 s, to start listening.
        for (int i = 0; i < 100; i++) {
            if (accepts(candidate)) {
                port = candidate;
                break;
            }
            // With WNOHANG this returns 0 while nginx runs and its pid once it has exited, for
            // instance because the port was taken. Then there is no point in waiting out the 2 s.
            if (waitpid(nginx, nullptr, WNOHANG) == nginx) break;
            usleep(20000);
        }
        if (port == 0) {
            kill(nginx, SIGKILL);
            waitpid(nginx, nullptr, 0);
        }
    }
    if (port == 0) {
        fprintf(stderr, "nginx did not start: %s\n", file_text(dir + "/nginx/error.log").c_str());
        return 1;
    }
    std::string url = "https://" + std::string(address) + ":" + std::to_string(port) + "/cdr";

    // A CDR document of 2 kB.
    std::string document = "{\"cdr\":{\"callid\":\"bench@pbx\",\"from\":\"\\\"Caller\\\" <sip:201@pbx.test>\","
                           "\"to\":\"<sip:+4930555@pbx.test>\",\"start\":\"1.000000\",\"legs\":[";
    // The size is tested before each leg is added, so the text ends a little above 2000 bytes. The
    // comma goes in front of every leg but the first, which keeps the JSON valid.
    for (int i = 0; document.size() < 2000; i++) {
        if (i) document += ",";
        document += "{\"leg\":" + std::to_string(i) + ",\"codec\":\"PCMU\",\"mos\":4.4}";
    }
    document += "]}}";
    // curl reads the body from this file, so both clients send the same bytes.
    write_file(dir + "/cdr.json", document);

    // Ours, with the settings' defaults (the queue's bound among them) as
    // quilmd starts with them.
    settings_apply_defaults();
    certificate_cache_init(str());
    std::string root = file_text(dir + "/root.pem");
    // The authority has to be known before the first POST, whose handshake validates nginx's
    // chain.
    certificate_cache_add_pem(str("server"), str("Bench Root"), str(root.data(), int(root.size())), str());
    str body(document.data(), int(document.size()));
    str target(url.data(), int(url.size()));
    // The URL is split once, ahead of the timing, so parsing it is not part of the cost per POST.
    str scheme, host, path;
    split_http_url(target, scheme, host, path);
    http_headers headers;
    add_http_header(headers, str("Content-Type"), str("application/json"));
    double cpu = 0;
    // One POST is out at a time, the counterpart of --parallel-max 1 for curl. The first also
    // carries the connect and the handshake.
    for (int i = 0; i < posts; i++) {
        double t0 = bench::thread_cpu_seconds();
        // Taken before the request is made, so the wait below notices the result whenever the
        // callback runs.
        int before = answered;
        if (!webclient_request(0, str("bench"), scheme, host, path, str("POST"), body, headers, done, 1)) {
            fprintf(stderr, "https_post: the client refused POST %d\n", i + 1);
            kill(nginx, SIGTERM);
            waitpid(nginx, nullptr, 0);
            return 1;
        }
        // The client's own time-outs end every request within 15 s; twice
        // that without a result is a fault of the client, and fails the line.
        usec_time give_up = scheduler_now();
        give_up.add_seconds(30);
        while (answered == before) {
            if (scheduler_now() > give_up) {
                str status = webclient_status_json();
                fprintf(stderr, "https_post: POST %d neither answered nor failed in 30 s: %.*s\n", i + 1,
                        status.length(), status.data());
                kill(nginx, SIGTERM);
                waitpid(nginx, nullptr, 0);
                return 1;
            }
            // The set is built anew each turn, so it holds the descriptors the client has at that
            // moment, limited to the client's own group.
            poll_set set;
            descriptor_table_poll_add(set, group_bit(service_group::webclient));
            if (set.wait(1000) > 0) descriptor_table_serve(set, group_bit(service_group::webclient));
            // Runs after an empty wait too, because the client's time-outs come from these timers
            // and have to fire when nothing arrives.
            control_timer_queue.run_due(scheduler_now());
        }
        // This is CPU time of the thread, so the time spent asleep waiting for nginx costs
        // nothing.
        cpu += bench::thread_cpu_seconds() - t0;
    }
    // A rate is given just for a full set of 200 answers, since failed POSTs may cost less and
    // would flatter the figure.
    if (succeeded != posts) {
        fprintf(stderr, "https_post: ours: %d of %d POSTs answered 200\n", succeeded, posts);
        kill(nginx, SIGTERM);
        waitpid(nginx, nullptr, 0);
        return 1;
    }
    double ours = cpu > 0 ? succeeded / cpu : 0;

    // curl: the same URL list in one process.
    std::string list;
    // Every URL is paired with its own output line, which sends the reply bodies to /dev/null.
    // That leaves curl.out to the status codes.
    for (int i = 0; i < posts; i++) list += "url = \"" + url + "\"\noutput = \"/dev/null\"\n";
    write_file(dir + "/urls.txt", list);
    // The -w format prints one status code per transfer on its own line, and --cacert makes curl
    // validate the chain against the same root as ours.
    pid_t curl = bench::spawn({"curl", "-s", "-K", dir + "/urls.txt", "--parallel", "--parallel-max", "1", "--max-time", "20", "--cacert",
                        dir + "/root.pem", "-H", "Content-Type: application/json", "--data-binary",
                        "@" + dir + "/cdr.json", "-w", "%{http_code}\\n"},
                       dir + "/curl.out");
    int status = 0;
    rusage usage{};
    // wait4 reports the resource use of this one child, user and system time together, including
    // curl's start-up. With 0.20 s user and 0.05 s system, 300 POSTs come to 1200 per CPU-second.
    wait4(curl, &status, 0, &usage);
    double curl_cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    std::string codes = file_text(dir + "/curl.out");
    int curl_ok = 0;
    // Each code is three digits and a newline, so the search moves on by four characters after a
    // hit. A transfer without a reply prints 000 and is not counted.
    for (size_t at = 0; (at = codes.find("200\n", at)) != std::string::npos; at += 4) curl_ok++;
    if (curl_ok != posts) {
        fprintf(stderr, "https_post: curl: %d of %d POSTs answered 200\n", curl_ok, posts);
        kill(nginx, SIGTERM);
        waitpid(nginx, nullptr, 0);
        return 1;
    }
    double peer = curl_cpu > 0 ? curl_ok / curl_cpu : 0;

    bench::print_ratio("https_post", ours, "curl", peer, "posts/cpu-s", 1.0);
    // nginx is stopped and waited for before its folder, which holds its log and pid file, is
    // removed.
    kill(nginx, SIGTERM);
    waitpid(nginx, nullptr, 0);
    certificate_cache_clear();
    bench::remove_folder(dir);
    return 0;
}
