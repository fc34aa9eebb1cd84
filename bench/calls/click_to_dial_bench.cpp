// Calls the server places itself: 200 direct click-to-dial requests over
// REST at 20 a second, each ringing extension 100's phone (sipp at
// 127.0.0.2), which answers, then calling 102 (sipp at 127.0.0.4), which
// answers; 100 hangs up after a second and the server ends 102's leg.
// Kamailio places no calls of its own, so the figure, the server's CPU
// milliseconds per call (the request included), compares with a budget.
#include "bench/calls/call_scenarios.h"
#include "bench/core/bench_ratio.h"
#include "bench/core/server_process.h"
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const int calls = bench::sized(200, 5);
constexpr int per_second = 20;

// The requester's phone: answers, keeps the call a second, hangs up.
std::string requester_scenario() {
    std::string s =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"requester\">\n"
        "<recv request=\"INVITE\" rrs=\"true\"><action><ereg regexp=\".*\" search_in=\"hdr\" header=\"From:\" "
        "assign_to=\"caller\"/></action></recv>\n"
        "<send>\n<![CDATA[\n\nSIP/2.0 180 Ringing\n[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]SIPpTag01[call_number]\n"
        "[last_Call-ID:]\n[last_CSeq:]\nContact: <sip:100@[local_ip]:[local_port]>\nContent-Length: 0\n\n]]>\n</send>\n"
        "<label id=\"answer\"/>\n<send retrans=\"500\">\n<![CDATA[\n\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n"
        "[last_To:];tag=[pid]SIPpTag01[call_number]\n[last_Call-ID:]\n[last_CSeq:]\n"
        "Contact: <sip:100@[local_ip]:[local_port]>\nContent-Type: application/sdp\nContent-Length: [len]\n\n";
    s += call_bench::sdp;
    s += "\n]]>\n</send>\n<recv request=\"INVITE\" optional=\"true\" next=\"answer\"/>\n<recv request=\"ACK\"/>\n"
         "<pause milliseconds=\"1000\"/>\n"
         "<send retrans=\"500\">\n<![CDATA[\n\nBYE [next_url] SIP/2.0\nVia: SIP/2.0/[transport] [local_ip]:[local_port];"
         "branch=[branch]\nFrom: <sip:100@[local_ip]>;tag=[pid]SIPpTag01[call_number]\nTo:[$caller]\n[routes]\n"
         "Call-ID: [call_id]\nCSeq: 1 BYE\nMax-Forwards: 70\nContent-Length: 0\n\n]]>\n</send>\n"
         "<recv response=\"200\"/>\n</scenario>\n";
    return s;
}

// One REST request of the administrator; true on a 200 whose body is true.
bool click_to_dial(int http_port) {
    int s = bench::connect_to(http_port);
    if (s < 0) return false;
    std::string body = "{\"remote-dial\":\"102\"}";
    std::string request = "POST /rest/user/100@pbx.test/calls HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                          "Authorization: Basic b3BzOk9wcy1iZW5jaC05eA==\r\nContent-Type: application/json\r\n"
                          "Content-Length: " +
                          std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    bool sent = send(s, request.data(), request.size(), 0) == ssize_t(request.size());
    std::string reply;
    char buffer[4096];
    for (ssize_t n; sent && (n = recv(s, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, size_t(n));
    close(s);
    static bool told = false;
    bool ok = reply.rfind("HTTP/1.1 200", 0) == 0 && reply.size() >= 4 && reply.compare(reply.size() - 4, 4, "true") == 0;
    if (!ok && !told) {
        fprintf(stderr, "click_to_dial: the request was answered %s\n", reply.substr(0, 300).c_str());
        told = true;
    }
    return ok;
}

}  // namespace

int main(int, char** argv) {
    std::string self = argv[0];
    std::string bin = self.substr(0, self.rfind('/') + 1);
    char tmpl[] = "/tmp/quilm_c2d_bench_XXXXXX";
    std::string dir = mkdtemp(tmpl);
    call_bench::write_scenarios(dir);
    bench::write_text(dir + "/requester.xml", requester_scenario());
    // A system administrator whose Basic credentials the REST interface takes.
    mkdir((dir + "/admins").c_str(), 0755);
    bench::write_text(dir + "/admins/1.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<row><name>ops</name>"
                                             "<password>Ops-bench-9x</password><api>true</api></row>");

    int ours_port = 0, phone_port = 0, http_port = 0;
    pid_t phone = 0;
    pid_t ours = call_bench::start_quilmd_with_phone(bin + "quilmd", dir, ours_port, phone_port, phone, {}, &http_port);
    if (ours < 0) return 1;
    pid_t requester = 0;
    int requester_port = bench::start_holding(
        SOCK_DGRAM, "sipp as the requester's phone (Debian package sip-tester)", requester,
        [&](int port) {
            return bench::spawn({"sipp", "-sf", dir + "/requester.xml", "-i", "127.0.0.2", "-p", std::to_string(port),
                                 "-aa", "-nostdin"},
                                dir + "/requester.out");
        },
        "127.0.0.2");
    bool ready = call_bench::register_phone(dir, ours_port, requester_port, "100", "127.0.0.2");
    // The first call alone, before the measurement.
    ready = ready && click_to_dial(http_port);
    sleep(bench::sized(3, 1));
    long long before = bench::cpu_ns(ours);
    int refused = 0;
    for (int i = 0; ready && i < calls; i++) {
        if (!click_to_dial(http_port)) refused++;
        usleep(1000000 / per_second);
    }
    // Every call is over about a second after it was answered.
    for (int i = 0; ready && i < 100 && call_bench::phone_completed_calls(dir) < calls + 1; i++) usleep(100000);
    long long after = bench::cpu_ns(ours);
    long completed = call_bench::phone_completed_calls(dir);
    bench::stop(requester);
    bench::stop(phone);
    bench::stop(ours);
    if (!ready || refused > 0 || completed < calls * 95 / 100) {
        fprintf(stderr, "click_to_dial: %d requests refused, %ld of %d calls completed at 102\n", refused, completed,
                calls + 1);
        return 1;
    }
    bench::print_budget("click_to_dial", double(after - before) / 1e6 / calls, 3, "cpu-ms");
    bench::remove_folder(dir);
    return 0;
}
