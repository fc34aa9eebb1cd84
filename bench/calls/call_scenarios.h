// The call benchmarks' shared set-up: sipp scenarios for a caller at the
// trunk's address, the phone registered as extension 102 that answers, and
// quilmd's tenant with that extension and trunk.
#pragma once
#include "bench/core/server_process.h"
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace call_bench {

inline const char* sdp =
    "v=0\no=user1 53655765 2353687637 IN IP4 [local_ip]\ns=-\nc=IN IP4 [local_ip]\nt=0 0\n"
    "m=audio [auto_media_port] RTP/AVP 0\na=rtpmap:0 PCMU/8000\n";

// The caller; hold_ms > 0 keeps each call up that long before the BYE.
inline std::string caller_scenario(int hold_ms) {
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

inline std::string phone_scenario() {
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

inline const char* register_scenario =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"register\">\n<send retrans=\"500\">\n"
    "<![CDATA[\n\nREGISTER sip:pbx.test SIP/2.0\nVia: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
    "From: <sip:102@pbx.test>;tag=[pid]SIPpTag00[call_number]\nTo: <sip:102@pbx.test>\nCall-ID: [call_id]\n"
    "CSeq: 1 REGISTER\nMax-Forwards: 70\nContact: <sip:102@[local_ip]:[local_port]>\nExpires: 3600\n"
    "Content-Length: 0\n\n]]>\n</send>\n<recv response=\"401\" auth=\"true\"/>\n<send retrans=\"500\">\n"
    "<![CDATA[\n\nREGISTER sip:pbx.test SIP/2.0\nVia: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
    "From: <sip:102@pbx.test>;tag=[pid]SIPpTag00[call_number]\nTo: <sip:102@pbx.test>\nCall-ID: [call_id]\n"
    "CSeq: 2 REGISTER\nMax-Forwards: 70\nContact: <sip:102@[local_ip]:[local_port]>\nExpires: 3600\n"
    "[authentication]\nContent-Length: 0\n\n]]>\n</send>\n<recv response=\"200\"/>\n</scenario>\n";

// Writes caller.xml (hold_ms 0), held.xml (hold_ms 20000), phone.xml and
// register.xml into dir.
inline void write_scenarios(const std::string& dir) {
    bench::write_text(dir + "/caller.xml", caller_scenario(0));
    bench::write_text(dir + "/held.xml", caller_scenario(20000));
    bench::write_text(dir + "/phone.xml", phone_scenario());
    bench::write_text(dir + "/register.xml", register_scenario);
}

// The phone: sipp answering every call at 127.0.0.4 on phone_port.
inline pid_t start_phone(const std::string& dir, int phone_port) {
    return bench::spawn({"sipp", "-sf", dir + "/phone.xml", "-i", "127.0.0.4", "-p", std::to_string(phone_port), "-mp",
                         std::to_string(bench::free_port_of(SOCK_DGRAM)), "-aa", "-nostdin"},
                        dir + "/phone.out");
}

// Starts quilmd on dir with the tenant and registers 102 from 127.0.0.4:
// the server's pid, its SIP port and the phone's port; -1 when the phone
// could not register (said on stderr).
inline pid_t start_quilmd_with_phone(const std::string& quilmd, const std::string& dir, int& ours_port,
                                     int& phone_port,
                                     const std::vector<std::pair<std::string, std::string>>& more_settings = {}) {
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
    std::vector<std::pair<std::string, std::string>> settings = {
        {"max_udp_invite", "0"},   {"log_event_general", "0"}, {"log_event_sip", "0"},
        {"log_event_app", "0"},    {"log_event_trunk", "0"},   {"log_event_media", "0"}};
    settings.insert(settings.end(), more_settings.begin(), more_settings.end());
    ours_port = bench::quilmd_first_start(quilmd, dir, args, settings);
    pid_t ours = bench::spawn(args, dir + "/quilmd.out");
    phone_port = bench::free_port_of(SOCK_DGRAM);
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
        return -1;
    }
    return ours;
}

}  // namespace call_bench
