// Whole calls through the server: a sipp caller at the trunk's address calls
// a sipp phone registered as extension 102, and each call runs INVITE, 100,
// 180, 200, ACK, BYE, 200 (quilmd as a back-to-back agent: two legs per call,
// signalling only). The peer is Kamailio (one worker, tm, record-route) as a
// stateful proxy between the same two sipp scenarios. The figure is calls per
// CPU-second of the server process. Also printed: quilmd's resident growth per
// call while 2,000 calls are held up.
#include "bench/core/bench_ratio.h"
#include "bench/core/server_process.h"
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int calls = 2000;
constexpr int rate = 200;   // calls per second
constexpr int held_calls = 2000;

const char* sdp =
    "v=0\no=user1 53655765 2353687637 IN IP4 [local_ip]\ns=-\nc=IN IP4 [local_ip]\nt=0 0\n"
    "m=audio [auto_media_port] RTP/AVP 0\na=rtpmap:0 PCMU/8000\n";

// The caller; hold_ms > 0 keeps each call up that long before the BYE.
std::string caller_scenario(int hold_ms) {
    std::string s =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"caller\">\n<send retrans=\"500\">\n"
        "<![CDATA[\n\nINVITE sip:102@pbx.test SIP/2.0\n"
        "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
        "From: <sip:+4930123456@carrier.example>;tag=[pid]SIPpTag00[call_number]\n"
        "To: <sip:102@pbx.test>\nCall-ID: [call_id]\nCSeq: 1 INVITE\nMax-Forwards: 70\n"
        "Contact: <sip:+4930123456@[local_ip]:[local_port]>\nContent-Type: application/sdp\n"
        "Content-Length: [len]\n\n";
    s += sdp;
    s += "\n]]>\n</send>\n<label id=\"1\"/>\n<recv response=\"100\" optional=\"true\" next=\"1\"/>\n"
         "<recv response=\"180\" optional=\"true\" next=\"1\"/>\n<recv response=\"183\" optional=\"true\" next=\"1\"/>\n"
         "<recv response=\"200\" rrs=\"true\"/>\n"
         "<send>\n<![CDATA[\n\nACK [next_url] SIP/2.0\nVia: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
         "[last_From:]\n[last_To:]\n[routes]\nCall-ID: [call_id]\nCSeq: 1 ACK\nMax-Forwards: 70\nContent-Length: 0\n\n]]>\n"
         "</send>\n";
    if (hold_ms > 0) s += "<pause milliseconds=\"" + std::to_string(hold_ms) + "\"/>\n";
    s += "<send retrans=\"500\">\n<![CDATA[\n\nBYE [next_url] SIP/2.0\n"
         "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n[last_From:]\n[last_To:]\n[routes]\n"
         "Call-ID: [call_id]\nCSeq: 2 BYE\nMax-Forwards: 70\nContent-Length: 0\n\n]]>\n</send>\n"
         "<recv response=\"200\"/>\n</scenario>\n";
    return s;
}

std::string phone_scenario() {
    std::string s =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"phone\">\n<recv request=\"INVITE\"/>\n"
        "<send>\n<![CDATA[\n\nSIP/2.0 180 Ringing\n[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]SIPpTag01[call_number]\n"
        "[last_Call-ID:]\n[last_CSeq:]\nContact: <sip:102@[local_ip]:[local_port]>\nContent-Length: 0\n\n]]>\n</send>\n"
        "<send retrans=\"500\">\n<![CDATA[\n\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n"
        "[last_To:];tag=[pid]SIPpTag01[call_number]\n[last_Call-ID:]\n[last_CSeq:]\n"
        "Contact: <sip:102@[local_ip]:[local_port]>\nContent-Type: application/sdp\nContent-Length: [len]\n\n";
    s += sdp;
    s += "\n]]>\n</send>\n<recv request=\"ACK\"/>\n<recv request=\"BYE\"/>\n"
         "<send>\n<![CDATA[\n\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:]\n[last_Call-ID:]\n[last_CSeq:]\n"
         "Content-Length: 0\n\n]]>\n</send>\n</scenario>\n";
    return s;
}

const char* register_scenario =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"register\">\n<send retrans=\"500\">\n"
    "<![CDATA[\n\nREGISTER sip:pbx.test SIP/2.0\nVia: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
    "From: <sip:102@pbx.test>;tag=[pid]SIPpTag00[call_number]\nTo: <sip:102@pbx.test>\nCall-ID: [call_id]\n"
    "CSeq: 1 REGISTER\nMax-Forwards: 70\nContact: <sip:102@[local_ip]:[local_port]>\nExpires: 3600\n"
    "Content-Length: 0\n\n]]>\n</send>\n<recv response=\"401\" auth=\"true\"/>\n<send retrans=\"500\">\n"
    "<![CDATA[\n\nREGISTER sip:pbx.test SIP/2.0\nVia: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
    "From: <sip:102@pbx.test>;tag=[pid]SIPpTag00[call_number]\nTo: <sip:102@pbx.test>\nCall-ID: [call_id]\n"
    "CSeq: 2 REGISTER\nMax-Forwards: 70\nContact: <sip:102@[local_ip]:[local_port]>\nExpires: 3600\n"
    "[authentication]\nContent-Length: 0\n\n]]>\n</send>\n<recv response=\"200\"/>\n</scenario>\n";

// The caller's run of count calls at the rate; its screen in caller.out.
bool run_caller(const std::string& dir, const std::string& scenario, int port, int count, int call_rate) {
    std::string command = "cd " + dir + " && sipp -sf " + dir + "/" + scenario + " -m " + std::to_string(count) +
                          " -r " + std::to_string(call_rate) + " -l " + std::to_string(held_calls + 100) +
                          " -i 127.0.0.3 -p " + std::to_string(bench::free_port_of(SOCK_DGRAM)) + " -mp " +
                          std::to_string(bench::free_port_of(SOCK_DGRAM)) +
                          " -timeout 120 -timeout_error -recv_timeout 10000 127.0.0.1:" + std::to_string(port) + " >" +
                          dir + "/caller.out 2>&1";
    return system(command.c_str()) == 0;
}

pid_t start_phone(const std::string& dir, int phone_port) {
    return bench::spawn({"sipp", "-sf", dir + "/phone.xml", "-i", "127.0.0.4", "-p", std::to_string(phone_port), "-mp",
                         std::to_string(bench::free_port_of(SOCK_DGRAM)), "-aa", "-nostdin"},
                        dir + "/phone.out");
}

double measure(const std::string& dir, pid_t server, int port) {
    // The warm-up call goes alone; the measured run at the rate.
    auto run = [&](int count) { return run_caller(dir, "caller.xml", port, count, count == 1 ? 1 : rate); };
    return bench::sipp_calls_per_cpu_second(server, calls, dir + "/caller.out", run,
                                            "no call through port " + std::to_string(port),
                                            "sipp through port " + std::to_string(port), "calls");
}

// quilmd's resident growth per call while held_calls calls are up at once.
double bytes_per_held_call(const std::string& dir, pid_t server, int port) {
    long before = bench::rss_bytes(server);
    pid_t caller = bench::spawn({"/bin/sh", "-c",
                                 "cd " + dir + " && sipp -sf " + dir + "/held.xml -m " + std::to_string(held_calls) +
                                     " -r 500 -l " + std::to_string(held_calls + 100) + " -i 127.0.0.3 -p " +
                                     std::to_string(bench::free_port_of(SOCK_DGRAM)) + " -mp " +
                                     std::to_string(bench::free_port_of(SOCK_DGRAM)) +
                                     " -timeout 120 -recv_timeout 30000 127.0.0.1:" + std::to_string(port)},
                                dir + "/held.out");
    // At 500 calls per second all are up after 4 s; they hold for 20 s.
    sleep(12);
    long during = bench::rss_bytes(server);
    int status = 0;
    waitpid(caller, &status, 0);
    return double(during - before) / held_calls;
}

}  // namespace

int main(int, char** argv) {
    if (!bench::sipp_and_kamailio_present()) return 1;
    std::string self = argv[0];
    std::string bin = self.substr(0, self.rfind('/') + 1);
    char tmpl[] = "/tmp/quilm_bench_XXXXXX";
    std::string dir = mkdtemp(tmpl);
    bench::write_text(dir + "/caller.xml", caller_scenario(0));
    bench::write_text(dir + "/held.xml", caller_scenario(20000));
    bench::write_text(dir + "/phone.xml", phone_scenario());
    bench::write_text(dir + "/register.xml", register_scenario);

    // quilmd: tenant pbx.test with extension 102, the trunk at 127.0.0.3 (its
    // calls need no challenge, as none pass Kamailio), the loopback
    // white-listed against blocking.
    for (const char* d : {"/accesslist", "/domains", "/domain_alias", "/trunks", "/users", "/user_alias", "/extensions"})
        mkdir((dir + d).c_str(), 0755);
    auto row = [&](const std::string& path, const std::string& cells) {
        bench::write_text(dir + "/" + path, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<row>" + cells + "</row>");
    };
    row("accesslist/1.xml", "<adr>127.0.0.0</adr><mask>8</mask><type>true</type>");
    row("domains/1.xml", "<name>pbx.test</name>");
    row("domain_alias/1.xml", "<domain>1</domain><name>pbx.test</name>");
    row("users/1.xml", "<alias>1</alias><domain>1</domain><id>1</id><type>extensions</type>");
    row("user_alias/1.xml", "<domain>1</domain><name>102</name><type>acc</type><user>1</user>");
    row("extensions/1.xml", "<password>pw102secret</password>");
    row("trunks/1.xml", "<domain>1</domain><name>Carrier</name><aadr>127.0.0.3</aadr>");
    std::vector<std::string> args;
    int ours_port = bench::quilmd_first_start(bin + "quilmd", dir, args,
                                              {{"max_udp_invite", "0"}, {"log_event_general", "0"},
                                               {"log_event_sip", "0"}, {"log_event_app", "0"},
                                               {"log_event_trunk", "0"}, {"log_event_media", "0"}});
    pid_t ours = bench::spawn(args, dir + "/quilmd.out");
    int phone_port = bench::free_port_of(SOCK_DGRAM);
    bool registered = false;
    for (int i = 0; i < 50 && !registered; i++) {
        std::string command = "cd " + dir + " && sipp -sf " + dir + "/register.xml -au 102 -ap pw102secret -m 1 " +
                              "-i 127.0.0.4 -p " + std::to_string(phone_port) +
                              " -timeout 10 -timeout_error 127.0.0.1:" + std::to_string(ours_port) + " >" + dir +
                              "/register.out 2>&1";
        registered = system(command.c_str()) == 0;
        if (!registered) usleep(200000);
    }
    if (!registered) {
        fprintf(stderr, "the phone did not register: %s\n", bench::read_text(dir + "/register.out").c_str());
        return 1;
    }
    pid_t phone = start_phone(dir, phone_port);
    double ours_rate = measure(dir, ours, ours_port);
    double held = bytes_per_held_call(dir, ours, ours_port);
    bench::stop(phone);
    bench::stop(ours);
    printf("call_setup_teardown: %.0f bytes resident per held call (%d calls up)\n", held, held_calls);

    // Kamailio: a stateful, record-routing proxy to the same phone.
    int peer_port = bench::free_port_of(SOCK_DGRAM);
    phone_port = bench::free_port_of(SOCK_DGRAM);
    mkdir((dir + "/kamailio").c_str(), 0755);
    bench::write_text(dir + "/kamailio/kamailio.cfg",
                      "#!KAMAILIO\ndebug=0\nlog_stderror=yes\nchildren=1\nauto_aliases=no\n"
                      "listen=udp:127.0.0.1:" + std::to_string(peer_port) + "\n"
                      "mpath=\"/usr/lib/x86_64-linux-gnu/kamailio/modules/\"\nloadmodule \"sl.so\"\n"
                      "loadmodule \"tm.so\"\nloadmodule \"rr.so\"\nloadmodule \"siputils.so\"\nloadmodule \"pv.so\"\n"
                      "request_route {\n"
                      "  if (has_totag()) {\n"
                      "    if (loose_route()) {\n      t_relay();\n      exit;\n    }\n"
                      "    if (method == \"ACK\" && t_check_trans()) t_relay();\n    exit;\n  }\n"
                      "  if (method == \"CANCEL\") {\n    if (t_check_trans()) t_relay();\n    exit;\n  }\n"
                      "  record_route();\n"
                      "  $du = \"sip:127.0.0.4:" + std::to_string(phone_port) + "\";\n"
                      "  t_relay();\n}\n");
    pid_t peer = bench::spawn({"kamailio", "-f", dir + "/kamailio/kamailio.cfg", "-DD", "-E", "-Y", dir + "/kamailio",
                               "-m", "64", "-M", "8"},
                              dir + "/kamailio.out");
    phone = start_phone(dir, phone_port);
    double peer_rate = measure(dir, peer, peer_port);
    bench::stop(phone);
    bench::stop(peer);

    bench::print_ratio("call_setup_teardown", ours_rate, "kamailio-5.6.3", peer_rate, "calls/cpu-s", 1.0);
    std::string remove = "rm -rf " + dir;
    return system(remove.c_str()) == 0 ? 0 : 1;
}
