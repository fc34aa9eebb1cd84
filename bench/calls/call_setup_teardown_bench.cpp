// Whole calls through the server: sipp as extension 100 calls a sipp phone
// registered as extension 102, and each call runs INVITE, its digest
// challenge and ACK, INVITE with credentials, 100, 180, 200, ACK, BYE, 200
// (quilmd as a back-to-back agent: two legs per call, signalling only), each
// server first taking 1,100 uncounted calls, past its extensions' 1,000 kept
// call records. The
// peer is Kamailio (one worker, tm, record-route, auth, usrloc) as the
// registrar and stateful proxy between the same two sipp scenarios. The
// figure is calls per CPU-second of the server process. Also printed:
// quilmd's resident growth per call while 2,000 calls are held up.
// With --previous <quilmd> [name] (bench/calls/call_setup_teardown_previous_bench.sh,
// which builds the tree named in bench/calls/previous_tree): the same calls
// through today's quilmd and through that one, both up at once, in alternated
// rounds until the median of the rounds' ratios is known within 2.5% (at
// least 5 rounds, at most 12); the figure is each one's median of its rounds.
// After the calls, a replay of quilmd's own system calls of a call
// (call_setup_teardown_floor.h) is printed beside the figure: information, no
// floor; the target stays the peer's.
#include "bench/core/bench_ratio.h"
#include "bench/calls/call_scenarios.h"
#include "bench/calls/call_setup_teardown_floor.h"
#include "bench/core/server_process.h"
#include "bench/core/stable_rounds.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// make bench's quick mode: 10 calls (bench::sipp_calls_per_cpu_second), 10
// held for 3 s (call_bench::write_scenarios), 10 uncounted.
constexpr int calls = 2000;
constexpr int rate = 200;   // calls per second
const int held_calls = bench::sized(2000, 10);

// The caller's run of count calls at the rate; its screen in caller.out.
bool run_caller(const std::string& dir, const std::string& scenario, int port, int count, int call_rate) {
    std::string command = "cd " + dir + " && sipp -sf " + dir + "/" + scenario + " -m " + std::to_string(count) +
                          " -r " + std::to_string(call_rate) + " -l " + std::to_string(held_calls + 100) +
                          call_bench::caller_options() +
                          " -timeout 120 -timeout_error -recv_timeout 10000 127.0.0.1:" + std::to_string(port) + " >" +
                          dir + "/caller.out 2>&1";
    return system(command.c_str()) == 0;
}

// Calls a server takes before its first measured run: past them each
// extension has its 1,000 call records, and every call deletes the oldest,
// as a system that has run for a while does.
const int warm_calls = bench::sized(1100, 10);

double measure(const std::string& dir, pid_t server, int port) {
    // The warm-up call goes alone, then (once per server) the uncounted
    // calls; the measured run at the rate.
    static std::vector<pid_t> warmed;
    auto run = [&](int count) {
        if (count > 1) return run_caller(dir, "caller.xml", port, count, rate);
        if (!run_caller(dir, "caller.xml", port, 1, 1)) return false;
        for (pid_t p : warmed)
            if (p == server) return true;
        warmed.push_back(server);
        return run_caller(dir, "caller.xml", port, warm_calls, rate);
    };
    return bench::sipp_calls_per_cpu_second(server, calls, dir + "/caller.out", run,
                                            "no call through port " + std::to_string(port),
                                            "sipp through port " + std::to_string(port), "calls");
}

// quilmd's resident growth per call while held_calls calls are up at once.
double bytes_per_held_call(const std::string& dir, pid_t server, int port) {
    long before = bench::rss_bytes(server);
    pid_t caller = bench::spawn({"/bin/sh", "-c",
                                 "cd " + dir + " && sipp -sf " + dir + "/held.xml -m " + std::to_string(held_calls) +
                                     " -r 500 -l " + std::to_string(held_calls + 100) +
                                     call_bench::caller_options() +
                                     " -timeout 120 -recv_timeout 30000 127.0.0.1:" + std::to_string(port)},
                                dir + "/held.out");
    // At 500 calls per second all are up after 4 s; they hold for 20 s.
    sleep(bench::sized(12, 2));
    long during = bench::rss_bytes(server);
    int status = 0;
    waitpid(caller, &status, 0);
    return double(during - before) / held_calls;
}

// Rounds go on until the median of the rounds' ratios (ours over the
// previous tree's, both run under the same load) is known within
// ratio_tolerance; QUILM_BENCH_ROUNDS=n runs exactly n.
constexpr int least_rounds = 5;
constexpr int most_rounds = 12;
constexpr double ratio_tolerance = 0.025;

// Today's quilmd and the previous tree's, each with a data folder and a phone
// of its own, measured in turns (the order swapped every round, so that
// neither always runs on what the other left warm).
int side_by_side(const std::string& ours_bin, const std::string& previous_bin, const std::string& previous_name) {
    const char* rounds_text = getenv("QUILM_BENCH_ROUNDS");
    int fixed_rounds = rounds_text && atoi(rounds_text) > 0 ? atoi(rounds_text) : 0;
    int least = fixed_rounds ? fixed_rounds : least_rounds, most = fixed_rounds ? fixed_rounds : most_rounds;
    char tmpl[] = "/tmp/quilm_bench_XXXXXX";
    std::string top = mkdtemp(tmpl);
    struct tree {
        std::string dir;
        pid_t server = 0, phone = 0;
        int port = 0, phone_port = 0;
        std::vector<double> rates;
    } trees[2];
    const std::string bins[2] = {ours_bin, previous_bin};
    for (int t = 0; t < 2; t++) {
        trees[t].dir = top + (t == 0 ? "/ours" : "/previous");
        mkdir(trees[t].dir.c_str(), 0755);
        call_bench::write_scenarios(trees[t].dir);
        // The phone registers once: its binding must outlast every round
        // (the default max_expires grants 6 minutes, and after them the
        // calls went to the mailbox instead).
        trees[t].server = call_bench::start_quilmd_with_phone(bins[t], trees[t].dir, trees[t].port,
                                                              trees[t].phone_port, trees[t].phone,
                                                              {{"max_expires", "7200"}});
        if (trees[t].server < 0) {
            fprintf(stderr, "call_setup_teardown_previous: %s did not take its phone's registration\n",
                    bins[t].c_str());
            for (tree& u : trees) {
                if (u.phone > 0) bench::stop(u.phone);
                if (u.server > 0) bench::stop(u.server);
            }
            return 1;
        }
    }
    std::vector<double> ratios;
    int rounds = 0;
    while (!bench::rounds_settled(ratios, least, most, ratio_tolerance)) {
        for (int k = 0; k < 2; k++) {
            tree& t = trees[(rounds + k) % 2];
            t.rates.push_back(measure(t.dir, t.server, t.port));
        }
        rounds++;
        ratios.push_back(trees[1].rates.back() > 0 ? trees[0].rates.back() / trees[1].rates.back() : 0);
        fprintf(stderr, "call_setup_teardown_previous: round %d: %.1f calls/cpu-s today, %.1f with %s\n", rounds,
                trees[0].rates.back(), trees[1].rates.back(), previous_name.c_str());
    }
    bool saw = call_bench::phone_saw_calls(trees[0].dir, "quilmd") &&
               call_bench::phone_saw_calls(trees[1].dir, previous_name.c_str());
    for (tree& t : trees) {
        bench::stop(t.phone);
        bench::stop(t.server);
    }
    if (!saw) return 1;
    double ours = bench::median_of(trees[0].rates), previous = bench::median_of(trees[1].rates);
    printf("call_setup_teardown_previous: %d alternated rounds of %d calls; median %.1f calls/cpu-s today, %.1f "
           "with %s; the rounds' ratio %.3f within %.1f%%\n",
           rounds, calls, ours, previous, previous_name.c_str(), bench::median_of(ratios),
           100 * bench::median_relative_error(ratios));
    // CPU per call: lower is better, so the ratio is the previous tree's over ours.
    double ours_ms = ours > 0 ? 1000.0 / ours : 0, previous_ms = previous > 0 ? 1000.0 / previous : 0;
    printf("bench-ratio: call_setup_teardown_previous ours=%.4g peer=%s:%.4g unit=cpu-ms/call ratio=%.3f target=1\n",
           ours_ms, previous_name.c_str(), previous_ms, ours_ms > 0 ? previous_ms / ours_ms : 0.0);
    fflush(stdout);
    bench::remove_folder(top);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (!bench::sipp_and_kamailio_present()) return 1;
    std::string self = argv[0];
    std::string bin = self.substr(0, self.rfind('/') + 1);
    if (argc >= 3 && strcmp(argv[1], "--previous") == 0)
        return side_by_side(bin + "quilmd", argv[2], argc >= 4 ? argv[3] : "previous-tree");
    char tmpl[] = "/tmp/quilm_bench_XXXXXX";
    std::string dir = mkdtemp(tmpl);
    call_bench::write_scenarios(dir);

    int ours_port = 0, phone_port = 0;
    pid_t phone = 0;
    pid_t ours = call_bench::start_quilmd_with_phone(bin + "quilmd", dir, ours_port, phone_port, phone);
    if (ours < 0) return 1;
    double ours_rate = measure(dir, ours, ours_port);
    if (!call_bench::phone_saw_calls(dir, "quilmd")) {
        bench::stop(phone);
        bench::stop(ours);
        return 1;
    }
    double held = bytes_per_held_call(dir, ours, ours_port);
    bench::stop(phone);
    bench::stop(ours);
    printf("call_setup_teardown: %.0f bytes resident per held call (%d calls up)\n", held, held_calls);

    // Kamailio: the registrar and a stateful, record-routing proxy with the
    // same digest checks; the phone registers with it.
    mkdir((dir + "/kamailio").c_str(), 0755);
    pid_t peer = 0;
    int peer_port = bench::start_holding(SOCK_DGRAM, "kamailio", peer, [&](int port) {
        bench::write_text(dir + "/kamailio/kamailio.cfg", call_bench::kamailio_registrar_proxy(port, 0, false));
        return bench::spawn({"kamailio", "-f", dir + "/kamailio/kamailio.cfg", "-DD", "-E", "-Y", dir + "/kamailio",
                             "-m", "64", "-M", "8"},
                            dir + "/kamailio.out");
    });
    phone = call_bench::start_phone(dir, phone_port);
    if (!call_bench::register_phone(dir, peer_port, phone_port)) {
        bench::stop(phone);
        bench::stop(peer);
        return 1;
    }
    double peer_rate = measure(dir, peer, peer_port);
    if (!call_bench::phone_saw_calls(dir, "kamailio")) {
        bench::stop(phone);
        bench::stop(peer);
        return 1;
    }
    bench::stop(phone);
    bench::stop(peer);

    double floor_us = call_floor::floor_us();
    if (floor_us <= 0) bench::fail("no floor figure (its reason above)");
    printf("call_setup_teardown: %.1f calls/cpu-s (%.0f cpu-us per call), %.1f for a replay of its system calls "
           "(%.1f us per call; information, no floor)\n",
           ours_rate, ours_rate > 0 ? 1e6 / ours_rate : 0.0, 1e6 / floor_us, floor_us);
    // The peer proxies the call statefully (one transaction pair, no dialogs,
    // no call records, no media ports): its cost is the floor of the SIP work
    // of the back-to-back agent, which aims close to it.
    bench::print_ratio("call_setup_teardown", ours_rate, "kamailio-proxy", peer_rate, "calls/cpu-s", 0.8);
    // What a call cost before busy lamps, CDR hooks and held-back captures
    // came into every call is the line call_setup_teardown_previous: the
    // previous tree is built and measured beside this one in alternated
    // rounds (call_setup_teardown_previous_bench.sh), not against a figure
    // kept from another day and machine.
    bench::remove_folder(dir);
    return 0;
}
