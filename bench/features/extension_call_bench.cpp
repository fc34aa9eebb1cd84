// Calls to an extension with two devices: sipp calls as 100 from 127.0.0.2
// (digest challenge first), 101 is registered twice from 127.0.0.3; both
// devices ring, the first answers after a short ring, the second is
// cancelled, the caller hangs up. Without media the peer is Kamailio (one
// worker, tm, record-route, usrloc forking to both contacts, the same digest
// checks); with media (sipp rtp_stream both ways through the server) the peer
// is Kamailio with rtpengine (userspace forwarding) anchoring the media, the
// CPU of both added. The figure is calls per CPU-second. The media calls of
// both run in alternated rounds, both servers up with devices of their own,
// so that the machine's load weighs on both alike: a relay's CPU is mostly
// the kernel's work for its datagrams, which a shared machine makes vary by
// a fifth from one minute to the next. Then the memory of
// calls held up at once: resident growth per call of quilmd against that of
// Kamailio (with its dialog module, as a held call is remembered by both) and
// rtpengine, and quilmd's resident size after the calls have ended. Each
// ratio is printed as soon as both of its figures are known. The signalling
// calls are measured after 1,100 uncounted ones, past the extensions' 1,000
// kept call records.
#include "bench/calls/call_scenarios.h"
#include "bench/core/bench_ratio.h"
#include "bench/core/server_process.h"
#include "bench/core/stable_rounds.h"
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

// make bench's quick mode: 10 calls a run (bench::sipp_calls_per_cpu_second),
// 10 uncounted, 1 s of RTP, one media round, 10 held calls, short settling.
constexpr int signalling_calls = 2000;
const int warm_calls = bench::sized(1100, 10);   // before the measured signalling calls
constexpr int signalling_rate = 100;   // calls per second
const int media_calls = bench::sized(300, 10);   // each round, each server
constexpr int media_rate = 30;
// Media rounds go on until the median of the rounds' ratios (ours over the
// peer's, measured one after the other) is known within media_tolerance.
constexpr int media_least_rounds = 5;
constexpr int media_most_rounds = 10;
constexpr double media_tolerance = 0.03;
const int media_seconds = bench::sized(4, 1);       // of RTP each way per call
// Held at once. A server keeps four sockets per held call (RTP and RTCP of
// two legs), so a file limit of 20,000 allows about 4,750, not 10,000; and
// with some 3,700 calls up quilmd's cost per new call (scans over every call)
// makes it miss ACKs on a loaded machine. 2,000 both servers hold reliably.
const int wanted_held_calls = bench::sized(2000, 10);
constexpr int held_rate = 50;     // a new call costs quilmd more with every call up
constexpr int ring_ms = 20;            // before the first device answers
// Both relays (quilmd's and rtpengine's) take their media ports here; while
// both are up, quilmd takes those below relay_split and rtpengine the rest
// (each half has room for the 2,000 held calls, four ports each).
constexpr int relay_low = 40000;
constexpr int relay_high = 64000;
constexpr int relay_split = 52000;
// The phones' own RTP ports sit below the relays' range: each sipp binds the
// first free ones from 6000 on itself, and streams every call from the first.
// A load that makes no progress (no call begins or ends) for this long has
// stalled; a held load is quiet for its hold time on top.
constexpr int stall_s = 30;
// A server that starts answers its first call or registration within this.
constexpr int answer_s = 30;

enum class media_mode { none, rtp };

double now_s() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// A program started, and what to tell when it ends before it was stopped.
struct program {
    pid_t pid = 0;
    std::string what;     // its name and Debian package
    std::string output;
    bool stopped = false;
    bool must_run = true;   // until stopped; a caller ends by itself
};

// Every program started, so that a failed run leaves none behind.
std::vector<program>& started() {
    static std::vector<program> list;
    return list;
}

void stop_program(pid_t pid) {
    for (program& p : started())
        if (p.pid == pid && !p.stopped) {
            bench::stop(pid);
            p.stopped = true;
        }
}

// Whether a child still runs: one that has ended stays a zombie until waited for.
bool running(pid_t pid) {
    std::string stat = bench::read_text("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// The last lines of a program's output.
std::string tail_of(const std::string& path) {
    std::string text = bench::read_text(path);
    size_t at = text.size();
    for (int lines = 0; lines < 15 && at != std::string::npos && at > 0; lines++) at = text.rfind('\n', at - 1);
    return at == std::string::npos ? text : text.substr(at);
}

[[noreturn]] void fail(const std::string& text) {
    fprintf(stderr, "%s\n", text.c_str());
    for (program& p : started())
        if (!p.stopped && kill(p.pid, 0) == 0) bench::stop(p.pid);
    exit(1);
}

// A server or phone that ended by itself fails the run at once.
void check_programs() {
    for (program& p : started())
        if (!p.stopped && p.must_run && !running(p.pid)) {
            p.stopped = true;
            waitpid(p.pid, nullptr, 0);
            fail(p.what + " ended: " + tail_of(p.output));
        }
}

// Where each process of the servers waits: told when a load stalls.
std::string waiting_in(const std::vector<pid_t>& servers) {
    std::string out;
    for (pid_t root : servers)
        for (pid_t p : bench::process_tree(root)) {
            std::string comm = bench::read_text("/proc/" + std::to_string(p) + "/comm");
            if (!comm.empty() && comm.back() == '\n') comm.pop_back();
            out += "\n  " + std::to_string(p) + " " + comm + " in " +
                   bench::read_text("/proc/" + std::to_string(p) + "/wchan");
        }
    return out;
}

// A UDP port candidate for a server on 127.0.0.1, outside the relays' range:
// a relay that binds its media ports with SO_REUSEADDR shares a port another
// socket bound that way, and then takes its datagrams (rtpengine took
// Kamailio's SIP port, or its own control port, and the load stalled).
int server_port_candidate() {
    for (int i = 0; i < 1000; i++) {
        int port = bench::port_candidate(SOCK_DGRAM);
        if (port < relay_low || port > relay_high) return port;
    }
    fail(std::string("no UDP port outside ") + std::to_string(relay_low) + "-" + std::to_string(relay_high));
}

// Launches the program that make(port) gives on a port candidate (next())
// once it holds that UDP port on the address; one that ends first, or still
// lacks it after 20 s, found the port taken and starts again on another, ten
// times at most. The port it holds goes to port.
template <class Make, class Next>
pid_t launch_holding(Make make, Next next, const char* address, const std::string& output, const std::string& what,
                     int& port) {
    for (int attempt = 0; attempt < 10; attempt++) {
        port = next();
        pid_t pid = bench::spawn(make(port), output);
        bool ended = false;
        for (int i = 0; i < 400 && !ended; i++) {
            if (bench::tree_holds(pid, "udp", port, address)) {
                started().push_back({pid, what, output, false, true});
                return pid;
            }
            ended = waitpid(pid, nullptr, WNOHANG) == pid;
            if (!ended) usleep(50000);
        }
        if (!ended) bench::stop(pid);
    }
    fail(what + " never held a port of its own: " + tail_of(output));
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
    long total = 0;
    for (pid_t pid : bench::process_tree(root)) {
        std::string rollup = bench::read_text("/proc/" + std::to_string(pid) + "/smaps_rollup");
        size_t at = rollup.find("\nPss:");
        if (at != std::string::npos) total += strtol(rollup.c_str() + at + 5, nullptr, 10) * 1024;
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
    int device_port[2] = {0, 0};
    pid_t device[2] = {0, 0};
};

// Registers both devices of 101 at their ports with the server (it may still
// be starting), every contact of 101 removed first, as one left behind would
// be rung too; the REGISTERs go from a port of sipp's own, one Call-ID for
// each device.
bool register_devices(const phones& ph, const server& s) {
    for (int device : {0, 1}) {
        std::string text = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"register\">\n";
        std::vector<std::string> contacts;
        if (device == 0) contacts.push_back("*");
        contacts.push_back("<sip:101@[local_ip]:" + std::to_string(ph.device_port[device]) + ">");
        int cseq = 1;
        for (const std::string& contact : contacts) {
            for (int k : {0, 1}) {
                text += "<send retrans=\"500\">\n<![CDATA[\n\nREGISTER sip:pbx.test SIP/2.0\n"
                        "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
                        "From: <sip:101@pbx.test>;tag=[pid]SIPpTag00[call_number]\nTo: <sip:101@pbx.test>\n"
                        "Call-ID: [call_id]\nCSeq: " + std::to_string(cseq++) + " REGISTER\nMax-Forwards: 70\n"
                        "Contact: " + contact + "\nExpires: " + (contact == "*" ? "0" : "3600") + "\n" +
                        (k ? "[authentication]\n" : "") + "Content-Length: 0\n\n]]>\n</send>\n";
                text += k ? "<recv response=\"200\"/>\n" : "<recv response=\"401\" auth=\"true\"/>\n";
            }
        }
        bench::write_text(ph.dir + "/register_devices.xml", text + "</scenario>\n");
        std::string command = "cd " + ph.dir + " && sipp -sf " + ph.dir +
                              "/register_devices.xml -au 101 -ap pw101secret -m 1 -i 127.0.0.3 -timeout 5 "
                              "-timeout_error 127.0.0.1:" + std::to_string(s.port) + " >" + ph.dir +
                              "/register.out 2>&1";
        if (system(command.c_str()) != 0) return false;
    }
    return true;
}

// Starts both devices' sipp scenarios on ports of their own and registers
// them there with the server.
void start_devices(phones& ph, const server& s, const std::string& answering, int max_calls) {
    std::string limit = std::to_string(max_calls + 100);
    // Each binds its own media ports, the first free ones from 6000 on:
    // below the relays' range.
    ph.device[0] = launch_holding(
        [&](int port) {
            return std::vector<std::string>{"sipp", "-sf", ph.dir + "/" + answering, "-i", "127.0.0.3", "-p",
                                            std::to_string(port), "-l", limit, "-aa", "-nostdin"};
        },
        [] { return bench::port_candidate(SOCK_DGRAM); }, "127.0.0.3", ph.dir + "/answering.out",
        "sipp, the answering device (Debian package sip-tester),", ph.device_port[0]);
    ph.device[1] = launch_holding(
        [&](int port) {
            return std::vector<std::string>{"sipp", "-sf", ph.dir + "/losing.xml", "-i", "127.0.0.3", "-p",
                                            std::to_string(port), "-l", limit, "-aa", "-nostdin"};
        },
        [] { return bench::port_candidate(SOCK_DGRAM); }, "127.0.0.3", ph.dir + "/losing.out",
        "sipp, the losing device (Debian package sip-tester),", ph.device_port[1]);
    double start = now_s();
    while (!register_devices(ph, s)) {
        check_programs();
        if (now_s() - start > answer_s) {
            fail("101 did not register on port " + std::to_string(s.port) + " within " + std::to_string(answer_s) +
                 " s: " + bench::read_text(ph.dir + "/register.out"));
        }
        usleep(200000);
    }
    check_programs();
}

void stop_devices(phones& ph) {
    for (pid_t& p : ph.device) {
        if (p > 0) stop_program(p);
        p = 0;
    }
}

// The caller's sipp command for count calls at the rate with at most limit
// up at once, its statistics written every second to stats.
std::string caller_command(const phones& ph, const server& s, const std::string& scenario, int count, int call_rate,
                           int limit, int timeout_s, const std::string& stats) {
    return "cd " + ph.dir + " && exec sipp -sf " + ph.dir + "/" + scenario + " -s 101 -au 100 -ap pw100secret -m " +
           std::to_string(count) + " -r " + std::to_string(call_rate) + " -l " + std::to_string(limit) +
           " -i 127.0.0.2 -timeout " + std::to_string(timeout_s) +
           " -timeout_error -recv_timeout 10000 -trace_stat -stf " + stats + " -fd 1 127.0.0.1:" +
           std::to_string(s.port);
}

// The calls created, up, ended well and failed, from the last line of a sipp
// statistics file: these stand still when a load has stalled.
std::string call_counts(const std::string& stats) {
    std::string text = bench::read_text(stats);
    size_t header_end = text.find('\n');
    if (header_end == std::string::npos) return "no statistics yet";
    size_t last = text.rfind('\n', text.size() - 2);
    std::string line = text.substr(last == std::string::npos || last < header_end ? header_end + 1 : last + 1);
    std::string header = text.substr(0, header_end);
    std::string out;
    for (const char* name : {"TotalCallCreated", "CurrentCall", "SuccessfulCall(C)", "FailedCall(C)"}) {
        size_t column = 0, at = 0, name_at = header.find(std::string(name) + ";");
        if (name_at == std::string::npos) continue;
        while ((at = header.find(';', at)) != std::string::npos && at < name_at) {
            column++;
            at++;
        }
        size_t field = 0;
        for (size_t i = 0; i < column && field != std::string::npos; i++) {
            field = line.find(';', field);
            if (field != std::string::npos) field++;
        }
        if (field == std::string::npos) continue;
        out += std::string(out.empty() ? "" : ", ") + name + " " + line.substr(field, line.find(';', field) - field);
    }
    return out;
}

// Runs the caller to its end while checking that the servers and phones still
// run and that calls begin or end at least every quiet_s seconds; sample()
// runs about twice a second. Its screen is left in screen.
template <class Sample>
bool run_watched(const phones& ph, const server& s, const std::string& scenario, int count, int call_rate, int limit,
                 int quiet_s, const std::string& screen, const char* what, Sample sample) {
    std::string stats = ph.dir + "/caller_stats.csv";
    unlink(stats.c_str());
    int timeout_s = count / call_rate + quiet_s + 60;
    pid_t caller = bench::spawn({"/bin/sh", "-c", caller_command(ph, s, scenario, count, call_rate, limit, timeout_s,
                                                                  stats)},
                                screen);
    started().push_back({caller, "sipp, the caller", screen, false, false});
    std::string counts = call_counts(stats);
    double moved = now_s(), sampled = 0;
    int status = 0;
    for (;;) {
        pid_t done = waitpid(caller, &status, WNOHANG);
        if (done == caller) break;
        check_programs();
        if (now_s() - sampled >= 0.5) {
            sample();
            sampled = now_s();
        }
        std::string now_counts = call_counts(stats);
        if (now_counts != counts) {
            counts = now_counts;
            moved = now_s();
        } else if (now_s() - moved > quiet_s) {
            fail(std::string(what) + ": no call began or ended for " + std::to_string(quiet_s) + " s (" + counts +
                 " of " + std::to_string(count) + " calls); waiting for the servers' answers; they wait in:" +
                 waiting_in(s.processes));
        }
        usleep(100000);
    }
    for (program& p : started())
        if (p.pid == caller) p.stopped = true;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool run_caller(const phones& ph, const server& s, const std::string& scenario, int count, int call_rate, int limit,
                const char* what) {
    return run_watched(ph, s, scenario, count, call_rate, limit, stall_s, ph.dir + "/caller.out", what, [] {});
}

// Calls per CPU-second of every process of the server; the warm-up call goes
// alone (tried until the server answers, for at most answer_s), the measured
// run at the rate.
double calls_per_cpu_second(const phones& ph, const server& s, const std::string& scenario, int count, int call_rate,
                            const char* what) {
    double start = now_s();
    auto run = [&](int n) {
        if (n > 1) return run_caller(ph, s, scenario, n, call_rate, n, what);
        if (now_s() - start > answer_s) {
            fail(std::string(what) + ": no call went through within " + std::to_string(answer_s) +
                 " s: " + bench::read_text(ph.dir + "/caller.out"));
        }
        if (!run_caller(ph, s, scenario, 1, 1, 10, what)) return false;
        // Uncounted calls past the extensions' 1,000 kept call records: from
        // there on every call also deletes the oldest, as in a system that
        // has run for a while. The media calls come after them on the same
        // server.
        if (scenario != "caller.xml") return true;
        return run_caller(ph, s, scenario, warm_calls, call_rate, 200, what);
    };
    return bench::sipp_calls_per_cpu_second(s.processes, count, ph.dir + "/caller.out", run,
                                            std::string(what) + ": no call went through", what, "calls", fail);
}

// The CPU time of the server's processes and their descendants (Kamailio's
// workers), their threads included, in nanoseconds.
long long server_cpu_ns(const server& s) {
    std::vector<pid_t> tree;
    for (pid_t p : s.processes)
        for (pid_t q : bench::process_tree(p)) tree.push_back(q);
    return bench::tree_cpu_ns(tree);
}

// A server relaying media, with devices of its own, and its figure of each
// round (calls per CPU-second).
struct media_side {
    const char* name = "";
    const phones* ph = nullptr;
    const server* s = nullptr;
    std::vector<double> rates;
};

// One call alone, tried until it goes through (for at most answer_s): the
// server answers, and its relay has set up the sockets a call needs.
void first_media_call(const media_side& m) {
    double start = now_s();
    while (!run_caller(*m.ph, *m.s, "caller_rtp.xml", 1, 1, 10, m.name)) {
        if (now_s() - start > answer_s) {
            fail(std::string(m.name) + ": no call with media went through within " + std::to_string(answer_s) +
                 " s: " + bench::read_text(m.ph->dir + "/caller.out"));
        }
        usleep(200000);
    }
}

// One round of media calls: those answered (a datagram lost on a loaded
// machine costs the server nothing) per CPU-second of the server.
double media_round(const media_side& m) {
    long long before = server_cpu_ns(*m.s);
    run_caller(*m.ph, *m.s, "caller_rtp.xml", media_calls, media_rate, media_calls, m.name);
    long long used = server_cpu_ns(*m.s) - before;
    long done = bench::sipp_successful_calls(bench::read_text(m.ph->dir + "/caller.out"));
    if (done < media_calls / 2) {
        fail(std::string(m.name) + ": " + std::to_string(done) + " of " + std::to_string(media_calls) +
             " calls with media: " + bench::read_text(m.ph->dir + "/caller.out"));
    }
    return used > 0 ? double(done) * 1e9 / double(used) : 0;
}

// quilmd's and the peer's media calls in turns, the order swapped every
// round, so that neither always runs on what the other left warm; a round's
// ratio is ours over the peer's.
std::vector<double> media_rounds(media_side& ours, media_side& peer) {
    first_media_call(ours);
    first_media_call(peer);
    media_side* order[2] = {&ours, &peer};
    std::vector<double> ratios;
    while (!bench::rounds_settled(ratios, media_least_rounds, media_most_rounds, media_tolerance)) {
        size_t round = ratios.size();
        for (size_t k = 0; k < 2; k++) {
            media_side& m = *order[(round + k) % 2];
            m.rates.push_back(media_round(m));
        }
        ratios.push_back(peer.rates.back() > 0 ? ours.rates.back() / peer.rates.back() : 0);
        fprintf(stderr, "extension_call_media: round %zu: %.1f calls/cpu-s %s, %.1f %s\n", round + 1,
                ours.rates.back(), ours.name, peer.rates.back(), peer.name);
    }
    return ratios;
}

struct held_figures {
    double bytes_per_call = 0;
    double after_percent = 0;   // memory after the calls ended, of that before
    long calls_up = 0;
};

// held calls at once, each up for hold_s seconds: memory before, while all
// are up, and a while after the last has ended.
held_figures hold_calls(const phones& ph, const server& s, int held, int hold_s, const char* what) {
    run_caller(ph, s, "caller.xml", 1, 1, 10, what);
    sleep(bench::sized(6, 1));   // the warm-up call's transactions end
    long before = server_memory(s);
    // On a loaded machine the calls may come up slower than asked, so a
    // sample at a fixed moment can miss some: the highest sample counts.
    held_figures f;
    long during = 0;
    run_watched(ph, s, "held.xml", held, held_rate, held + 100, hold_s + stall_s, ph.dir + "/held.out", what,
                [&] { during = std::max(during, server_memory(s)); });
    f.calls_up = bench::sipp_successful_calls(bench::read_text(ph.dir + "/held.out"));
    if (f.calls_up < held * 9 / 10) {
        fail(std::string(what) + ": held calls on port " + std::to_string(s.port) + ": " +
             std::to_string(f.calls_up) + " of " + std::to_string(held) + ": " +
             bench::read_text(ph.dir + "/held.out"));
    }
    sleep(bench::sized(35, 2));   // ended calls' erase timers run out
    check_programs();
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
// so the silence timeout is rtpengine's (600 s). The devices' registrations
// must outlast the media rounds (the default max_expires grants 6 minutes).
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
                                        {"log_event_webserver", "0"},
                                        {"port_begin", std::to_string(relay_low)},
                                        {"port_end", std::to_string(relay_split - 1)}, {"timeout_connected", "600"},
                                        {"max_expires", "7200"}});
    args.push_back("--ipv6");
    args.push_back("false");
    pid_t ours = bench::quilmd_spawn(args, dir, dir + "/quilmd.out", s.port);
    started().push_back({ours, "quilmd", dir + "/quilmd.out", false, true});
    s.processes.push_back(ours);
    return s;
}

// Kamailio as the registrar and forking proxy of the same two extensions,
// with the same digest checks; rtpengine anchors the media when ng_port is
// set; the dialog module remembers each call when dialogs is set.
server start_kamailio(const std::string& dir, int ng_port, bool dialogs) {
    server s;
    std::string kdir = dir + "/kamailio";
    mkdir(kdir.c_str(), 0755);
    s.processes.push_back(launch_holding(
        [&](int port) {
            bench::write_text(kdir + "/kamailio.cfg", call_bench::kamailio_registrar_proxy(port, ng_port, dialogs));
            return std::vector<std::string>{"kamailio", "-f", kdir + "/kamailio.cfg", "-DD", "-E", "-Y", kdir, "-m",
                                            "512", "-M", "16"};
        },
        server_port_candidate, "127.0.0.1", dir + "/kamailio.out", "kamailio (Debian package kamailio)", s.port));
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
        check_programs();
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
    fail("rtpengine (Debian package rtpengine-daemon) does not answer on port " + std::to_string(ng_port) + ": " +
         bench::read_text(dir + "/rtpengine.out"));
}

// rtpengine on a control port of its own, ng_port, its media ports from low
// to high.
pid_t start_rtpengine(const std::string& dir, int& ng_port, int low, int high) {
    // The system's configuration file (/etc/rtpengine) would add listeners
    // on fixed ports (its command line and web interfaces), which a second
    // rtpengine on the machine already holds; its TOS setting stays.
    pid_t engine = launch_holding(
        [&](int port) {
            return std::vector<std::string>{"rtpengine", "--config-file=none", "--tos=184", "--foreground",
                                            "--log-stderr", "--log-level=3", "--table=-1", "--interface=127.0.0.1",
                                            "--listen-ng=127.0.0.1:" + std::to_string(port),
                                            "--port-min=" + std::to_string(low),
                                            "--port-max=" + std::to_string(high), "--num-threads=1",
                                            "--media-num-threads=1", "--timeout=600"};
        },
        server_port_candidate, "127.0.0.1", dir + "/rtpengine.out", "rtpengine (Debian package rtpengine-daemon)",
        ng_port);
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

// The phones' scenarios in dir; the calls with media play the tone (and end
// just after it), the held calls last hold_s.
void write_scenarios(const std::string& dir, const std::string& tone, int hold_s) {
    bench::write_text(dir + "/caller.xml", caller_scenario(media_mode::none, 0, ""));
    bench::write_text(dir + "/caller_rtp.xml", caller_scenario(media_mode::rtp, media_seconds * 1000 + 200, tone));
    bench::write_text(dir + "/answering.xml", answering_scenario(media_mode::none, ""));
    bench::write_text(dir + "/answering_rtp.xml", answering_scenario(media_mode::rtp, tone));
    bench::write_text(dir + "/losing.xml", losing_scenario());
    bench::write_text(dir + "/held.xml", caller_scenario(media_mode::none, hold_s * 1000, ""));
}

// Seconds since the start, told on the error stream after each phase so that
// a run shows what each costs.
void phase_done(const char* what, double& since) {
    fprintf(stderr, "extension_call: %s took %.0f s\n", what, now_s() - since);
    since = now_s();
}

}  // namespace

// The peers' figures come first and each ratio is printed once ours is known,
// so that a later failure keeps the earlier figures.
int main(int, char** argv) {
    if (!peers_present()) return 1;
    std::string self = argv[0];
    std::string bin = self.substr(0, self.rfind('/') + 1);
    char tmpl[] = "/tmp/quilm_bench_XXXXXX";
    std::string dir = mkdtemp(tmpl);
    // The peer's devices of the media rounds, up beside quilmd's, keep their
    // scenarios and screens in a folder of their own.
    phones ph, peer_ph;
    ph.dir = dir;
    peer_ph.dir = dir + "/peer";
    mkdir(peer_ph.dir.c_str(), 0755);
    write_tone(dir + "/tone.wav");
    std::string tone = dir + "/tone.wav";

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
    // Every call is up from the last one's start (held / held_rate s) until
    // the first one's end: a few seconds of that are enough for the memory
    // samples (twice a second) and for a ramp a loaded machine slowed down.
    int hold_s = held / held_rate + bench::sized(10, 2);
    write_scenarios(ph.dir, tone, hold_s);
    write_scenarios(peer_ph.dir, tone, hold_s);
    double since = now_s();

    // QUILM_BENCH_HELD_ONLY=1: only quilmd's held calls, for looking into
    // their memory with a heap profiler attached while they are up.
    if (getenv("QUILM_BENCH_HELD_ONLY")) {
        server ours = start_quilmd(bin, dir);
        start_devices(ph, ours, "answering.xml", held);
        fprintf(stderr, "extension_call: quilmd pid %d ready\n", int(ours.processes[0]));
        held_figures f = hold_calls(ph, ours, held, hold_s, "quilmd held calls");
        stop_devices(ph);
        for (pid_t p : ours.processes) stop_program(p);
        printf("extension_call: quilmd %.0f bytes per held call, %.1f%% of before after they ended\n",
               f.bytes_per_call, f.after_percent);
        bench::remove_folder(dir);
        return 0;
    }

    figures peer;
    {
        server kam = start_kamailio(dir, 0, false);
        start_devices(ph, kam, "answering.xml", held);
        peer.signalling = calls_per_cpu_second(ph, kam, "caller.xml", signalling_calls, signalling_rate, "kamailio");
        stop_devices(ph);
        for (pid_t p : kam.processes) stop_program(p);
        phase_done("kamailio signalling", since);
    }

    figures our;
    server ours = start_quilmd(bin, dir);
    start_devices(ph, ours, "answering.xml", held);
    our.signalling = calls_per_cpu_second(ph, ours, "caller.xml", signalling_calls, signalling_rate, "quilmd");
    // Kamailio proxies the calls statefully and does less than the back-to-back
    // agent (two dialogs, call records, media ports): the floor it aims close to.
    bench::print_ratio("extension_call", our.signalling, "kamailio-proxy", peer.signalling, "calls/cpu-s", 0.8);
    phase_done("quilmd signalling", since);
    our.held = hold_calls(ph, ours, held, hold_s, "quilmd held calls");
    stop_devices(ph);
    phase_done("quilmd held calls", since);
    {
        // The media calls come after the signalling and the held calls on
        // the same quilmd, as in a system that has run for a while; the peer
        // starts beside it, its relay on ports of its own.
        int ng = 0;
        pid_t engine = start_rtpengine(dir, ng, relay_split, relay_high);
        server kam_rtp = start_kamailio(dir, ng, false);
        kam_rtp.processes.push_back(engine);
        start_devices(ph, ours, "answering_rtp.xml", held);
        start_devices(peer_ph, kam_rtp, "answering_rtp.xml", held);
        media_side our_media, peer_media;
        our_media.name = "quilmd";
        our_media.ph = &ph;
        our_media.s = &ours;
        peer_media.name = "kamailio+rtpengine";
        peer_media.ph = &peer_ph;
        peer_media.s = &kam_rtp;
        std::vector<double> ratios = media_rounds(our_media, peer_media);
        stop_devices(ph);
        stop_devices(peer_ph);
        for (pid_t p : kam_rtp.processes) stop_program(p);
        for (pid_t p : ours.processes) stop_program(p);
        our.media = bench::median_of(our_media.rates);
        peer.media = bench::median_of(peer_media.rates);
        printf("extension_call_media: %zu alternated rounds of %d calls each; median %.1f calls/cpu-s quilmd, %.1f "
               "kamailio+rtpengine; the rounds' ratio %.3f within %.1f%%\n",
               ratios.size(), media_calls, our.media, peer.media, bench::median_of(ratios),
               100 * bench::median_relative_error(ratios));
        bench::print_ratio("extension_call_media", our.media, "kamailio-5.6.3+rtpengine-10.5", peer.media,
                           "calls/cpu-s", 1.0);
        phase_done("media rounds", since);
    }

    {
        int ng = 0;
        pid_t engine = start_rtpengine(dir, ng, relay_low, relay_high);
        server kam_dlg = start_kamailio(dir, ng, true);
        kam_dlg.processes.push_back(engine);
        start_devices(ph, kam_dlg, "answering.xml", held);
        peer.held = hold_calls(ph, kam_dlg, held, hold_s, "kamailio+rtpengine held calls");
        stop_devices(ph);
        for (pid_t p : kam_dlg.processes) stop_program(p);
        phase_done("kamailio+rtpengine held calls", since);
    }

    printf("extension_call: %d calls held at once (file limit %ld); quilmd memory after they ended: %.1f%% of before; "
           "kamailio+rtpengine: %.1f%%\n",
           held, long(files.rlim_cur), our.held.after_percent, peer.held.after_percent);
    // Bytes are lower-is-better: the ratio is the peer's over ours.
    printf("bench-ratio: extension_call_memory ours=%.0f peer=kamailio-5.6.3+rtpengine-10.5:%.0f unit=bytes/call "
           "ratio=%.3f target=1\n",
           our.held.bytes_per_call, peer.held.bytes_per_call,
           our.held.bytes_per_call > 0 ? peer.held.bytes_per_call / our.held.bytes_per_call : 0.0);
    fflush(stdout);
    bench::remove_folder(dir);
    return 0;
}
