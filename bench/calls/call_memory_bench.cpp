// Whether finished calls leave memory behind: quilmd's resident size after
// 1,000 whole calls (INVITE with its digest challenge, 180, 200, ACK, BYE
// through the server as a back-to-back agent, signalling only) against its
// resident size after 100,000. Each figure is read once the server has been idle long enough for
// the calls' transactions and timers to end, so both see the same lingering
// state. The budget is the first figure plus 5%; there is no peer, as what is
// measured is our own growth.
#include "bench/calls/call_scenarios.h"
#include "bench/core/bench_ratio.h"

namespace {

// make bench's quick mode: 20, 40 and 60 calls, 2 s apart.
const int first_calls = bench::sized(1000, 20);
const int half_calls = bench::sized(50000, 40);
const int total_calls = bench::sized(100000, 60);
// At most this many calls per second and this many at once: the limit lets
// sipp wait for the server instead of piling up calls a busy machine cannot
// serve, so that every call is set up and torn down. (At 1,000 a second a
// loaded machine dropped datagrams and some calls failed; a failed call may
// linger in the server and count as growth.)
constexpr int rate = 300;
constexpr int at_once = 100;
// A call's transactions and kept answers end with its call port, and none
// outlives the ring limit (max_ring_duration, set to 30 s here: the calls
// are answered at once, and its default of 60 s only made each wait
// longer) or a transaction's 32 s: read after both, every figure sees the
// same settled state.
constexpr int ring_limit_seconds = 30;
const int settle_seconds = bench::sized(35, 2);

long run_calls(const std::string& dir, int port, int count) {
    std::string command = "cd " + dir + " && sipp -sf " + dir + "/caller.xml -m " + std::to_string(count) + " -r " +
                          std::to_string(rate) + " -l " + std::to_string(at_once) + call_bench::caller_options() +
                          " -timeout 3600 -recv_timeout 10000 127.0.0.1:" + std::to_string(port) + " >" + dir +
                          "/caller.out 2>&1";
    if (system(command.c_str()) != 0) fprintf(stderr, "sipp reported failed calls\n");
    return bench::sipp_successful_calls(bench::read_text(dir + "/caller.out"));
}

}  // namespace

int main(int, char** argv) {
    if (!bench::sipp_and_kamailio_present()) return 1;
    std::string self = argv[0];
    std::string bin = self.substr(0, self.rfind('/') + 1);
    char tmpl[] = "/tmp/quilm_bench_XXXXXX";
    std::string dir = mkdtemp(tmpl);
    call_bench::write_scenarios(dir);
    int port = 0, phone_port = 0;
    // The phone registers once: its binding must outlast the run.
    pid_t phone = 0;
    pid_t ours =
        call_bench::start_quilmd_with_phone(bin + "quilmd", dir, port, phone_port, phone,
                                            {{"max_expires", "7200"},
                                             {"max_ring_duration", std::to_string(ring_limit_seconds)}});
    if (ours < 0) return 1;
    long done = run_calls(dir, port, first_calls);
    sleep(settle_seconds);
    long after_first = bench::rss_bytes(ours);
    fprintf(stderr, "call_memory: %ld calls, %ld bytes resident\n", done, after_first);
    // Halfway too: the call records are kept for the last max_cdr_num calls
    // (25,000 unless set), and their indexes stay in memory with them, so the
    // size grows up to that many calls and should stay level after it.
    done += run_calls(dir, port, half_calls - first_calls);
    sleep(settle_seconds);
    long after_half = bench::rss_bytes(ours);
    long done_half = done;
    done += run_calls(dir, port, total_calls - half_calls);
    sleep(settle_seconds);
    long after_all = bench::rss_bytes(ours);
    bench::stop(phone);
    bench::stop(ours);
    printf("call_memory: %ld bytes resident after %d calls, %ld after %ld, %ld after %ld\n", after_first,
           first_calls, after_half, done_half, after_all, done);
    printf("call_memory: %.1f%% resident growth over the last %ld calls, past the kept call records\n",
           after_half > 0 ? 100.0 * double(after_all - after_half) / double(after_half) : 0.0, done - done_half);
    if (done < total_calls * 9 / 10) {
        fprintf(stderr, "only %ld of %d calls succeeded: %s\n", done, total_calls,
                bench::read_text(dir + "/caller.out").c_str());
        return 1;
    }
    // Bytes: lower is better, so the ratio is budget / ours.
    double budget = double(after_first) * 1.05;
    printf("bench-ratio: call_resident_after_100k_calls ours=%ld peer=budget:%.0f unit=bytes ratio=%.3f target=1\n",
           after_all, budget, after_all > 0 ? budget / double(after_all) : 0.0);
    bench::remove_folder(dir);
    return 0;
}
