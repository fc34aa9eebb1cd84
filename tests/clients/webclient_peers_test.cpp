// The HTTP client against real servers on loopback: nginx keeps the
// connection and takes queued requests on it one after the other; Python's
// http.server answering as HTTP/1.0 closes after each answer, so each request
// gets its own connection; an HTTP/1.1 server that drops the kept connection
// right after its answer gets the next request again on a new one.
#include "clients/webclient.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/clock.h"
#include "core/timer.h"
#include "net/descriptor_table.h"
#include "net/poll_set.h"
#include "tests/common/loaded_dir.h"
#include "tests/common/loopback.h"
#include "tests/common/peer.h"
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace webclient_peers_test {

namespace {

std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }
str t(const std::string& v) { return str(v.data(), int(v.size())); }

std::vector<std::string> results;   // "arg code body"

void record(const str& arg, const str&, const str&, int code, const str& body, const http_headers&) {
    results.push_back(s(arg) + " " + std::to_string(code) + " " + s(body));
}

// Serves the client's sockets until the condition holds (at most about 20 s).
template <class Done>
bool serve_until(Done done) {
    for (int i = 0; i < 400 && !done(); i++) {
        poll_set set;
        descriptor_table_poll_add(set, group_bit(service_group::webclient));
        if (set.wait(50) > 0) descriptor_table_serve(set, group_bit(service_group::webclient));
        control_timer_queue.run_due(scheduler_now());
    }
    return done();
}

pid_t spawn(const std::vector<std::string>& argv, const std::string& output) {
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    return pid;
}

void stop(pid_t& pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    pid = 0;
}

class webclient_peers_test : public loaded_dir_test {
protected:
    pid_t server = 0;
    void SetUp() override {
        loaded_dir_test::SetUp();
        results.clear();
    }
    void TearDown() override {
        webclient_reset_all();
        webclients_remove_idle();
        stop(server);
        loaded_dir_test::TearDown();
    }
    // A port that a Python server bound itself and printed or wrote.
    int port_from(const std::string& file, const std::string& marker) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            std::string text = test_loopback::file_text(file);
            size_t at = marker.empty() ? 0 : text.find(marker);
            if (at != std::string::npos && !text.empty()) {
                int port = atoi(text.c_str() + at + marker.size());
                if (port > 0) return port;
            }
            if (waitpid(server, nullptr, WNOHANG) == server) break;
            usleep(50000);
        }
        return 0;
    }
};

}  // namespace

TEST_F(webclient_peers_test, nginx_takes_the_queued_requests_on_one_connection) {
    std::string nginx;
    ASSERT_TRUE(test_peer::program("nginx", "nginx-light", nginx));
    const char* adr = "127.0.78.1";
    ASSERT_EQ(mkdir("nginx", 0755), 0);
    int port = test_loopback::bind_retrying(adr, SOCK_STREAM, [&](int candidate) {
        std::ostringstream conf;
        conf << "daemon off; master_process off; worker_processes 1; pid " << dir << "/nginx/nginx.pid;\n"
             << "error_log " << dir << "/nginx/error.log;\nevents { worker_connections 64; }\n"
             << "http { log_format c '$connection $request $status'; access_log " << dir << "/nginx/access.log c;\n"
             << "  client_body_temp_path " << dir << "/nginx/body; keepalive_timeout 60;\n"
             << "  server { listen " << adr << ":" << candidate << ";\n"
             << "    location / { return 200 'hello $uri'; } } }\n";
        FILE* f = fopen("nginx/nginx.conf", "w");
        fputs(conf.str().c_str(), f);
        fclose(f);
        server = spawn({nginx, "-c", dir + "/nginx/nginx.conf", "-p", dir + "/nginx"}, dir + "/nginx/out.txt");
        // nginx takes no port 0: a candidate, and another when nginx finds it
        // taken. The wait is bounded by time, as a loaded machine stretches
        // every pause.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (test_loopback::socket_owned_by(server, "tcp", adr, candidate, "0A")) return test_loopback::port_try::bound;
            if (waitpid(server, nullptr, WNOHANG) == server) {
                server = 0;
                return test_loopback::file_text("nginx/error.log").find("in use") != std::string::npos
                           ? test_loopback::port_try::taken
                           : test_loopback::port_try::failed;
            }
            usleep(20000);
        }
        return test_loopback::port_try::failed;
    });
    ASSERT_GT(port, 0) << test_loopback::file_text("nginx/error.log");
    ctrl_write_setting(setting_max_web_requests, str("2"));
    str host = t(std::string(adr) + ":" + std::to_string(port));
    webclient_get(0, str("a"), str("http"), host, str("/a"), record);
    webclient_get(0, str("b"), str("http"), host, str("/b"), record);
    webclient_get(0, str("c"), str("http"), host, str("/c"), record);
    ctrl_write_setting(setting_max_web_requests, str("500"));
    ASSERT_TRUE(serve_until([] { return results.size() >= 2; }));
    EXPECT_EQ(results, (std::vector<std::string>{"a 200 hello /a", "b 200 hello /b"}));
    EXPECT_TRUE(test_log::logged("Too many webclient requests, dropping http://" + s(host) + "//c"));
    // The connection stays for the next request, closed 10 s after the last.
    std::string status = s(webclient_status_json());
    EXPECT_NE(status.find("\"chained\":true"), std::string::npos) << status;
    EXPECT_NE(status.find("\"disconnect\":\"close_connection (10s)\""), std::string::npos) << status;
    webclient_get(0, str("d"), str("http"), host, str("/d"), record);
    ASSERT_TRUE(serve_until([] { return results.size() >= 3; }));
    EXPECT_EQ(results.back(), "d 200 hello /d");
    ASSERT_TRUE(serve_until([] {
        return test_loopback::file_text("nginx/access.log").find("GET /d") != std::string::npos;
    }));
    std::istringstream lines(test_loopback::file_text("nginx/access.log"));
    std::vector<std::string> connections;
    std::string connection, rest;
    while (lines >> connection && std::getline(lines, rest)) connections.push_back(connection);
    ASSERT_EQ(connections.size(), 3u) << test_loopback::file_text("nginx/access.log");
    EXPECT_EQ(connections[0], connections[1]);
    EXPECT_EQ(connections[1], connections[2]);
}

TEST_F(webclient_peers_test, http_1_0_server_answers_every_queued_request_on_a_connection_of_its_own) {
    ASSERT_TRUE(test_peer::python3());
    ASSERT_EQ(mkdir("files", 0755), 0);
    FILE* f = fopen("files/x.txt", "w");
    fputs("content", f);
    fclose(f);
    server = spawn({test_peer::python3_path, "-u", "-m", "http.server", "--bind", "127.0.0.1", "--directory",
                    dir + "/files", "0"},
                   dir + "/server.txt");
    int port = port_from(dir + "/server.txt", " port ");
    ASSERT_GT(port, 0) << test_loopback::file_text(dir + "/server.txt");
    str host = t("127.0.0.1:" + std::to_string(port));
    webclient_get(0, str("1"), str("http"), host, str("/x.txt"), record);
    webclient_get(0, str("2"), str("http"), host, str("/x.txt"), record);
    ASSERT_TRUE(serve_until([] { return results.size() >= 2; }));
    EXPECT_EQ(results, (std::vector<std::string>{"1 200 content", "2 200 content"}));
    int connects = 0;
    for (const std::string& line : test_log::texts())
        if (line.find("]: Connect to 127.0.0.1") != std::string::npos) connects++;
    EXPECT_EQ(connects, 2);
    EXPECT_NE(s(webclient_status_json()).find("\"chained\":false"), std::string::npos);
}

namespace {

str chained_host;

// Queues the next request on the same connection before it reads the answer,
// as a flow of requests (a CRM's, say) does.
void queue_then_record(const str& arg, const str& host, const str& path, int code, const str& body,
                       const http_headers& headers) {
    if (arg == "1") webclient_get(0, str("2"), str("http"), chained_host, str("/two"), queue_then_record);
    record(arg, host, path, code, body, headers);
}

}  // namespace

TEST_F(webclient_peers_test, an_answer_outlives_the_request_its_callback_queues_on_the_kept_connection) {
    ASSERT_TRUE(test_peer::python3());
    FILE* f = fopen("server.py", "w");
    fputs("import http.server, sys\n"
          "class H(http.server.BaseHTTPRequestHandler):\n"
          "    protocol_version = 'HTTP/1.1'\n"
          "    def do_GET(self):\n"
          "        body = self.path.encode()\n"
          "        self.send_response(200)\n"
          "        self.send_header('Content-Length', str(len(body)))\n"
          "        self.end_headers()\n"
          "        self.wfile.write(body)\n"
          "    def log_message(self, *args):\n"
          "        pass\n"
          "s = http.server.HTTPServer(('127.0.0.1', 0), H)\n"
          "open(sys.argv[1] + '.tmp', 'w').write(str(s.server_port))\n"
          "import os; os.rename(sys.argv[1] + '.tmp', sys.argv[1])\n"
          "s.serve_forever()\n",
          f);
    fclose(f);
    server = spawn({test_peer::python3_path, "-u", dir + "/server.py", dir + "/port.txt"}, dir + "/server.txt");
    int port = port_from(dir + "/port.txt", "");
    ASSERT_GT(port, 0) << test_loopback::file_text(dir + "/server.txt");
    chained_host = t("127.0.0.1:" + std::to_string(port));
    webclient_get(0, str("1"), str("http"), chained_host, str("/one"), queue_then_record);
    ASSERT_TRUE(serve_until([] { return results.size() >= 2; }));
    EXPECT_EQ(results, (std::vector<std::string>{"1 200 /one", "2 200 /two"}));
    chained_host = str();
}

TEST_F(webclient_peers_test, a_kept_connection_dropped_before_the_answer_sends_the_request_again) {
    ASSERT_TRUE(test_peer::python3());
    // HTTP/1.1 answers that keep the connection by what they say, while the
    // server closes it after each one.
    FILE* f = fopen("server.py", "w");
    fputs("import http.server, sys\n"
          "class H(http.server.BaseHTTPRequestHandler):\n"
          "    protocol_version = 'HTTP/1.1'\n"
          "    def do_GET(self):\n"
          "        body = self.path.encode()\n"
          "        self.send_response(200)\n"
          "        self.send_header('Content-Length', str(len(body)))\n"
          "        self.end_headers()\n"
          "        self.wfile.write(body)\n"
          "        self.close_connection = True\n"
          "    def log_message(self, *args):\n"
          "        sys.stderr.write('request\\n')\n"
          "s = http.server.HTTPServer(('127.0.0.1', 0), H)\n"
          "open(sys.argv[1] + '.tmp', 'w').write(str(s.server_port))\n"
          "import os; os.rename(sys.argv[1] + '.tmp', sys.argv[1])\n"
          "s.serve_forever()\n",
          f);
    fclose(f);
    server = spawn({test_peer::python3_path, "-u", dir + "/server.py", dir + "/port.txt"}, dir + "/server.txt");
    int port = port_from(dir + "/port.txt", "");
    ASSERT_GT(port, 0) << test_loopback::file_text(dir + "/server.txt");
    str host = t("127.0.0.1:" + std::to_string(port));
    webclient_get(0, str("1"), str("http"), host, str("/one"), record);
    webclient_get(0, str("2"), str("http"), host, str("/two"), record);
    ASSERT_TRUE(serve_until([] { return results.size() >= 2; }));
    EXPECT_EQ(results, (std::vector<std::string>{"1 200 /one", "2 200 /two"}));
    EXPECT_TRUE(test_log::logged_prefix("http:" + s(host) + " ["));
    bool redone = false;
    for (const std::string& line : test_log::texts())
        if (line.find("]: Redo the request") != std::string::npos) redone = true;
    EXPECT_TRUE(redone);
}

}  // namespace webclient_peers_test
