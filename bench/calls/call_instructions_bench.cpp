// The plain call of call_setup_teardown_bench counted, not timed: each tree's
// quilmd runs under callgrind, takes its extension's first calls with the
// counting off (so that both extensions are past their 1,000 call records
// and every call trims the oldest), then the measured calls with it on, and
// once more with nothing to do for as long as those took (what its timers cost
// meanwhile is no part of the calls). The instructions per call, by function
// and in all, of every tree given are printed side by side by
// call_instructions.py. Then each tree runs the calls natively under strace,
// which counts the writes to pipes and eventfds and the futex wakes that
// woke a waiter: the wake-ups between quilmd's own threads per call, by the
// thread that woke the other.
// Usage (call_instructions_bench.sh, which builds the previous tree):
//   call_instructions_bench --trees QUILMD NAME [QUILMD NAME...] --report SCRIPT
// QUILM_INSTRUCTION_CALLS sets the measured calls (default 200).
#include "bench/calls/call_scenarios.h"
#include "bench/core/bench_ratio.h"
#include "bench/core/server_process.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

// Each extension keeps 1,000 call records: past them every call deletes the
// oldest, and that is inside the counted window. make bench's quick mode:
// 10 uncounted calls, 5 counted, 10 traced.
const int warm_calls = bench::sized(1050, 10);
constexpr int warm_rate = 25;
constexpr int counted_rate = 4;
const int traced_calls = bench::sized(1000, 10);
constexpr int traced_rate = 50;

double now_s() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

bool run_caller(const std::string& dir, int port, int count, int rate, const std::string& screen) {
    std::string command = "cd " + dir + " && sipp -sf " + dir + "/caller.xml -m " + std::to_string(count) + " -r " +
                          std::to_string(rate) + " -l 200" + call_bench::caller_options() +
                          " -timeout 900 -timeout_error -recv_timeout 30000 127.0.0.1:" + std::to_string(port) + " >" +
                          dir + "/" + screen + " 2>&1";
    return system(command.c_str()) == 0;
}

// The retransmissions a sipp screen counts: a call whose message went twice
// cost the server more than the one the benchmark means.
long retransmissions(const std::string& screen) {
    long total = 0;
    for (size_t at = 0; at < screen.size();) {
        size_t end = screen.find('\n', at);
        if (end == std::string::npos) end = screen.size();
        std::string line = screen.substr(at, end - at);
        at = end + 1;
        // "  INVITE ---------->   20   0   0": behind the arrow the messages, then the retransmissions
        size_t arrow = line.find("---------");
        if (arrow == std::string::npos || line.find("Screen") != std::string::npos) continue;
        const char* p = line.c_str() + line.find_first_not_of("<->", arrow);
        char* next = nullptr;
        strtol(p, &next, 10);
        if (next == p) continue;
        total += strtol(next, nullptr, 10);
    }
    return total;
}

struct tree_run {
    std::string bin, name, dir;
    pid_t server = 0, phone = 0;
    int port = 0, phone_port = 0;
};

void stop_tree(tree_run& t) {
    if (t.phone > 0) bench::stop(t.phone);
    if (t.server > 0) bench::stop(t.server);
    t.phone = t.server = 0;
}

bool callgrind_control(const std::string& option, pid_t pid, const std::string& dir) {
    std::string command = "callgrind_control " + option + " " + std::to_string(pid) + " >>" + dir +
                          "/callgrind_control.out 2>&1";
    return system(command.c_str()) == 0;
}

// The counted windows of one tree: calls.out (the calls) and idle.out (as long
// with none), callgrind's dumps in dir.
bool count_tree(tree_run& t, int calls) {
    // callgrind's own start options: counting off until asked, every thread in
    // one profile, the dumps named for the window.
    t.server = call_bench::start_quilmd_with_phone(
        t.bin, t.dir, t.port, t.phone_port, t.phone, {{"max_expires", "7200"}}, nullptr,
        {"valgrind", "--tool=callgrind", "--instr-atstart=no", "--separate-threads=no", "--collect-systime=no",
         "--callgrind-out-file=" + t.dir + "/callgrind.out"});
    if (t.server < 0) return false;
    fprintf(stderr, "call_instructions: %s: %d calls uncounted\n", t.name.c_str(), warm_calls);
    run_caller(t.dir, t.port, 1, 1, "warm1.screen");
    if (!run_caller(t.dir, t.port, warm_calls, warm_rate, "warm.screen")) {
        fprintf(stderr, "call_instructions: %s: the uncounted calls failed: %s\n", t.name.c_str(),
                bench::read_text(t.dir + "/warm.screen").c_str());
        return false;
    }
    sleep(2);
    // The calls: instrumentation on, counts zeroed, the calls, a dump.
    if (!callgrind_control("-i on", t.server, t.dir) || !callgrind_control("-z", t.server, t.dir)) {
        fprintf(stderr, "call_instructions: callgrind_control could not reach %s\n", t.name.c_str());
        return false;
    }
    fprintf(stderr, "call_instructions: %s: %d calls counted\n", t.name.c_str(), calls);
    double started = now_s();
    bool ok = run_caller(t.dir, t.port, calls, counted_rate, "counted.screen");
    sleep(1);
    double took = now_s() - started;
    callgrind_control("-d calls", t.server, t.dir);
    std::string screen = bench::read_text(t.dir + "/counted.screen");
    long done = bench::sipp_successful_calls(screen);
    if (!ok || done != calls) {
        fprintf(stderr, "call_instructions: %s: %ld of %d counted calls succeeded: %s\n", t.name.c_str(), done, calls,
                screen.c_str());
        return false;
    }
    fprintf(stderr, "call_instructions: %s: %d calls whole, %ld retransmissions; %.0f s without calls\n",
            t.name.c_str(), calls, retransmissions(screen), took);
    usleep(useconds_t(took * 1e6));
    callgrind_control("-d idle", t.server, t.dir);
    stop_tree(t);
    bench::write_text(t.dir + "/retransmissions", std::to_string(retransmissions(screen)) + "\n");
    return true;
}

// The wake-ups: the same calls natively, every thread under strace.
bool trace_tree(tree_run& t) {
    std::string dir = t.dir + "/traced";
    mkdir(dir.c_str(), 0755);
    call_bench::write_scenarios(dir);
    t.server = call_bench::start_quilmd_with_phone(t.bin, dir, t.port, t.phone_port, t.phone, {{"max_expires", "7200"}});
    if (t.server < 0) return false;
    run_caller(dir, t.port, 1, 1, "warm1.screen");
    if (!run_caller(dir, t.port, warm_calls, 100, "warm.screen")) return false;
    sleep(1);
    pid_t tracer = bench::spawn({"strace", "-f", "-qq", "-y", "-e", "signal=none",
                                 "-o", dir + "/strace.out", "-p", std::to_string(t.server)},
                                dir + "/strace.err");
    sleep(2);
    bool ok = run_caller(dir, t.port, traced_calls, traced_rate, "traced.screen");
    // The calls' last timers (the BYE transaction's end) inside the window.
    sleep(2);
    kill(tracer, SIGINT);
    int status = 0;
    waitpid(tracer, &status, 0);
    long done = bench::sipp_successful_calls(bench::read_text(dir + "/traced.screen"));
    bench::write_text(dir + "/calls", std::to_string(done) + "\n");
    stop_tree(t);
    return ok && done > 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<tree_run> trees;
    std::string report;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--trees") == 0) {
            while (i + 2 < argc && strncmp(argv[i + 1], "--", 2) != 0) {
                tree_run t;
                t.bin = argv[++i];
                t.name = argv[++i];
                trees.push_back(t);
            }
        } else if (strcmp(argv[i], "--report") == 0 && i + 1 < argc) {
            report = argv[++i];
        }
    }
    if (trees.empty() || report.empty()) {
        // make bench's loop runs every program: this one is the script's.
        printf("call_instructions_bench: run by bench/calls/call_instructions_bench.sh, which names the trees\n");
        return 0;
    }
    if (!bench::sipp_and_kamailio_present()) return 1;
    if (system("command -v valgrind >/dev/null && command -v strace >/dev/null") != 0) {
        fprintf(stderr, "call_instructions: valgrind and strace are needed (Debian packages valgrind, strace)\n");
        return 1;
    }
    const char* calls_text = getenv("QUILM_INSTRUCTION_CALLS");
    int calls = calls_text && atoi(calls_text) > 0 ? atoi(calls_text) : bench::sized(200, 5);
    char tmpl[] = "/tmp/quilm_instructions_XXXXXX";
    std::string top = mkdtemp(tmpl);
    std::string listing;
    for (size_t k = 0; k < trees.size(); k++) {
        tree_run& t = trees[k];
        t.dir = top + "/" + std::to_string(k);
        mkdir(t.dir.c_str(), 0755);
        call_bench::write_scenarios(t.dir);
        if (!count_tree(t, calls) || !trace_tree(t)) {
            stop_tree(t);
            fprintf(stderr, "call_instructions: %s failed; its files are in %s\n", t.name.c_str(), t.dir.c_str());
            return 1;
        }
        listing += " '" + t.name + "=" + t.dir + "'";
    }
    std::string command = "/usr/bin/python3 '" + report + "' --calls " + std::to_string(calls) + listing;
    if (system(command.c_str()) != 0) {
        fprintf(stderr, "call_instructions: the report failed; the files are in %s\n", top.c_str());
        return 1;
    }
    if (!getenv("QUILM_KEEP_INSTRUCTIONS")) {
        bench::remove_folder(top);
        return 0;
    }
    fprintf(stderr, "call_instructions: the files are kept in %s\n", top.c_str());
    return 0;
}
