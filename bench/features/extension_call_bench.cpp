// Calls to an extension with two devices: sipp calls as 100 from 127.0.0.2
// (digest challenge first), 101 is registered twice from 127.0.0.3; both
// devices ring, the first answers after a short ring, the second is
// cancelled, the caller hangs up. Without media the peer is Kamailio (one
// worker, tm, record-route, usrloc forking to both contacts, the same digest
// checks); with media (sipp rtp_stream both ways through the server) the peer
// is Kamailio with rtpengine (userspace forwarding) anchoring the media, the
// CPU of both added. The figure is calls per CPU-second. Then the memory of
// calls held up at once: resident growth per call of quilmd against that of
// Kamailio (with its dialog module, as a held call is remembered by both) and
// rtpengine, and quilmd's resident size after the calls have ended.
#include "bench/core/bench_ratio.h"
#include "bench/core/server_process.h"
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int signalling_calls = 2000;
constexpr int signalling_rate = 100;   // calls per second
constexpr int media_calls = 450;
constexpr int media_rate = 30;
constexpr int media_seconds = 4;       // of RTP each way per call
// Held at once. A server keeps four sockets per held call (RTP and RTCP of
// two legs), so a file limit of 20,000 allows about 4,750, not 10,000; and
// with some 3,700 calls up quilmd's cost per new call (scans over every call)
// makes it miss ACKs on a loaded machine. 2,000 both servers hold reliably.
constexpr int wanted_held_calls = 2000;
constexpr int held_rate = 50;     // a new call costs quilmd more with every call up
constexpr int ring_ms = 20;            // before the first device answers
// The phones' own RTP ports sit below every server's relay range.
constexpr int caller_rtp_base = 20000;
constexpr int device_rtp_base = 30000;

enum class media_mode { none, rtp };

// Every program started, so that a failed run leaves none behind.
std::vector<pid_t>& started() {
    static std::vector<pid_t> list;
    return list;
}

pid_t launch(const std::vector<std::string>& args, const std::string& output) {
    pid_t pid = bench::spawn(args, output);
    started().push_back(pid);
    return pid;
}

[[noreturn]] void fail(const std::string& text) {
    fprintf(stderr, "%s\n", text.c_str());
    for (pid_t p : started())
        if (kill(p, 0) == 0) bench::stop(p);
    exit(1);
}

std::string sdp(media_mode media) {
    return std::string("v=0\no=user1 53655765 2353687637 IN IP4 [local_ip]\ns=-\nc=IN IP4 [local_ip]\nt=0 0\nm=audio ") +
           (media == media_mode::rtp ? "[rtpstream_audio_port]" : "[media_port]") +
           " RTP/AVP 0\na=rtpmap:0 PCMU/8000\n";
}

std::string invite(int cseq, const std::string& extra, media_mode media) {
    return "<send retrans=\"500\">\n<![CDATA[\n\nINVITE sip:[service]@pbx.test SIP/2.0\n"
           "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
           "From: <sip:100@pbx.test>;tag=[pid]SIPpTag00[call_number]\nTo: <sip:[service]@pbx.test>\n"
           "Call-ID: [call_id]\nCSeq: " + std::to_string(cseq) + " INVITE\nMax-Forwards: 70\n"
           "Contact: <sip:100@[local_ip]:[local_port]>\n" + extra + "Content-Type: application/sdp\n"
           "Content-Length: [len]\n\n" + sdp(media) + "\n]]>\n</send>\n";
}

std::string rtp_action(const std::string& file) {
    return "<nop><action><exec rtp_stream=\"" + file + ",1,0\"/></action></nop>\n";
}

// 100 calls 101: challenged, sent again with credentials, rung, answered,
// ACKed, then hung up after hold_ms (with the stream, when given, playing).
std::string caller_scenario(media_mode media, int hold_ms, const std::string& stream) {
    std::string s = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"caller\">\n";
    s += invite(1, "", media);
    s += "<recv response=\"100\" optional=\"true\"/>\n"
         "<recv response=\"407\" optional=\"true\" auth=\"true\" next=\"challenged\"/>\n"
         "<recv response=\"401\" auth=\"true\"/>\n<label id=\"challenged\"/>\n"
         "<send>\n<![CDATA[\n\nACK sip:[service]@pbx.test SIP/2.0\n[last_Via:]\n[last_From:]\n[last_To:]\n"
         "Call-ID: [call_id]\nCSeq: 1 ACK\nMax-Forwards: 70\nContent-Length: 0\n\n]]>\n</send>\n";
    s += invite(2, "[authentication]\n", media);
    s += "<label id=\"progress\"/>\n<recv response=\"100\" optional=\"true\" next=\"progress\"/>\n"
         "<recv response=\"180\" optional=\"true\" next=\"progress\"/>\n"
         "<recv response=\"183\" optional=\"true\" next=\"progress\"/>\n<recv response=\"200\" rrs=\"true\"/>\n"
         "<send>\n<![CDATA[\n\nACK [next_url] SIP/2.0\nVia: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
         "[last_From:]\n[last_To:]\n[routes]\nCall-ID: [call_id]\nCSeq: 2 ACK\nMax-Forwards: 70\n"
         "Content-Length: 0\n\n]]>\n</send>\n";
    if (!stream.empty()) s += rtp_action(stream);
    if (hold_ms > 0) s += "<pause milliseconds=\"" + std::to_string(hold_ms) + "\"/>\n";
    s += "<send retrans=\"500\">\n<![CDATA[\n\nBYE [next_url] SIP/2.0\n"
         "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n[last_From:]\n[last_To:]\n[routes]\n"
         "Call-ID: [call_id]\nCSeq: 3 BYE\nMax-Forwards: 70\nContent-Length: 0\n\n]]>\n</send>\n"
         "<recv response=\"200\"/>\n</scenario>\n";
    return s;
}

const char* ringing =
    "<send>\n<![CDATA[\n\nSIP/2.0 180 Ringing\n[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]SIPpTag01[call_number]\n"
    "[last_Call-ID:]\n[last_CSeq:]\nContact: <sip:101@[local_ip]:[local_port]>\nContent-Length: 0\n\n]]>\n</send>\n";

// On a loaded machine the server's first INVITE retransmission may cross the
// device's answer; it needs no answer of its own.
std::string late_invite(const std::string& label) {
    return "<label id=\"" + label + "\"/>\n<recv request=\"INVITE\" optional=\"true\" next=\"" + label + "\"/>\n";
}

// The device that answers (its 200 keeps a proxy's Record-Route, so that the
// ACK and BYE pass the proxy): rings, answers, plays the stream when given, and
// takes the caller's BYE.
std::string answering_scenario(media_mode media, const std::string& stream) {
    std::string s = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"answering\">\n"
                    "<recv request=\"INVITE\"/>\n";
    s += ringing;
    s += "<pause milliseconds=\"" + std::to_string(ring_ms) + "\"/>\n";
    s += "<send retrans=\"500\">\n<![CDATA[\n\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n"
         "[last_To:];tag=[pid]SIPpTag01[call_number]\n[last_Call-ID:]\n[last_CSeq:]\n[last_Record-Route:]\n"
         "Contact: <sip:101@[local_ip]:[local_port]>\nContent-Type: application/sdp\nContent-Length: [len]\n\n" +
         sdp(media) + "\n]]>\n</send>\n" + late_invite("answered") + "<recv request=\"ACK\"/>\n";
    if (!stream.empty()) s += rtp_action(stream);
    s += "<recv request=\"BYE\"/>\n<send>\n<![CDATA[\n\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:]\n"
         "[last_Call-ID:]\n[last_CSeq:]\nContent-Length: 0\n\n]]>\n</send>\n</scenario>\n";
    return s;
}

// The device that loses: rings until the CANCEL, then ends its INVITE with 487.
std::string losing_scenario() {
    std::string s = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"losing\">\n"
                    "<recv request=\"INVITE\"><action><ereg regexp=\"[0-9]+\" search_in=\"hdr\" header=\"CSeq:\" "
                    "assign_to=\"cseq\"/></action></recv>\n";
    s += ringing;
    s += late_invite("rung");
    s += "<recv request=\"CANCEL\"/>\n<send>\n<![CDATA[\n\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:]\n"
         "[last_Call-ID:]\n[last_CSeq:]\nContent-Length: 0\n\n]]>\n</send>\n"
         "<send>\n<![CDATA[\n\nSIP/2.0 487 Request Terminated\n[last_Via:]\n[last_From:]\n"
         "[last_To:];tag=[pid]SIPpTag01[call_number]\n[last_Call-ID:]\nCSeq: [$cseq] INVITE\nContent-Length: 0\n\n]]>\n"
         "</send>\n<recv request=\"ACK\"/>\n</scenario>\n";
    return s;
}

const char* register_scenario =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"register\">\n<send retrans=\"500\">\n"
    "<![CDATA[\n\nREGISTER sip:pbx.test SIP/2.0\nVia: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
    "From: <sip:101@pbx.test>;tag=[pid]SIPpTag00[call_number]\nTo: <sip:101@pbx.test>\nCall-ID: [call_id]\n"
    "CSeq: 1 REGISTER\nMax-Forwards: 70\nContact: <sip:101@[local_ip]:[local_port]>\nExpires: 3600\n"
    "Content-Length: 0\n\n]]>\n</send>\n<recv response=\"401\" auth=\"true\"/>\n<send retrans=\"500\">\n"
    "<![CDATA[\n\nREGISTER sip:pbx.test SIP/2.0\nVia: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
    "From: <sip:101@pbx.test>;tag=[pid]SIPpTag00[call_number]\nTo: <sip:101@pbx.test>\nCall-ID: [call_id]\n"
    "CSeq: 2 REGISTER\nMax-Forwards: 70\nContact: <sip:101@[local_ip]:[local_port]>\nExpires: 3600\n"
    "[authentication]\nContent-Length: 0\n\n]]>\n</send>\n<recv response=\"200\"/>\n</scenario>\n";

// media_seconds of a 1 kHz tone as 8 kHz mu-law in a WAV file, the stream
// both phones play.
void write_tone(const std::string& path) {
    std::string data;
    for (int i = 0; i < 8000 * media_seconds; i++) {
        static const unsigned char period[8] = {0xff, 0xa3, 0x9e, 0xa3, 0x7f, 0x23, 0x1e, 0x23};
        data += char(period[i % 8]);
    }
    auto u32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    auto u16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
    std::string wav = "RIFF" + u32(uint32_t(36 + data.size())) + "WAVEfmt " + u32(16) + u16(7) + u16(1) + u32(8000) +
                      u32(8000) + u16(1) + u16(8) + "data" + u32(uint32_t(data.size())) + data;
    bench::write_text(path, wav);
}

// One server under test: the processes whose CPU and memory count, and the
// SIP address the phones use.
struct server {
    std::vector<pid_t> processes;
    int port = 0;
};

// Proportional set size of a process and its descendants: Kamailio's workers
// share one memory segment, which resident sizes would count once per worker.
long tree_pss_bytes(pid_t root) {
    std::vector<pid_t> tree{root};
    long total = 0;
    for (size_t i = 0; i < tree.size(); i++) {
        std::string rollup = bench::read_text("/proc/" + std::to_string(tree[i]) + "/smaps_rollup");
        size_t at = rollup.find("\nPss:");
        if (at != std::string::npos) total += strtol(rollup.c_str() + at + 5, nullptr, 10) * 1024;
        DIR* d = opendir("/proc");
        while (dirent* e = d ? readdir(d) : nullptr) {
            if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
            pid_t pid = pid_t(atoi(e->d_name));
            if (bench::parent_of(pid) == tree[i]) tree.push_back(pid);
        }
        if (d) closedir(d);
    }
    return total;
}

long server_memory(const server& s) {
    long total = 0;
    for (pid_t p : s.processes) total += tree_pss_bytes(p);
    return total;
}

struct phones {
    std::string dir;
    int registered_at = 0;   // the server port both devices are registered with
    int device_port[2] = {0, 0};
    pid_t device[2] = {0, 0};
};

bool register_device(const phones& ph, const server& s, int port) {
    std::string command = "cd " + ph.dir + " && sipp -sf " + ph.dir + "/register.xml -au 101 -ap pw101secret -m 1 " +
                          "-i 127.0.0.3 -p " + std::to_string(port) + " -timeout 10 -timeout_error 127.0.0.1:" +
                          std::to_string(s.port) + " >" + ph.dir + "/register.out 2>&1";
    return system(command.c_str()) == 0;
}

// Registers both devices of 101 on fresh ports (the server may still be
// starting) once per server, as a contact left behind would be rung too, and
// starts their sipp scenarios there.
void start_devices(phones& ph, const server& s, const std::string& answering, int max_calls) {
    for (int k = 0; k < 2 && ph.registered_at != s.port; k++) {
        bool registered = false;
        for (int i = 0; i < 20 && !registered; i++) {
            ph.device_port[k] = bench::free_port_of(SOCK_DGRAM);
            registered = register_device(ph, s, ph.device_port[k]);
            if (!registered) usleep(200000);
        }
        if (!registered) {
            fail("101 did not register on port " + std::to_string(s.port) + ": " +
                 bench::read_text(ph.dir + "/register.out"));
        }
    }
    ph.registered_at = s.port;
    std::string limit = std::to_string(max_calls + 100);
    ph.device[0] = launch({"sipp", "-sf", ph.dir + "/" + answering, "-i", "127.0.0.3", "-p",
                                 std::to_string(ph.device_port[0]), "-mp", std::to_string(device_rtp_base), "-l", limit,
                                 "-aa", "-nostdin"},
                                ph.dir + "/answering.out");
    ph.device[1] = launch({"sipp", "-sf", ph.dir + "/losing.xml", "-i", "127.0.0.3", "-p",
                                 std::to_string(ph.device_port[1]), "-mp",
                                 std::to_string(bench::free_port_of(SOCK_DGRAM)), "-l", limit, "-aa", "-nostdin"},
                                ph.dir + "/losing.out");
    usleep(300000);
}

void stop_devices(phones& ph) {
    for (pid_t& p : ph.device) {
        if (p > 0) bench::stop(p);
        p = 0;
    }
}

// The caller's sipp command for count calls at the rate with at most limit
// up at once; its screen goes to caller.out.
std::string caller_command(const phones& ph, const server& s, const std::string& scenario, int count, int call_rate,
                           int limit, int timeout_s) {
    return "cd " + ph.dir + " && sipp -sf " + ph.dir + "/" + scenario + " -s 101 -au 100 -ap pw100secret -m " +
           std::to_string(count) + " -r " + std::to_string(call_rate) + " -l " + std::to_string(limit) +
           " -i 127.0.0.2 -p " + std::to_string(bench::free_port_of(SOCK_DGRAM)) + " -mp " +
           std::to_string(caller_rtp_base) + " -timeout " + std::to_string(timeout_s) +
           " -timeout_error -recv_timeout 10000 127.0.0.1:" + std::to_string(s.port);
}

bool run_caller(const phones& ph, const server& s, const std::string& scenario, int count, int call_rate, int limit) {
    std::string command = caller_command(ph, s, scenario, count, call_rate, limit, 300) + " >" + ph.dir +
                          "/caller.out 2>&1";
    return system(command.c_str()) == 0;
}

// Calls per CPU-second of every process of the server; the warm-up call goes
// alone, the measured run at the rate.
double calls_per_cpu_second(const phones& ph, const server& s, const std::string& scenario, int count, int call_rate,
                            const char* what) {
    auto run = [&](int n) {
        return n == 1 ? run_caller(ph, s, scenario, 1, 1, 10) : run_caller(ph, s, scenario, n, call_rate, n);
    };
    return bench::sipp_calls_per_cpu_second(s.processes, count, ph.dir + "/caller.out", run,
                                            std::string(what) + ": no call went through", what, "calls", fail);
}

struct held_figures {
    double bytes_per_call = 0;
    double after_percent = 0;   // memory after the calls ended, of that before
    long calls_up = 0;
};

// held calls at once, each up for hold_s seconds: memory before, while all
// are up, and a while after the last has ended.
held_figures hold_calls(const phones& ph, const server& s, int held, int hold_s) {
    run_caller(ph, s, "caller.xml", 1, 1, 10);
    sleep(6);   // the warm-up call's transactions end
    long before = server_memory(s);
    pid_t caller = launch({"/bin/sh", "-c", caller_command(ph, s, "held.xml", held, held_rate, held + 100,
                                                                 hold_s + 120)},
                                ph.dir + "/held.out");
    // On a loaded machine the calls may come up slower than asked, so a
    // sample at a fixed moment can miss some: the highest sample counts.
    held_figures f;
    long during = 0;
    int status = 0;
    while (waitpid(caller, &status, WNOHANG) == 0) {
        during = std::max(during, server_memory(s));
        usleep(500000);
    }
    f.calls_up = bench::sipp_successful_calls(bench::read_text(ph.dir + "/held.out"));
    if (f.calls_up < held * 9 / 10) {
        fail("held calls on port " + std::to_string(s.port) + ": " + std::to_string(f.calls_up) + " of " +
             std::to_string(held) + ": " + bench::read_text(ph.dir + "/held.out"));
    }
    sleep(35);   // ended calls' erase timers run out
    f.bytes_per_call = double(during - before) / double(held);
    f.after_percent = 100.0 * double(server_memory(s)) / double(before);
    return f;
}

void row(const std::string& dir, const std::string& path, const std::string& cells) {
    bench::write_text(dir + "/" + path, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<row>" + cells + "</row>");
}

// quilmd with extensions 100 and 101 of pbx.test, the loopback white-listed
// (blocking would count the challenges), IPv4 only like the peers, and the
// relay's port range wide enough for the held calls; held calls carry no RTP,
// so the silence timeout is rtpengine's (600 s).
server start_quilmd(const std::string& bin, const std::string& dir) {
    for (const char* d : {"/accesslist", "/domains", "/domain_alias", "/users", "/user_alias", "/extensions"})
        mkdir((dir + d).c_str(), 0755);
    row(dir, "accesslist/1.xml", "<adr>127.0.0.0</adr><mask>8</mask><type>true</type>");
    row(dir, "domains/1.xml", "<name>pbx.test</name>");
    row(dir, "domain_alias/1.xml", "<domain>1</domain><name>pbx.test</name>");
    for (int n = 0; n < 2; n++) {
        std::string id = std::to_string(10 + n), number = std::to_string(100 + n);
        row(dir, "users/" + id + ".xml",
            "<alias>" + id + "</alias><domain>1</domain><id>" + id + "</id><type>extensions</type>");
        row(dir, "user_alias/" + id + ".xml",
            "<domain>1</domain><name>" + number + "</name><type>acc</type><user>" + id + "</user>");
        row(dir, "extensions/" + id + ".xml", "<password>pw" + number + "secret</password>");
    }
    std::vector<std::string> args;
    server s;
    s.port = bench::quilmd_first_start(bin + "quilmd", dir, args,
                                       {{"max_udp_invite", "0"}, {"log_event_general", "0"}, {"log_event_sip", "0"},
                                        {"log_event_app", "0"}, {"log_event_trunk", "0"}, {"log_event_media", "0"},
                                        {"port_begin", "40000"}, {"port_end", "64000"}, {"timeout_connected", "600"}});
    args.push_back("--ipv6");
    args.push_back("false");
    s.processes.push_back(launch(args, dir + "/quilmd.out"));
    return s;
}

// Kamailio as the registrar and forking proxy of the same two extensions,
// with the same digest checks; rtpengine anchors the media when ng_port is
// set; the dialog module remembers each call when dialogs is set.
server start_kamailio(const std::string& dir, int ng_port, bool dialogs) {
    server s;
    s.port = bench::free_port_of(SOCK_DGRAM);
    std::string kdir = dir + "/kamailio";
    mkdir(kdir.c_str(), 0755);
    bool media = ng_port > 0;
    std::string cfg = "#!KAMAILIO\ndebug=0\nlog_stderror=yes\nchildren=1\nauto_aliases=no\n"
                      "listen=udp:127.0.0.1:" + std::to_string(s.port) + "\n"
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
    bench::write_text(kdir + "/kamailio.cfg", cfg);
    s.processes.push_back(launch({"kamailio", "-f", kdir + "/kamailio.cfg", "-DD", "-E", "-Y", kdir, "-m", "512",
                                        "-M", "16"},
                                       dir + "/kamailio.out"));
    return s;
}


// Kamailio gives up on an rtpengine that does not answer its first ping:
// waits until rtpengine answers one on its control port.
void wait_for_rtpengine(const std::string& dir, int ng_port) {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(ng_port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval wait{0, 100000};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    const char ping[] = "1 d7:command4:pinge";
    char answer[256];
    for (int i = 0; i < 100; i++) {
        sendto(s, ping, sizeof ping - 1, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ssize_t n = recv(s, answer, sizeof answer - 1, 0);
        if (n > 0) {
            answer[n] = 0;
            if (strstr(answer, "pong")) {
                close(s);
                return;
            }
        }
    }
    close(s);
    fail("rtpengine does not answer on port " + std::to_string(ng_port) + ": " +
         bench::read_text(dir + "/rtpengine.out"));
}

pid_t start_rtpengine(const std::string& dir, int ng_port) {
    pid_t engine = launch({"rtpengine", "--foreground", "--log-stderr", "--log-level=3", "--table=-1",
                         "--interface=127.0.0.1", "--listen-ng=127.0.0.1:" + std::to_string(ng_port),
                         "--port-min=40000", "--port-max=64000", "--num-threads=1", "--media-num-threads=1",
                         "--timeout=600"},
                        dir + "/rtpengine.out");
    wait_for_rtpengine(dir, ng_port);
    return engine;
}

bool peers_present() {
    if (!bench::sipp_and_kamailio_present()) return false;
    if (access("/usr/bin/rtpengine", X_OK) != 0 && system("command -v rtpengine >/dev/null 2>&1") != 0) {
        fprintf(stderr, "rtpengine is missing: install the Debian package rtpengine-daemon\n");
        return false;
    }
    return true;
}

struct figures {
    double signalling = 0;
    double media = 0;
    held_figures held;
};

// Runs the three loads against one server: signalling only, with media, and
// the held calls.
figures run_loads(phones& ph, const server& s, const char* what, int held, int hold_s, bool with_media,
                  bool with_held) {
    figures f;
    start_devices(ph, s, "answering.xml", held);
    f.signalling = calls_per_cpu_second(ph, s, "caller.xml", signalling_calls, signalling_rate, what);
    if (with_held) f.held = hold_calls(ph, s, held, hold_s);
    stop_devices(ph);
    if (with_media) {
        start_devices(ph, s, "answering_rtp.xml", held);
        f.media = calls_per_cpu_second(ph, s, "caller_rtp.xml", media_calls, media_rate, what);
        stop_devices(ph);
    }
    return f;
}

}  // namespace

int main(int, char** argv) {
    if (!peers_present()) return 1;
    std::string self = argv[0];
    std::string bin = self.substr(0, self.rfind('/') + 1);
    char tmpl[] = "/tmp/quilm_bench_XXXXXX";
    std::string dir = mkdtemp(tmpl);
    phones ph;
    ph.dir = dir;
    write_tone(dir + "/tone.wav");
    std::string tone = dir + "/tone.wav";
    // Calls end just after their tone (media_seconds).
    bench::write_text(dir + "/caller.xml", caller_scenario(media_mode::none, 0, ""));
    bench::write_text(dir + "/caller_rtp.xml", caller_scenario(media_mode::rtp, media_seconds * 1000 + 200, tone));
    bench::write_text(dir + "/answering.xml", answering_scenario(media_mode::none, ""));
    bench::write_text(dir + "/answering_rtp.xml", answering_scenario(media_mode::rtp, tone));
    bench::write_text(dir + "/losing.xml", losing_scenario());
    bench::write_text(dir + "/register.xml", register_scenario);

    // Each held call keeps two relayed legs of two sockets each (RTP and
    // RTCP) in the server, and the file limit of this process is the
    // server's: as many calls as it allows, at most wanted_held_calls.
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    int held = int(std::min<rlim_t>(wanted_held_calls, (files.rlim_cur - 1000) / 4));
    int hold_s = held / held_rate + 30;
    bench::write_text(dir + "/held.xml", caller_scenario(media_mode::none, hold_s * 1000, ""));

    server ours = start_quilmd(bin, dir);
    figures our = run_loads(ph, ours, "quilmd", held, hold_s, true, true);
    for (pid_t p : ours.processes) bench::stop(p);

    server kam = start_kamailio(dir, 0, false);
    figures kam_alone = run_loads(ph, kam, "kamailio", held, hold_s, false, false);
    for (pid_t p : kam.processes) bench::stop(p);

    int ng = bench::free_port_of(SOCK_DGRAM);
    pid_t engine = start_rtpengine(dir, ng);
    server kam_rtp = start_kamailio(dir, ng, false);
    kam_rtp.processes.push_back(engine);
    figures with_engine = run_loads(ph, kam_rtp, "kamailio+rtpengine", held, hold_s, true, false);
    for (pid_t p : kam_rtp.processes) bench::stop(p);

    ng = bench::free_port_of(SOCK_DGRAM);
    engine = start_rtpengine(dir, ng);
    server kam_dlg = start_kamailio(dir, ng, true);
    kam_dlg.processes.push_back(engine);
    start_devices(ph, kam_dlg, "answering.xml", held);
    held_figures peer_held = hold_calls(ph, kam_dlg, held, hold_s);
    stop_devices(ph);
    for (pid_t p : kam_dlg.processes) bench::stop(p);

    printf("extension_call: %d calls held at once (file limit %ld); quilmd memory after they ended: %.1f%% of before; "
           "kamailio+rtpengine: %.1f%%\n",
           held, long(files.rlim_cur), our.held.after_percent, peer_held.after_percent);
    bench::print_ratio("extension_call", our.signalling, "kamailio-5.6.3", kam_alone.signalling, "calls/cpu-s", 1.0);
    bench::print_ratio("extension_call_media", our.media, "kamailio-5.6.3+rtpengine-10.5", with_engine.media,
                       "calls/cpu-s", 1.0);
    // Bytes are lower-is-better: the ratio is the peer's over ours.
    printf("bench-ratio: extension_call_memory ours=%.0f peer=kamailio-5.6.3+rtpengine-10.5:%.0f unit=bytes/call "
           "ratio=%.3f target=1\n",
           our.held.bytes_per_call, peer_held.bytes_per_call,
           our.held.bytes_per_call > 0 ? peer_held.bytes_per_call / our.held.bytes_per_call : 0.0);
    fflush(stdout);
    std::string remove = "rm -rf " + dir;
    return system(remove.c_str()) == 0 ? 0 : 1;
}
