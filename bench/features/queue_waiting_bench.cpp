// Callers waiting in a call queue and being distributed, measured on quilmd
// as a process. 1,000 sipp callers (extension 100, each sending a PCMU
// stream) call queue 300, which has no agent, and wait 60 s with its music:
// quilmd's CPU time (all threads, /proc) per waiting caller-second, and its
// resident growth per waiting caller. A wave must leave nothing behind once
// its callers are gone: no call or leg, and the heap's bytes in use (quilmd's
// status) after the second wave may exceed those after the first by no more
// than a small budget per caller. The resident size cannot tell: memory the
// allocator keeps for reuse, laid out as the first wave left it, stays
// resident whether or not anything holds it. Then two sipp
// phones registered as agents 201 and 202 of queue 301 (answer, 1 s of talk,
// BYE) drain 200 callers, four at a time: connected calls per CPU-second
// (the two agents take about one call a second between them, so 1,000 would
// take a quarter of an hour). Asterisk and FreeSWITCH are not in Debian 12,
// so there is no peer doing the same work: every line compares with a budget.
#include "bench/calls/call_scenarios.h"
#include "bench/core/bench_ratio.h"
#include "bench/rest/rest_bench_client.h"
#include "util/json.h"
#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

// make bench's quick mode: 20 callers wait 8 s, settle 2 s, 4 are drained.
const int waiting_callers = bench::sized(1000, 20);
const int wait_ms = bench::sized(60000, 8000);
// The callers come in at this rate; the measurement starts once all wait.
constexpr int call_rate = 100;
const int settle_seconds = bench::sized(15, 2);
// Callers in queue 301 at once: one talking to each agent and one waiting
// for each. Two agents take a call about every 1.5 s between them, so all
// 1,000 callers at once would wait up to 12 minutes with the music (the
// waves above measure that) and the line would count music, not
// distribution.
constexpr int drained_at_once = 4;
// CPU microseconds per waiting caller-second.
constexpr double waiting_budget_us = 400;
// Heap bytes a wave may leave in use per caller once its callers are gone:
// far below what one waiting call holds (tens of kilobytes), above what the
// caller's call records and counters add by design.
constexpr double kept_budget_bytes = 1024;
const char* const root_password = "bench-root";

// One caller: 100 calls the queue with its credentials, is answered by the
// queue, streams its PCMU file and either hangs up after hold_ms or (hold_ms
// 0) waits for the queue to end the call after the agent's BYE.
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

// An agent's phone: answers, talks a second and hangs up, call after call.
std::string agent_scenario() {
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"agent\">\n"
           "<recv request=\"INVITE\" rrs=\"true\"><action><ereg regexp=\".*\" search_in=\"hdr\" header=\"From:\" "
           "assign_to=\"caller\"/></action></recv>\n"
           "<send>\n<![CDATA[\n\nSIP/2.0 180 Ringing\n[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]SIPpTag01[call_number]\n"
           "[last_Call-ID:]\n[last_CSeq:]\nContact: <sip:agent@[local_ip]:[local_port]>\nContent-Length: 0\n\n]]>\n</send>\n"
           "<label id=\"answer\"/>\n<send retrans=\"500\">\n<![CDATA[\n\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n"
           "[last_To:];tag=[pid]SIPpTag01[call_number]\n[last_Call-ID:]\n[last_CSeq:]\n[last_Record-Route:]\n"
           "Contact: <sip:agent@[local_ip]:[local_port]>\nContent-Type: application/sdp\nContent-Length: [len]\n\n" +
           std::string(call_bench::sdp) +
           "\n]]>\n</send>\n<recv request=\"INVITE\" optional=\"true\" next=\"answer\"/>\n<recv request=\"ACK\"/>\n"
           "<pause milliseconds=\"1000\"/>\n"
           "<send retrans=\"500\">\n<![CDATA[\n\nBYE [next_url] SIP/2.0\n"
           "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
           "From: <sip:agent@[local_ip]>;tag=[pid]SIPpTag01[call_number]\nTo: [$caller]\n[routes]\n"
           "Call-ID: [call_id]\nCSeq: 1 BYE\nMax-Forwards: 70\nContent-Length: 0\n\n]]>\n</send>\n"
           "<recv response=\"200\"/>\n</scenario>\n";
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

// The caller's stream (10 s of 600 Hz, raw mu-law) and the queue's music
// (10 s of 350 Hz as a WAV file).
void write_audio(const std::string& dir) {
    std::string raw, pcm;
    for (int i = 0; i < 80000; i++) {
        raw += char(ulaw(int(8000 * std::sin(2 * M_PI * 600 * i / 8000.0))));
        int16_t v = int16_t(8000 * std::sin(2 * M_PI * 350 * i / 8000.0));
        pcm.append(reinterpret_cast<const char*>(&v), 2);
    }
    bench::write_text(dir + "/caller.ulaw", raw);
    auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [](uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); };
    std::string wav = "RIFF" + u32(uint32_t(36 + pcm.size())) + "WAVEfmt " + u32(16) + u16(1) + u16(1) + u32(8000) +
                      u32(16000) + u16(2) + u16(16) + "data" + u32(uint32_t(pcm.size())) + pcm;
    mkdir((dir + "/audio_moh").c_str(), 0755);
    bench::write_text(dir + "/audio_moh/music.wav", wav);
}

// The two queues and the agents' accounts (extensions 201 and 202 beside the
// 100 and 102 of the call benchmarks' tenant).
void write_queues(const std::string& dir) {
    for (const char* d : {"/acds", "/mohs", "/users", "/user_alias", "/extensions"}) mkdir((dir + d).c_str(), 0755);
    auto row = [&](const std::string& path, const std::string& cells) {
        bench::write_text(dir + "/" + path, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<row>" + cells + "</row>");
    };
    for (int i : {11, 12}) {
        std::string id = std::to_string(i), name = i == 11 ? "201" : "202";
        row("users/" + id + ".xml", "<alias>" + id + "</alias><domain>1</domain><id>" + id + "</id><type>extensions</type>");
        row("user_alias/" + id + ".xml", "<domain>1</domain><name>" + name + "</name><type>acc</type><user>" + id + "</user>");
        row("extensions/" + id + ".xml", "<password>pw" + name + "secret</password>");
    }
    row("mohs/1.xml", "<type>file</type><file>music.wav</file>");
    for (int q : {300, 301}) {
        std::string id = std::to_string(q), row_id = q == 300 ? "1" : "2";
        row("users/" + id + ".xml", "<alias>" + id + "</alias><domain>1</domain><id>" + row_id + "</id><type>acds</type>");
        row("user_alias/" + id + ".xml", "<domain>1</domain><name>" + id + "</name><type>acc</type><user>" + id + "</user>");
        row("acds/" + row_id + ".xml",
            std::string("<moh>1</moh><ringback>false</ringback><algorithm>idle</algorithm>") +
                (q == 301 ? "<all_agents>201 202</all_agents><delay>1</delay>" : ""));
    }
}

// sipp's calls of a run: count callers of the queue at the rate, at most
// at_once of them at a time (all of them when 0).
pid_t start_callers(const std::string& dir, int port, const std::string& scenario, int count, const std::string& out,
                    int at_once = 0) {
    std::vector<std::string> args = {"sipp", "-sf", dir + "/" + scenario, "-m", std::to_string(count), "-r",
        std::to_string(call_rate), "-l", std::to_string(at_once > 0 ? at_once : count), "-i",
        "127.0.0.2", "-au", "100", "-ap",
        "pw100secret", "-mp", std::to_string(bench::port_candidate(SOCK_DGRAM)), "-nostdin",
        "-timeout", "3600"};
    for (std::string& option : bench::sipp_counted_options(dir, out)) args.push_back(option);
    args.push_back("127.0.0.1:" + std::to_string(port));
    return bench::spawn(args, dir + "/" + out);
}

struct wave_figures {
    long rss_during = 0;
    double us_per_caller_second = 0;
    long calls = 0;
};

// A number member of a JSON object; -1 when it is missing.
long json_number(const json_value& object, const char* name) {
    return object.has_number(name) ? long(object.get_int64(name)) : -1;
}

// What quilmd holds, from its status: the heap's bytes in use (its buffer
// pool, from which every object made with new and every string comes:
// "memstat2" in KiB), its calls and legs, the call records it keeps (each
// call adds its own, by design), and its resident size beside.
struct held_figures {
    long heap_bytes = -1;
    long calls = -1, legs = -1;
    long records = 0;
    long rss = 0;
};

held_figures held_by(int http_port, pid_t ours) {
    held_figures h;
    bench::reply r = bench::ask(http_port, "GET", "/rest/system/status", "", bench::basic_header("admin", root_password));
    if (r.status != 200) {
        fprintf(stderr, "queue_waiting: the status answered %d %s\n", r.status, r.body.c_str());
        return h;
    }
    json_value status = json_value::from_text(str(r.body.data(), int(r.body.size())));
    h.heap_bytes = bench::heap_bytes_of_status(r.body);
    h.calls = json_number(status, "current_calls");
    h.legs = json_number(status, "current_legs");
    for (const char* table : {"obj_cdrs", "trunk_cdrs", "ext_cdr", "ivr_cdr"})
        h.records += std::max(0L, json_number(status, table));
    h.rss = bench::rss_bytes(ours);
    return h;
}

// One wave of waiting callers: the CPU of quilmd from the moment all wait
// until the first could hang up, and its resident size then.
wave_figures waiting_wave(const std::string& dir, int port, pid_t ours, const char* name) {
    wave_figures f;
    pid_t callers = start_callers(dir, port, "waiting.xml", waiting_callers, name);
    // All callers are in once the last has come in at the rate.
    sleep(waiting_callers / call_rate + 3);
    long long start = bench::tree_cpu_ns(bench::process_tree(ours));
    int seconds = wait_ms / 1000 - waiting_callers / call_rate - 6;
    sleep(seconds);
    long long used = bench::tree_cpu_ns(bench::process_tree(ours)) - start;
    f.rss_during = bench::rss_bytes(ours);
    f.us_per_caller_second = double(used) / 1000.0 / (double(waiting_callers) * seconds);
    f.calls = bench::wait_streaming_sipp(callers, waiting_callers, dir, name);
    fprintf(stderr, "queue_waiting %s: %ld calls, %.1f us per caller-second, %ld bytes resident\n", name, f.calls,
            f.us_per_caller_second, f.rss_during);
    return f;
}

pid_t start_agent(const std::string& dir, const std::string& user, int& port) {
    pid_t agent = 0;
    port = bench::start_holding(
        SOCK_DGRAM, "sipp as an agent (Debian package sip-tester)", agent,
        [&](int p) {
            return bench::spawn({"sipp", "-sf", dir + "/agent.xml", "-i", "127.0.0.4", "-p", std::to_string(p), "-aa",
                                 "-nostdin", "-mp", std::to_string(bench::port_candidate(SOCK_DGRAM))},
                                dir + "/agent" + user + ".out");
        },
        "127.0.0.4");
    return agent;
}

bool register_agent(const std::string& dir, int server_port, const std::string& user, int agent_port) {
    std::string scenario = call_bench::register_scenario(user);
    for (size_t at; (at = scenario.find("@[local_ip]:[local_port]>")) != std::string::npos;)
        scenario.replace(at, 25, "@[local_ip]:" + std::to_string(agent_port) + ">");
    bench::write_text(dir + "/register" + user + ".xml", scenario);
    for (int i = 0; i < 50; i++) {
        std::string command = "cd " + dir + " && sipp -sf " + dir + "/register" + user + ".xml -au " + user + " -ap pw" +
                              user + "secret -m 1 -i 127.0.0.4 -timeout 10 -timeout_error 127.0.0.1:" +
                              std::to_string(server_port) + " >" + dir + "/register" + user + ".out 2>&1";
        if (system(command.c_str()) == 0) return true;
        usleep(200000);
    }
    fprintf(stderr, "agent %s did not register: %s\n", user.c_str(),
            bench::read_text(dir + "/register" + user + ".out").c_str());
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (system("command -v sipp >/dev/null 2>&1") != 0) {
        fprintf(stderr, "sipp is missing: install the Debian package sip-tester\n");
        return 1;
    }
    int drained_callers = bench::count_argument(argc, argv, bench::sized(200, 4));   // fewer for a quick look
    std::string self = argv[0];
    std::string bin = self.substr(0, self.rfind('/') + 1);
    char tmpl[] = "/tmp/quilm_bench_XXXXXX";
    std::string dir = mkdtemp(tmpl);
    call_bench::write_scenarios(dir);
    write_queues(dir);
    write_audio(dir);
    bench::write_text(dir + "/waiting.xml", caller_scenario(dir, "300", wait_ms));
    bench::write_text(dir + "/drained.xml", caller_scenario(dir, "301", 0));
    bench::write_text(dir + "/agent.xml", agent_scenario());
    int port = 0, phone_port = 0, http_port = 0;
    pid_t phone = 0;
    // Neither the new-call rate guard nor the media load guards may turn
    // callers away (above performance_limit per cent of the media thread new
    // calls are refused, and nearer to 100 calls are dropped; at 100 neither
    // happens): both waves are the same 1,000 callers, or their sizes could
    // not be compared.
    // The status is read as the system administrator over Basic access.
    pid_t ours = call_bench::start_quilmd_with_phone(
        bin + "quilmd", dir, port, phone_port, phone,
        {{"max_expires", "7200"}, {"max_udp_invite", "0"}, {"performance_limit", "100"},
         {"pw_pass", bench::text_of(md5_hex(str(root_password)))}, {"pw_api", "true"}},
        &http_port);
    if (ours < 0) {
        fprintf(stderr, "queue benchmark failed: quilmd and its phone did not start (reasons above)\n");
        return 1;
    }
    bench::wait_until_quiet(ours, 20);
    long idle_rss = bench::rss_bytes(ours);

    // What each wave leaves is read alike: once its calls' deferred ends
    // are past and the server is quiet.
    wave_figures first = waiting_wave(dir, port, ours, "first");
    sleep(settle_seconds);
    bench::wait_until_quiet(ours, settle_seconds);
    held_figures after_first = held_by(http_port, ours);
    wave_figures second = waiting_wave(dir, port, ours, "second");
    // Nothing compares with what the second wave leaves: the agents may come
    // once the server has done with its callers.
    sleep(settle_seconds);
    bench::wait_until_quiet(ours, settle_seconds);
    held_figures after_second = held_by(http_port, ours);
    std::string gone = bench::server_gone(ours, dir + "/quilmd.out");
    if (!gone.empty()) {
        fprintf(stderr, "queue benchmark failed: quilmd is gone after the waiting callers: %s\nits files are in %s\n",
                gone.c_str(), dir.c_str());
        bench::stop(phone);
        return 1;
    }
    bool complete = first.calls >= waiting_callers * 9 / 10 && second.calls >= waiting_callers * 9 / 10;
    double per_caller = double(first.rss_during - idle_rss) / waiting_callers;
    double second_growth = double(second.rss_during) / double(first.rss_during);
    double kept_per_caller = double(after_second.heap_bytes - after_first.heap_bytes) / waiting_callers;
    fprintf(stderr,
            "queue_waiting: second wave at %.3f of the first's resident size; after the first wave %ld heap bytes in "
            "use, %ld resident, %ld calls, %ld legs, %ld call records; after the second %ld heap bytes in use, %ld "
            "resident, %ld calls, %ld legs, %ld call records: %.0f heap bytes and %.0f resident bytes kept per "
            "caller\n",
            second_growth, after_first.heap_bytes, after_first.rss, after_first.calls, after_first.legs,
            after_first.records, after_second.heap_bytes, after_second.rss, after_second.calls, after_second.legs,
            after_second.records, kept_per_caller, double(after_second.rss - after_first.rss) / waiting_callers);
    // Lines only from waves whose callers all waited their time: lower is
    // better for both, the ratio is budget over ours.
    if (complete) {
        // The budget is the floor of the work (queue_waiting_floor_bench: a
        // socket per caller, one recv and one sendto per 20 ms packet, took at
        // least 405.6 us per caller-second on the benchmark machine).
        printf("bench-ratio: queue_waiting_cpu ours=%.4g peer=budget:%g unit=us ratio=%.3f target=1\n",
               first.us_per_caller_second, waiting_budget_us,
               first.us_per_caller_second > 0 ? waiting_budget_us / first.us_per_caller_second : 0.0);
        printf("bench-ratio: queue_waiting_memory ours=%.0f peer=budget:49152 unit=bytes ratio=%.3f target=1\n",
               per_caller, per_caller > 0 ? 49152 / per_caller : 0.0);
        fflush(stdout);
    } else {
        fprintf(stderr, "queue_waiting failed: %ld and %ld of %d callers waited their time in the two waves\n",
                first.calls, second.calls, waiting_callers);
    }
    // What a wave keeps after its callers left, counted where it is held.
    bool measured = after_first.heap_bytes >= 0 && after_second.heap_bytes >= 0;
    bool nothing_held = after_first.calls == 0 && after_first.legs == 0 && after_second.calls == 0 &&
                        after_second.legs == 0;
    // A quick run's few callers keep too few bytes to tell from the rest.
    bool kept_ok = measured && nothing_held && (bench::quick() || kept_per_caller <= kept_budget_bytes);
    if (!measured)
        fprintf(stderr, "queue_waiting_memory failed: quilmd's status gave no heap figure\n");
    else if (!nothing_held)
        fprintf(stderr, "queue_waiting_memory failed: calls or legs are left after a wave (%ld and %ld after the "
                        "first, %ld and %ld after the second)\n",
                after_first.calls, after_first.legs, after_second.calls, after_second.legs);
    else if (!kept_ok)
        fprintf(stderr, "queue_waiting_memory failed: the second wave left %.0f heap bytes in use per caller (at most "
                        "%.0f)\n", kept_per_caller, kept_budget_bytes);

    int agent_ports[2] = {0, 0};
    pid_t agents[2] = {start_agent(dir, "201", agent_ports[0]), start_agent(dir, "202", agent_ports[1])};
    bool registered = register_agent(dir, port, "201", agent_ports[0]) && register_agent(dir, port, "202", agent_ports[1]);
    long connected = 0;
    double per_cpu_second = 0;
    if (registered) {
        long long start = bench::tree_cpu_ns(bench::process_tree(ours));
        pid_t callers = start_callers(dir, port, "drained.xml", drained_callers, "drained", drained_at_once);
        connected = bench::wait_streaming_sipp(callers, drained_callers, dir, "drained");
        long long used = bench::tree_cpu_ns(bench::process_tree(ours)) - start;
        per_cpu_second = used > 0 ? double(connected) / (double(used) / 1e9) : 0;
        fprintf(stderr, "queue_distribution: %ld of %d callers connected, %.1f per CPU-second\n", connected,
                drained_callers, per_cpu_second);
    }
    bool drained = registered && connected >= drained_callers * 9 / 10;
    if (drained) {
        printf("bench-ratio: queue_distribution ours=%.4g peer=budget:400 unit=calls/cpu-s ratio=%.3f target=1\n",
               per_cpu_second, per_cpu_second / 400);
        fflush(stdout);
    } else {
        fprintf(stderr, "queue_distribution failed: %s\n",
                registered ? (std::to_string(connected) + " of " + std::to_string(drained_callers) +
                              " callers connected to an agent").c_str()
                           : "the agents did not register");
    }
    for (pid_t a : agents) bench::stop(a);
    bench::stop(phone);
    bench::stop(ours);
    bool ok = complete && kept_ok && drained;
    if (ok) {
        std::string command = "rm -rf " + dir;
        if (system(command.c_str()) != 0) fprintf(stderr, "could not remove %s\n", dir.c_str());
    } else {
        fprintf(stderr, "queue benchmark failed (reasons above); its files are in %s\n", dir.c_str());
    }
    return ok ? 0 : 1;
}
