// Callers leaving voicemail at once, measured on quilmd as a process: 200
// sipp callers (extension 100, each sending a PCMU stream) call extension
// 101, which has no registration, so its mailbox answers, plays its greeting
// and records each caller for about 45 s. The line is quilmd's CPU time (all
// threads, /proc) per recorded message-minute, over 30 s in which all
// callers record (the recording's cost per second is steady: a longer
// window only makes the run longer). No program in Debian 12 records voicemail for the same
// comparison: the line compares with a budget of 0.025 CPU-seconds, the floor
// of the work (queue_waiting_floor_bench record: a socket per caller, one recv
// and one sendto per 20 ms packet and one write per second took at least
// 0.0251 CPU-s per recorded minute on the benchmark machine).
#include "bench/calls/call_scenarios.h"
#include "bench/core/bench_ratio.h"
#include <cmath>
#include <cstdint>
#include <sys/wait.h>

namespace {

// make bench's quick mode: 5 callers, each up 12 s, 3 s measured.
int callers_total = bench::sized(200, 5);
constexpr int call_rate = 50;
const int hold_ms = bench::sized(45000, 12000);
const int measured_seconds = bench::sized(30, 3);

// One caller: 100 calls the mailbox's extension with its credentials, is
// answered by the mailbox, streams its PCMU file and hangs up after hold_ms.
std::string caller_scenario(const std::string& dir, const std::string& queue, int hold_ms) {
    auto invite = [&](int cseq, const char* credentials) {
        return "<send retrans=\"500\">\n<![CDATA[\n\nINVITE sip:" + queue + "@pbx.test SIP/2.0\n"
               "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
               "From: <sip:100@pbx.test>;tag=[pid]SIPpTag00[call_number]\n"
               "To: <sip:" + queue + "@pbx.test>\nCall-ID: [call_id]\nCSeq: " + std::to_string(cseq) +
               " INVITE\nMax-Forwards: 70\nContact: <sip:100@[local_ip]:[local_port]>\n" + credentials +
               "Content-Type: application/sdp\nContent-Length: [len]\n\n" + call_bench::sdp + "\n]]>\n</send>\n";
    };
    std::string s = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"caller\">\n";
    s += invite(1, "");
    s += "<recv response=\"100\" optional=\"true\"/>\n"
         "<recv response=\"407\" optional=\"true\" auth=\"true\" next=\"challenged\"/>\n"
         "<recv response=\"401\" auth=\"true\"/>\n<label id=\"challenged\"/>\n"
         "<send>\n<![CDATA[\n\nACK sip:" + queue + "@pbx.test SIP/2.0\n[last_Via:]\n[last_From:]\n[last_To:]\n"
         "Call-ID: [call_id]\nCSeq: 1 ACK\nMax-Forwards: 70\nContent-Length: 0\n\n]]>\n</send>\n";
    s += invite(2, "[authentication]\n");
    s += "<label id=\"1\"/>\n<recv response=\"100\" optional=\"true\" next=\"1\"/>\n"
         "<recv response=\"180\" optional=\"true\" next=\"1\"/>\n<recv response=\"183\" optional=\"true\" next=\"1\"/>\n"
         "<recv response=\"200\" rrs=\"true\"/>\n"
         "<send>\n<![CDATA[\n\nACK [next_url] SIP/2.0\nVia: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
         "[last_From:]\n[last_To:]\n[routes]\nCall-ID: [call_id]\nCSeq: 2 ACK\nMax-Forwards: 70\nContent-Length: 0\n\n]]>\n"
         "</send>\n<nop><action><exec rtp_stream=\"" + dir + "/caller.ulaw,-1,0\"/></action></nop>\n";
    if (hold_ms > 0) {
        s += "<pause milliseconds=\"" + std::to_string(hold_ms) + "\"/>\n"
             "<send retrans=\"500\">\n<![CDATA[\n\nBYE [next_url] SIP/2.0\n"
             "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n[last_From:]\n[last_To:]\n[routes]\n"
             "Call-ID: [call_id]\nCSeq: 3 BYE\nMax-Forwards: 70\nContent-Length: 0\n\n]]>\n</send>\n"
             "<recv response=\"200\"/>\n";
    } else {
        s += "<recv request=\"BYE\" timeout=\"3600000\"/>\n"
             "<send>\n<![CDATA[\n\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:]\n[last_Call-ID:]\n"
             "[last_CSeq:]\nContent-Length: 0\n\n]]>\n</send>\n";
    }
    return s + "</scenario>\n";
}

// G.711 mu-law of a 16-bit sample.
unsigned char ulaw(int sample) {
    int sign = sample < 0 ? 0x80 : 0;
    if (sample < 0) sample = -sample;
    if (sample > 32635) sample = 32635;
    sample += 0x84;
    int exponent = 7;
    for (int mask = 0x4000; (sample & mask) == 0 && exponent > 0; mask >>= 1) exponent--;
    int mantissa = (sample >> (exponent + 3)) & 0x0F;
    return static_cast<unsigned char>(~(sign | (exponent << 4) | mantissa));
}

void write_mailbox(const std::string& dir) {
    std::string raw;
    for (int i = 0; i < 80000; i++) raw += char(ulaw(int(8000 * std::sin(2 * M_PI * 800 * i / 8000.0))));
    bench::write_text(dir + "/caller.ulaw", raw);
    for (const char* d : {"/users", "/user_alias", "/extensions", "/recordings"}) mkdir((dir + d).c_str(), 0755);
    auto row = [&](const std::string& path, const std::string& cells) {
        bench::write_text(dir + "/" + path, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<row>" + cells + "</row>");
    };
    row("users/11.xml", "<alias>11</alias><domain>1</domain><id>11</id><type>extensions</type>");
    row("user_alias/11.xml", "<domain>1</domain><name>101</name><type>acc</type><user>11</user>");
    row("extensions/11.xml", "<password>pw101secret</password>");
}

// sipp's calls of a run: count callers of the queue at the rate, at most
// count at once.
pid_t start_callers(const std::string& dir, int port, const std::string& scenario, int count, const std::string& out) {
    std::vector<std::string> args = {"sipp", "-sf", dir + "/" + scenario, "-m", std::to_string(count), "-r",
        std::to_string(call_rate), "-l", std::to_string(count), "-i", "127.0.0.2", "-au", "100", "-ap",
        "pw100secret", "-mp", std::to_string(bench::port_candidate(SOCK_DGRAM)), "-nostdin",
        "-timeout", "300"};
    for (std::string& option : bench::sipp_counted_options(dir, out)) args.push_back(option);
    args.push_back("127.0.0.1:" + std::to_string(port));
    return bench::spawn(args, dir + "/" + out);
}


}  // namespace

int main(int argc, char** argv) {
    callers_total = bench::count_argument(argc, argv, callers_total);   // fewer for a quick look
    if (system("command -v sipp >/dev/null 2>&1") != 0) {
        fprintf(stderr, "sipp is missing: install the Debian package sip-tester\n");
        return 1;
    }
    std::string self = argv[0];
    std::string bin = self.substr(0, self.rfind('/') + 1);
    char tmpl[] = "/tmp/quilm_bench_XXXXXX";
    std::string dir = mkdtemp(tmpl);
    call_bench::write_scenarios(dir);
    write_mailbox(dir);
    bench::write_text(dir + "/leave.xml", caller_scenario(dir, "101", hold_ms));
    int port = 0, phone_port = 0;
    pid_t phone = 0;
    // The benchmark machine's disk may be fuller than the default reserve.
    pid_t ours = call_bench::start_quilmd_with_phone(bin + "quilmd", dir, port, phone_port, phone,
                                                     {{"max_udp_invite", "0"}, {"min_file_sys", "1"}});
    if (ours < 0) return 1;
    bench::wait_until_quiet(ours, 20);
    pid_t callers = start_callers(dir, port, "leave.xml", callers_total, "leave");
    // All callers are in and past the greeting.
    sleep(callers_total / call_rate + 6);
    long long start = bench::tree_cpu_ns(bench::process_tree(ours));
    sleep(measured_seconds);
    long long used = bench::tree_cpu_ns(bench::process_tree(ours)) - start;
    std::string gone = bench::server_gone(ours, dir + "/quilmd.out");
    if (!gone.empty()) {
        fprintf(stderr, "mailbox_record failed: quilmd is gone while its callers record: %s\nits files are in %s\n",
                gone.c_str(), dir.c_str());
        kill(callers, SIGTERM);
        bench::stop(phone);
        return 1;
    }
    long calls = bench::wait_streaming_sipp(callers, callers_total, dir, "leave");
    sleep(3);
    int files = 0;
    for (int i = 0; i < 10 * callers_total; i++) {
        struct stat st;
        if (stat((dir + "/recordings/msg" + std::to_string(i) + ".wav").c_str(), &st) == 0 && st.st_size > 0) files++;
    }
    double cpu_s = double(used) / 1e9;
    double per_minute = cpu_s / (double(callers_total) * measured_seconds / 60.0);
    fprintf(stderr, "mailbox_record: %ld calls, %d message files, %.2f CPU-s over %d s\n", calls, files, cpu_s,
            measured_seconds);
    bench::stop(phone);
    bench::stop(ours);
    // A run that recorded too few callers measured something else: no line.
    bool ok = callers_total > 0 && calls >= callers_total * 9 / 10 && files >= callers_total * 9 / 10 && used > 0;
    if (!ok) {
        fprintf(stderr, "mailbox_record failed: %ld of %d calls, %d message files; its files are in %s\n", calls,
                callers_total, files, dir.c_str());
        return 1;
    }
    bench::print_budget("mailbox_record", per_minute, 0.025, "cpu-s");
    std::string command = "rm -rf " + dir;
    if (system(command.c_str()) != 0) fprintf(stderr, "could not remove %s\n", dir.c_str());
    return 0;
}
