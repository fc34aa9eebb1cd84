// Attended transfers to a ringing call through quilmd, driven by sipp: 101
// (127.0.0.3) calls 102 (registered at 127.0.0.4, rings, answers 1.2 s
// later), then calls 100 (registered at 127.0.0.2, answers at once) and, in
// that call, sends a REFER whose Replaces names its call to 102. quilmd
// answers 202 and the final NOTIFY, ends 101's call to 102 with 487 and its
// call to 100 with a BYE, and moves 100 into the call that rings at 102;
// 102's answer connects 100 and 102, and 102 hangs up. 200 transfers. The
// figure is quilmd's CPU time per transfer. No back-to-back agent in
// Debian 12 does this work (a proxy only passes the REFER on), so it is
// printed against a budget of 2,000 us. A replay of quilmd's own system calls
// and memory moves of a transfer (attended_transfer_floor.h), run here after
// the transfers, is printed beside it for information: it is no floor, and
// never the budget.
#include "bench/calls/attended_transfer_floor.h"
#include "bench/calls/call_scenarios.h"
#include "bench/core/bench_ratio.h"
#include "bench/core/server_process.h"
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <map>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const int transfers = bench::sized(200, 10);
constexpr int rate = 10;                 // transfers begun per second
constexpr int transfer_offset_ms = 300;  // the call to 100 follows the call to 102
constexpr double budget_us = 2000;

const char* const sdp =
    "v=0\no=user1 53655765 2353687637 IN IP4 [local_ip]\ns=-\nc=IN IP4 [local_ip]\nt=0 0\n"
    "m=audio [auto_media_port] RTP/AVP 0\na=rtpmap:0 PCMU/8000\n";

std::string ok_to_last() {
    return "<send><![CDATA[\n\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:]\n[last_Call-ID:]\n[last_CSeq:]\n"
           "Content-Length: 0\n\n]]></send>\n";
}

// 101's INVITE to the number, challenged and sent again with credentials.
std::string invite_with_credentials(const std::string& called) {
    auto invite = [&](int cseq, const char* credentials) {
        return "<send retrans=\"500\"><![CDATA[\n\nINVITE sip:" + called + "@pbx.test SIP/2.0\n"
               "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
               "From: <sip:101@pbx.test>;tag=[pid]SIPpTag00[call_number]\nTo: <sip:" + called + "@pbx.test>\n"
               "Call-ID: [call_id]\nCSeq: " + std::to_string(cseq) + " INVITE\nMax-Forwards: 70\n"
               "Contact: <sip:101@[local_ip]:[local_port]>\n" + credentials +
               "Content-Type: application/sdp\nContent-Length: [len]\n\n" + sdp + "\n]]></send>\n";
    };
    return invite(1, "") +
           "<recv response=\"100\" optional=\"true\"/>\n<recv response=\"401\" auth=\"true\"/>\n"
           "<send><![CDATA[\n\nACK sip:" + called + "@pbx.test SIP/2.0\n[last_Via:]\n[last_From:]\n[last_To:]\n"
           "Call-ID: [call_id]\nCSeq: 1 ACK\nMax-Forwards: 70\nContent-Length: 0\n\n]]></send>\n" +
           invite(2, "[authentication]\n") +
           "<label id=\"progress\"/>\n<recv response=\"100\" optional=\"true\" next=\"progress\"/>\n"
           "<recv response=\"180\" optional=\"true\" next=\"progress\"/>\n"
           "<recv response=\"183\" optional=\"true\" next=\"progress\"/>\n";
}

// The consultation call to 102: it rings until the transfer ends it (487).
std::string consult_scenario() {
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"consult\">\n" +
           invite_with_credentials("102") +
           "<recv response=\"487\"/>\n<send><![CDATA[\n\nACK sip:102@pbx.test SIP/2.0\n[last_Via:]\n[last_From:]\n"
           "[last_To:]\nCall-ID: [call_id]\nCSeq: 2 ACK\nMax-Forwards: 70\nContent-Length: 0\n\n]]></send>\n"
           "</scenario>\n";
}

// The call to 100 that transfers: answered, then the REFER naming the
// consultation call of the same number (its Call-ID is consult-N@127.0.0.3).
std::string transfer_scenario() {
    std::string in_dialog = "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
                            "From: <sip:101@pbx.test>;tag=[pid]SIPpTag00[call_number]\nTo:[$to]\n[routes]\n"
                            "Call-ID: [call_id]\n";
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"transfer\">\n" +
           invite_with_credentials("100") +
           "<recv response=\"200\" rrs=\"true\"><action><ereg regexp=\".*\" search_in=\"hdr\" header=\"To:\" "
           "assign_to=\"to\"/></action></recv>\n"
           "<send><![CDATA[\n\nACK [next_url] SIP/2.0\n" + in_dialog +
           "CSeq: 2 ACK\nMax-Forwards: 70\nContent-Length: 0\n\n]]></send>\n"
           "<pause milliseconds=\"200\"/>\n"
           "<send retrans=\"500\"><![CDATA[\n\nREFER [next_url] SIP/2.0\n" + in_dialog +
           "CSeq: 3 REFER\nMax-Forwards: 70\nContact: <sip:101@[local_ip]:[local_port]>\n"
           "Refer-To: <sip:102@pbx.test?Replaces=consult-[call_number]%40127.0.0.3%3Bto-tag%3Dx%3Bfrom-tag%3Dy>\n"
           "Referred-By: <sip:101@pbx.test>\nContent-Length: 0\n\n]]></send>\n"
           "<recv response=\"202\"/>\n<recv request=\"NOTIFY\"/>\n" + ok_to_last() +
           "<recv request=\"BYE\"/>\n" + ok_to_last() + "</scenario>\n";
}

// 100 answers at once and is hung up by the daemon once 102 has left.
std::string phone100_scenario() {
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"phone100\">\n<recv request=\"INVITE\"/>\n"
           "<send retrans=\"500\"><![CDATA[\n\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n"
           "[last_To:];tag=[pid]SIPpTag01[call_number]\n[last_Call-ID:]\n[last_CSeq:]\n"
           "Contact: <sip:100@[local_ip]:[local_port]>\nContent-Type: application/sdp\nContent-Length: [len]\n\n" +
           std::string(sdp) + "\n]]></send>\n<recv request=\"ACK\"/>\n<recv request=\"BYE\"/>\n" + ok_to_last() +
           "</scenario>\n";
}

// 102 rings, answers 1.2 s later (the transfer has happened by then) and
// hangs up; its INVITE's headers are kept for the answer.
std::string phone102_scenario() {
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"phone102\">\n"
           "<recv request=\"INVITE\" rrs=\"true\"><action><ereg regexp=\".*\" search_in=\"hdr\" header=\"From:\" "
           "assign_to=\"caller\"/></action></recv>\n"
           "<send><![CDATA[\n\nSIP/2.0 180 Ringing\n[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]SIPpTag01[call_number]\n"
           "[last_Call-ID:]\n[last_CSeq:]\nContact: <sip:102@[local_ip]:[local_port]>\nContent-Length: 0\n\n]]></send>\n"
           "<pause milliseconds=\"1200\"/>\n"
           "<send retrans=\"500\"><![CDATA[\n\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n"
           "[last_To:];tag=[pid]SIPpTag01[call_number]\n[last_Call-ID:]\n[last_CSeq:]\n"
           "Contact: <sip:102@[local_ip]:[local_port]>\nContent-Type: application/sdp\nContent-Length: [len]\n\n" +
           std::string(sdp) + "\n]]></send>\n<recv request=\"ACK\"/>\n<pause milliseconds=\"200\"/>\n"
           "<send retrans=\"500\"><![CDATA[\n\nBYE [next_url] SIP/2.0\n"
           "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
           "From: <sip:102@[local_ip]>;tag=[pid]SIPpTag01[call_number]\nTo:[$caller]\n[routes]\nCall-ID: [call_id]\n"
           "CSeq: 1 BYE\nMax-Forwards: 70\nContent-Length: 0\n\n]]></send>\n<recv response=\"200\"/>\n</scenario>\n";
}

void row(const std::string& dir, const std::string& path, const std::string& cells) {
    bench::write_text(dir + "/" + path, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<row>" + cells + "</row>");
}

// A sipp run of the scenario for every transfer, in dir (where it writes its
// files), its screen in NAME.out; a caller (server not 0) from a port of its
// own, a phone on the port the options name.
pid_t sipp_run(const std::string& dir, const std::string& name, const std::vector<std::string>& options, int server) {
    std::string command = "cd " + dir + " && exec sipp -sf " + dir + "/" + name + ".xml -m " +
                          std::to_string(transfers) + " -aa -nostdin -timeout 120 -timeout_error -recv_timeout 20000";
    for (const std::string& o : options) command += " " + o;
    if (server) command += " 127.0.0.1:" + std::to_string(server);
    return bench::spawn({"/bin/sh", "-c", command}, dir + "/" + name + ".out");
}

// A phone of NAME.xml at the address on a port it holds; its pid in pid.
int start_phone(const std::string& dir, const std::string& name, const char* ip, pid_t& pid) {
    return bench::start_holding(
        SOCK_DGRAM, "sipp as a phone (Debian package sip-tester)", pid,
        [&](int port) { return sipp_run(dir, name, {"-i", ip, "-p", std::to_string(port)}, 0); }, ip);
}

// The clock ticks each thread of the process has used, by thread id.
std::map<long, long> thread_ticks(pid_t pid) {
    std::map<long, long> ticks;
    std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(tasks.c_str());
    if (!d) return ticks;
    while (dirent* e = readdir(d)) {
        long tid = strtol(e->d_name, nullptr, 10);
        if (tid <= 0) continue;
        long t = bench::stat_ticks(tasks + "/" + e->d_name + "/stat");
        if (t >= 0) ticks[tid] = t;
    }
    closedir(d);
    return ticks;
}

// Where the figure goes: the CPU per transfer of each thread that did work,
// in the order the threads were started: "loop" is the server loop (the SIP
// messages and the call logic); the others (the RTP thread, the storage
// writers...) carry no names and are told apart by their share.
void print_thread_split(pid_t pid, const std::map<long, long>& before, const std::map<long, long>& after,
                        long done) {
    std::string line;
    double us_per_tick = 1e6 / double(sysconf(_SC_CLK_TCK));
    for (const auto& [tid, t] : after) {
        auto b = before.find(tid);
        long used = t - (b == before.end() ? 0 : b->second);
        if (used <= 0) continue;
        char cell[64];
        snprintf(cell, sizeof cell, " %s%.0f", tid == pid ? "loop " : "", double(used) * us_per_tick / double(done));
        line += cell;
    }
    printf("attended_transfer: cpu-us per transfer by quilmd thread:%s\n", line.c_str());
}

int wait_status(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int, char** argv) {
    if (system("command -v sipp >/dev/null 2>&1") != 0) {
        fprintf(stderr, "sipp is missing: install the Debian package sip-tester\n");
        return 1;
    }
    std::string self = argv[0];
    std::string bin = self.substr(0, self.rfind('/') + 1);
    char tmpl[] = "/tmp/quilm_transfer_bench_XXXXXX";
    std::string dir = mkdtemp(tmpl);
    for (const char* d : {"/accesslist", "/domains", "/domain_alias", "/users", "/user_alias", "/extensions"})
        mkdir((dir + d).c_str(), 0755);
    row(dir, "accesslist/1.xml", "<adr>127.0.0.0</adr><mask>8</mask><type>true</type>");
    row(dir, "domains/1.xml", "<name>pbx.test</name>");
    row(dir, "domain_alias/1.xml", "<domain>1</domain><name>pbx.test</name>");
    for (int i : {0, 1, 2}) {
        std::string id = std::to_string(i + 10), name = std::to_string(100 + i);
        row(dir, "users/" + id + ".xml",
            "<alias>" + id + "</alias><domain>1</domain><id>" + id + "</id><type>extensions</type>");
        row(dir, "user_alias/" + id + ".xml",
            "<domain>1</domain><name>" + name + "</name><type>acc</type><user>" + id + "</user>");
        row(dir, "extensions/" + id + ".xml", "<password>pw" + name + "secret</password>");
    }
    bench::write_text(dir + "/consult.xml", consult_scenario());
    bench::write_text(dir + "/transfer.xml", transfer_scenario());
    bench::write_text(dir + "/phone100.xml", phone100_scenario());
    bench::write_text(dir + "/phone102.xml", phone102_scenario());

    std::vector<std::string> args;
    int server = bench::quilmd_first_start(bin + "quilmd", dir, args,
                                           {{"max_udp_invite", "0"}, {"log_event_general", "0"},
                                            {"log_event_sip", "0"}, {"log_event_app", "0"}, {"log_event_media", "0"}});
    args.insert(args.end(), {"--ipv6", "false"});
    pid_t quilmd = bench::quilmd_spawn(args, dir, dir + "/quilmd.out", server);
    pid_t phone100 = 0, phone102 = 0;
    int port100 = start_phone(dir, "phone100", "127.0.0.2", phone100);
    int port102 = start_phone(dir, "phone102", "127.0.0.4", phone102);
    if (!call_bench::register_phone(dir, server, port100, "100", "127.0.0.2") ||
        !call_bench::register_phone(dir, server, port102, "102", "127.0.0.4")) {
        bench::stop(phone100);
        bench::stop(phone102);
        bench::stop(quilmd);
        return 1;
    }
    bench::wait_until_quiet(quilmd, 10);
    std::string r = std::to_string(rate);
    long long before = bench::cpu_ns(quilmd);
    std::map<long, long> threads_before = thread_ticks(quilmd);
    pid_t consult = sipp_run(
        dir, "consult", {"-i", "127.0.0.3", "-au", "101", "-ap", "pw101secret", "-r", r, "-l", "100", "-cid_str", "consult-%u@%s"},
        server);
    usleep(transfer_offset_ms * 1000);
    pid_t transfer =
        sipp_run(dir, "transfer", {"-i", "127.0.0.3", "-au", "101", "-ap", "pw101secret", "-r", r, "-l", "100"}, server);
    int consult_status = wait_status(consult), transfer_status = wait_status(transfer);
    int phone102_status = wait_status(phone102), phone100_status = wait_status(phone100);
    long long after = bench::cpu_ns(quilmd);
    std::map<long, long> threads_after = thread_ticks(quilmd);
    bench::stop(quilmd);
    long done = bench::sipp_successful_calls(bench::read_text(dir + "/transfer.out"));
    long consulted = bench::sipp_successful_calls(bench::read_text(dir + "/consult.out"));
    long connected = bench::sipp_successful_calls(bench::read_text(dir + "/phone102.out"));
    if (done < transfers || consulted < transfers || connected < transfers || consult_status || transfer_status ||
        phone102_status || phone100_status) {
        fprintf(stderr,
                "attended_transfer: %ld transfers, %ld consultations ended, %ld answers connected of %d "
                "(sipp status %d %d %d %d); the screens are in %s\n",
                done, consulted, connected, transfers, consult_status, transfer_status, phone102_status,
                phone100_status, dir.c_str());
        return 1;
    }
    double us = double(after - before) / 1000.0 / double(done);
    print_thread_split(quilmd, threads_before, threads_after, done);
    double floor_us = transfer_floor::floor_us();
    if (floor_us <= 0) bench::fail("no floor figure (its reason above)");
    printf("attended_transfer: %.0f cpu-us per transfer, %.0f us for a replay of its system calls (information, no "
           "floor)\n",
           us, floor_us);
    // CPU time: lower is better, so the ratio is budget / ours.
    printf("bench-ratio: attended_transfer ours=%.1f peer=budget:%.0f unit=cpu-us/transfer ratio=%.3f target=1\n", us,
           budget_us, us > 0 ? budget_us / us : 0.0);
    fflush(stdout);
    bench::remove_folder(dir);
    return 0;
}
