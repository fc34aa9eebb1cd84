// The call benchmarks' shared set-up: sipp scenarios for extension 100 calling
// with digest credentials, the phone registered as extension 102 that answers,
// quilmd's tenant with both extensions, and Kamailio as the registrar and
// proxy doing the same.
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

// One INVITE of extension 100's call to 102, with the credentials when given.
inline std::string caller_invite(int cseq, const char* credentials) {
    return "<send retrans=\"500\">\n<![CDATA[\n\nINVITE sip:102@pbx.test SIP/2.0\n"
           "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
           "From: <sip:100@pbx.test>;tag=[pid]SIPpTag00[call_number]\n"
           "To: <sip:102@pbx.test>\nCall-ID: [call_id]\nCSeq: " + std::to_string(cseq) + " INVITE\nMax-Forwards: 70\n"
           "Contact: <sip:100@[local_ip]:[local_port]>\n" + credentials + "Content-Type: application/sdp\n"
           "Content-Length: [len]\n\n" + sdp + "\n]]>\n</send>\n";
}

// The caller, extension 100 (credentials from sipp's -au and -ap): challenged,
// sent again with credentials, rung, answered, ACKed, hung up; hold_ms > 0
// keeps each call up that long before the BYE.
inline std::string caller_scenario(int hold_ms) {
    std::string s = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"caller\">\n";
    s += caller_invite(1, "");
    s += "<recv response=\"100\" optional=\"true\"/>\n"
         "<recv response=\"407\" optional=\"true\" auth=\"true\" next=\"challenged\"/>\n"
         "<recv response=\"401\" auth=\"true\"/>\n<label id=\"challenged\"/>\n"
         "<send>\n<![CDATA[\n\nACK sip:102@pbx.test SIP/2.0\n[last_Via:]\n[last_From:]\n[last_To:]\n"
         "Call-ID: [call_id]\nCSeq: 1 ACK\nMax-Forwards: 70\nContent-Length: 0\n\n]]>\n</send>\n";
    s += caller_invite(2, "[authentication]\n");
    s += "<label id=\"1\"/>\n<recv response=\"100\" optional=\"true\" next=\"1\"/>\n"
         "<recv response=\"180\" optional=\"true\" next=\"1\"/>\n<recv response=\"183\" optional=\"true\" next=\"1\"/>\n"
         "<recv response=\"200\" rrs=\"true\"/>\n"
         "<send>\n<![CDATA[\n\nACK [next_url] SIP/2.0\nVia: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
         "[last_From:]\n[last_To:]\n[routes]\nCall-ID: [call_id]\nCSeq: 2 ACK\nMax-Forwards: 70\nContent-Length: 0\n\n]]>\n"
         "</send>\n";
    if (hold_ms > 0) s += "<pause milliseconds=\"" + std::to_string(hold_ms) + "\"/>\n";
    s += "<send retrans=\"500\">\n<![CDATA[\n\nBYE [next_url] SIP/2.0\n"
         "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n[last_From:]\n[last_To:]\n[routes]\n"
         "Call-ID: [call_id]\nCSeq: 3 BYE\nMax-Forwards: 70\nContent-Length: 0\n\n]]>\n</send>\n"
         "<recv response=\"200\"/>\n</scenario>\n";
    return s;
}

// The caller's sipp options: extension 100 from 127.0.0.2 with its credentials.
inline std::string caller_options() { return " -i 127.0.0.2 -au 100 -ap pw100secret"; }

// The phone, 102: rings and answers every call. Its 200 keeps a proxy's
// Record-Route, so that the ACK and the BYE pass a proxy as they pass a
// back-to-back agent. An INVITE repeated after the 200 (a loaded server
// repeats it until it has read the answer) gets the 200 again: sipp would
// take it for an unexpected request and fail the call.
inline std::string phone_scenario() {
    std::string s =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"phone\">\n<recv request=\"INVITE\"/>\n"
        "<send>\n<![CDATA[\n\nSIP/2.0 180 Ringing\n[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]SIPpTag01[call_number]\n"
        "[last_Call-ID:]\n[last_CSeq:]\nContact: <sip:102@[local_ip]:[local_port]>\nContent-Length: 0\n\n]]>\n</send>\n"
        "<label id=\"answer\"/>\n<send retrans=\"500\">\n<![CDATA[\n\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n"
        "[last_To:];tag=[pid]SIPpTag01[call_number]\n[last_Call-ID:]\n[last_CSeq:]\n[last_Record-Route:]\n"
        "Contact: <sip:102@[local_ip]:[local_port]>\nContent-Type: application/sdp\nContent-Length: [len]\n\n";
    s += sdp;
    s += "\n]]>\n</send>\n<recv request=\"INVITE\" optional=\"true\" next=\"answer\"/>\n<recv request=\"ACK\"/>\n"
         "<recv request=\"BYE\"/>\n"
         "<send>\n<![CDATA[\n\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:]\n[last_Call-ID:]\n[last_CSeq:]\n"
         "Content-Length: 0\n\n]]>\n</send>\n</scenario>\n";
    return s;
}

// The extension's REGISTER for an hour, its digest challenge and the REGISTER
// with credentials (from sipp's -au and -ap), and the 200.
inline std::string register_scenario(const std::string& user) {
    std::string s = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"register\">\n";
    for (int cseq : {1, 2}) {
        s += "<send retrans=\"500\">\n<![CDATA[\n\nREGISTER sip:pbx.test SIP/2.0\n"
             "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
             "From: <sip:" + user + "@pbx.test>;tag=[pid]SIPpTag00[call_number]\nTo: <sip:" + user + "@pbx.test>\n"
             "Call-ID: [call_id]\nCSeq: " + std::to_string(cseq) + " REGISTER\nMax-Forwards: 70\n"
             "Contact: <sip:" + user + "@[local_ip]:[local_port]>\nExpires: 3600\n" +
             (cseq == 2 ? "[authentication]\n" : "") + "Content-Length: 0\n\n]]>\n</send>\n";
        s += cseq == 1 ? "<recv response=\"401\" auth=\"true\"/>\n" : "<recv response=\"200\"/>\n";
    }
    return s + "</scenario>\n";
}

// An INVITE from the carrier to a number of the trunk's that maps to
// nothing, its 404 and the ACK.
inline const char* refuse_scenario() {
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"refuse\">\n<send>\n<![CDATA[\n\n"
           "INVITE sip:[call_number]555@pbx.test SIP/2.0\n"
           "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
           "From: <sip:+4930123456@carrier.example>;tag=[pid]SIPpTag00[call_number]\n"
           "To: <sip:[call_number]555@pbx.test>\nCall-ID: [call_id]\nCSeq: 1 INVITE\nMax-Forwards: 70\n"
           "Contact: <sip:+4930123456@[local_ip]:[local_port]>\nContent-Type: application/sdp\nContent-Length: [len]\n\n"
           "v=0\no=user1 53655765 2353687637 IN IP4 [local_ip]\ns=-\nc=IN IP4 [local_ip]\nt=0 0\n"
           "m=audio [auto_media_port] RTP/AVP 0\na=rtpmap:0 PCMU/8000\n\n]]>\n</send>\n"
           "<recv response=\"100\" optional=\"true\"/>\n<recv response=\"404\"/>\n"
           "<send>\n<![CDATA[\n\nACK sip:[call_number]555@pbx.test SIP/2.0\n[last_Via:]\n[last_From:]\n[last_To:]\n"
           "Call-ID: [call_id]\nCSeq: 1 ACK\nMax-Forwards: 70\nContent-Length: 0\n\n]]>\n</send>\n</scenario>\n";
}

// Writes caller.xml (hold_ms 0), held.xml (hold_ms 20000, 3000 in make
// bench's quick mode), phone.xml and register.xml (for 102) into dir.
inline void write_scenarios(const std::string& dir) {
    bench::write_text(dir + "/caller.xml", caller_scenario(0));
    bench::write_text(dir + "/held.xml", caller_scenario(bench::sized(20000, 3000)));
    bench::write_text(dir + "/phone.xml", phone_scenario());
    bench::write_text(dir + "/register.xml", register_scenario("102"));
}

// Kamailio as the registrar and stateful proxy of the tenant's extensions:
// one worker, contacts in memory, REGISTER and INVITE checked by digest with
// the password "pw" + user + "secret" (the extensions' own), the called
// extension looked up in its contacts (every one rung at once) and the call
// record-routed. rtpengine on ng_port anchors the media when ng_port is set;
// the dialog module remembers each call when dialogs is set.
inline std::string kamailio_registrar_proxy(int port, int ng_port, bool dialogs) {
    bool media = ng_port > 0;
    std::string cfg = "#!KAMAILIO\ndebug=0\nlog_stderror=yes\nchildren=1\nauto_aliases=no\n"
                      "listen=udp:127.0.0.1:" + std::to_string(port) + "\n"
                      "mpath=\"/usr/lib/x86_64-linux-gnu/kamailio/modules/\"\n";
    for (const char* m : {"sl", "tm", "rr", "siputils", "pv", "usrloc", "registrar", "auth", "textops"})
        cfg += "loadmodule \"" + std::string(m) + ".so\"\n";
    if (media) cfg += "loadmodule \"rtpengine.so\"\n";
    if (dialogs) cfg += "loadmodule \"dialog.so\"\n";
    cfg += "modparam(\"usrloc\", \"db_mode\", 0)\n";
    if (media) cfg += "modparam(\"rtpengine\", \"rtpengine_sock\", \"udp:127.0.0.1:" + std::to_string(ng_port) + "\")\n";
    cfg += "request_route {\n"
           "  $var(pw) = \"pw\" + $fU + \"secret\";\n"
           "  if (method == \"REGISTER\") {\n"
           "    if (!pv_www_authenticate(\"pbx.test\", \"$var(pw)\", \"0\")) {\n"
           "      www_challenge(\"pbx.test\", \"0\");\n      exit;\n    }\n"
           "    save(\"location\");\n    exit;\n  }\n"
           "  if (has_totag()) {\n"
           "    if (loose_route()) {\n";
    if (media) cfg += "      if (method == \"BYE\") rtpengine_delete();\n";
    cfg += "      t_relay();\n      exit;\n    }\n"
           "    if (method == \"ACK\" && t_check_trans()) t_relay();\n    exit;\n  }\n"
           "  if (method == \"CANCEL\") {\n    if (t_check_trans()) t_relay();\n    exit;\n  }\n"
           "  if (method != \"INVITE\") {\n    sl_send_reply(\"405\", \"Method Not Allowed\");\n    exit;\n  }\n"
           "  if (!pv_proxy_authenticate(\"pbx.test\", \"$var(pw)\", \"0\")) {\n"
           "    proxy_challenge(\"pbx.test\", \"0\");\n    exit;\n  }\n"
           "  consume_credentials();\n"
           "  if (!lookup(\"location\")) {\n    sl_send_reply(\"480\", \"Temporarily Unavailable\");\n    exit;\n  }\n";
    if (dialogs) cfg += "  dlg_manage();\n";
    cfg += "  record_route();\n";
    if (media)
        cfg += "  rtpengine_offer(\"replace-origin replace-session-connection\");\n  t_on_reply(\"answer\");\n";
    cfg += "  t_relay();\n}\n";
    if (media)
        cfg += "onreply_route[answer] {\n"
               "  if (has_body(\"application/sdp\")) rtpengine_answer(\"replace-origin replace-session-connection\");\n"
               "}\n";
    return cfg;
}

// The phone: sipp answering every call at 127.0.0.4 on a port of its own,
// phone_port (another while it finds the one tried taken). Its counts go to
// phone_stat.csv each second, started afresh.
inline pid_t start_phone(const std::string& dir, int& phone_port) {
    unlink((dir + "/phone_stat.csv").c_str());
    pid_t phone = 0;
    phone_port = bench::start_holding(
        SOCK_DGRAM, "sipp as the phone (Debian package sip-tester)", phone,
        [&](int port) {
            return bench::spawn({"sipp", "-sf", dir + "/phone.xml", "-i", "127.0.0.4", "-p", std::to_string(port), "-aa",
                                 "-nostdin", "-trace_stat", "-stf", dir + "/phone_stat.csv", "-fd", "1"},
                                dir + "/phone.out");
        },
        "127.0.0.4");
    return phone;
}

// The calls the phone has seen whole since it started (its INVITE to the 200
// of its BYE), from its latest counts; -1 when it wrote none.
inline long phone_completed_calls(const std::string& dir) {
    auto fields = [](const std::string& line) {
        std::vector<std::string> out;
        for (size_t at = 0;;) {
            size_t end = line.find(';', at);
            out.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
            if (end == std::string::npos) return out;
            at = end + 1;
        }
    };
    std::string text = bench::read_text(dir + "/phone_stat.csv");
    size_t header_end = text.find('\n');
    size_t last = text.find_last_not_of('\n');
    if (header_end == std::string::npos || last == std::string::npos || last <= header_end) return -1;
    size_t line_start = text.rfind('\n', last) + 1;
    std::vector<std::string> names = fields(text.substr(0, header_end));
    std::vector<std::string> values = fields(text.substr(line_start, last + 1 - line_start));
    for (size_t i = 0; i < names.size() && i < values.size(); i++)
        if (names[i] == "SuccessfulCall(C)") return strtol(values[i].c_str(), nullptr, 10);
    return -1;
}

// A server's figure counts the calls its caller saw succeed (the screen in
// caller.out); the phone must have seen nearly all of them whole too, or the
// server let the calls' ACKs or BYEs go astray and the caller took some other
// answer for the BYE's. False (said on stderr) when it did not.
inline bool phone_saw_calls(const std::string& dir, const char* server) {
    sleep(2);   // the phone writes its counts each second
    long counted = bench::sipp_successful_calls(bench::read_text(dir + "/caller.out"));
    long seen = phone_completed_calls(dir);
    if (seen >= counted * 9 / 10) return true;
    fprintf(stderr, "through %s the phone saw %ld whole calls of the %ld counted\n", server, seen, counted);
    return false;
}

// Registers the phone, 102 at 127.0.0.4 (another user at another address
// when given) on phone_port (the running phone's), with the server on
// server_port; false (said on stderr) when it could not. The REGISTER names
// the phone's port as its contact and goes from a port of sipp's own.
inline bool register_phone(const std::string& dir, int server_port, int phone_port, const std::string& user = "102",
                           const std::string& ip = "127.0.0.4") {
    std::string scenario = register_scenario(user);
    for (size_t at; (at = scenario.find("@[local_ip]:[local_port]>")) != std::string::npos;)
        scenario.replace(at, 25, "@[local_ip]:" + std::to_string(phone_port) + ">");
    std::string name = dir + "/register_" + user;
    bench::write_text(name + ".xml", scenario);
    for (int i = 0; i < 50; i++) {
        std::string command = "cd " + dir + " && sipp -sf " + name + ".xml -au " + user + " -ap pw" + user +
                              "secret -m 1 -i " + ip + " -timeout 10 -timeout_error 127.0.0.1:" +
                              std::to_string(server_port) + " >" + name + ".out 2>&1";
        if (system(command.c_str()) == 0) return true;
        usleep(200000);
    }
    fprintf(stderr, "%s did not register: %s\n", user.c_str(), bench::read_text(name + ".out").c_str());
    return false;
}

// Starts quilmd on dir with the tenant, starts the phone and registers it
// as 102 at 127.0.0.4: the server's pid, its SIP port, the phone's port and
// pid and (when asked) the server's HTTP port; -1 when the phone could not
// register (said on stderr). A wrapper (valgrind and its options) runs the
// real start, not the first one that writes the settings.
inline pid_t start_quilmd_with_phone(const std::string& quilmd, const std::string& dir, int& ours_port,
                                     int& phone_port, pid_t& phone,
                                     const std::vector<std::pair<std::string, std::string>>& more_settings = {},
                                     int* http_port = nullptr, const std::vector<std::string>& wrapper = {}) {
    // quilmd: tenant pbx.test with extensions 100 and 102, the loopback
    // white-listed against blocking; no category logs a line per call (the
    // call context's line is the web server category's), as the peers log
    // none.
    for (const char* d : {"/accesslist", "/domains", "/domain_alias", "/users", "/user_alias", "/extensions"})
        mkdir((dir + d).c_str(), 0755);
    auto row = [&](const std::string& path, const std::string& cells) {
        bench::write_text(dir + "/" + path, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<row>" + cells + "</row>");
    };
    row("accesslist/1.xml", "<adr>127.0.0.0</adr><mask>8</mask><type>true</type>");
    row("domains/1.xml", "<name>pbx.test</name>");
    row("domain_alias/1.xml", "<domain>1</domain><name>pbx.test</name>");
    for (int i : {1, 2}) {
        std::string id = std::to_string(i), name = i == 1 ? "102" : "100";
        row("users/" + id + ".xml",
            "<alias>" + id + "</alias><domain>1</domain><id>" + id + "</id><type>extensions</type>");
        row("user_alias/" + id + ".xml",
            "<domain>1</domain><name>" + name + "</name><type>acc</type><user>" + id + "</user>");
        row("extensions/" + id + ".xml", "<password>pw" + name + "secret</password>");
    }
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> settings = {
        {"max_udp_invite", "0"},   {"log_event_general", "0"}, {"log_event_sip", "0"},
        {"log_event_app", "0"},    {"log_event_trunk", "0"},   {"log_event_media", "0"},
        {"log_event_webserver", "0"}};
    settings.insert(settings.end(), more_settings.begin(), more_settings.end());
    ours_port = bench::quilmd_first_start(quilmd, dir, args, settings);
    // Kamailio listens on 127.0.0.1 alone: quilmd too takes IPv4 only, as in
    // the extension-call benchmark, so that it opens no IPv6 media sockets
    // beside each leg's IPv4 pair, work the peer does not do.
    args.insert(args.end(), {"--ipv6", "false"});
    args.insert(args.begin(), wrapper.begin(), wrapper.end());
    pid_t ours = bench::quilmd_spawn(args, dir, dir + "/quilmd.out", ours_port);
    for (size_t i = 0; http_port && i + 1 < args.size(); i++)
        if (args[i] == "--http-port") *http_port = atoi(args[i + 1].c_str());
    phone = start_phone(dir, phone_port);
    if (!register_phone(dir, ours_port, phone_port)) {
        bench::stop(phone);
        return -1;
    }
    return ours;
}

}  // namespace call_bench
