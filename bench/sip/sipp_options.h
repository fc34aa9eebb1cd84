// Shared by the benchmarks that have sipp send OPTIONS to quilmd and to a peer
// server at one fixed rate and count the answers per CPU-second of the server.
#pragma once
#include "bench/core/server_process.h"
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace bench {

// The scenario: one OPTIONS, its 200.
inline const char* sipp_options_scenario() {
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"options\">\n<send>\n"
           "<![CDATA[\n\nOPTIONS sip:[service]@[remote_ip]:[remote_port] SIP/2.0\n"
           "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
           "From: <sip:sipp@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]\n"
           "To: <sip:[service]@[remote_ip]:[remote_port]>\nCall-ID: [call_id]\nCSeq: 1 OPTIONS\n"
           "Max-Forwards: 70\nContent-Length: 0\n\n]]>\n</send>\n<recv response=\"200\"/>\n"
           "</scenario>\n";
}

// Runs sipp's OPTIONS scenario; true when every OPTIONS got its 200.
inline bool run_sipp_options(const std::string& dir, const std::string& scenario, int port, int count, int rate) {
    std::string command = "cd " + dir + " && sipp -sf " + scenario + " -m " + std::to_string(count) + " -r " +
                          std::to_string(rate) + " -i 127.0.0.1 -p " + std::to_string(free_port_of(SOCK_DGRAM)) +
                          " -timeout 120 -timeout_error -recv_timeout 5000 127.0.0.1:" + std::to_string(port) + " >" +
                          dir + "/sipp.out 2>&1";
    return system(command.c_str()) == 0;
}

// One server under the OPTIONS load: its port and processes, and what its
// measured runs added up to. The CPU time is counted in nanoseconds, which the
// scheduler keeps (clock ticks would make one tick of 10 ms a few percent of a
// run), and runs of both servers alternate, so that a change in the machine's
// load weighs on both alike.
struct options_server {
    const char* name = "";
    int port = 0;
    std::vector<pid_t> processes;
    long long cpu_ns = 0;
    long answered = 0;
    double answers_per_cpu_second() const { return cpu_ns > 0 ? double(answered) * 1e9 / double(cpu_ns) : 0; }
};

// Waits until the server answers an OPTIONS (it may still be starting; exits
// after ten seconds), then takes note of its processes.
inline void options_server_ready(options_server& server, pid_t root, int port, const std::string& dir,
                                 const std::string& scenario, int rate) {
    server.port = port;
    bool answering = false;
    for (int i = 0; i < 50 && !answering; i++) {
        answering = run_sipp_options(dir, scenario, port, 1, rate);
        if (!answering) usleep(200000);
    }
    if (!answering) {
        fprintf(stderr, "no OPTIONS answer from %s on port %d: %s\n", server.name, port,
                read_text(dir + "/sipp.out").c_str());
        exit(1);
    }
    server.processes = process_tree(root);
}

// One measured run of count OPTIONS; growth (when given) gets the resident
// bytes the run added to the first process per answer.
inline void options_run(options_server& server, const std::string& dir, const std::string& scenario, int count,
                        int rate, double* growth) {
    long long before = tree_cpu_ns(server.processes);
    long resident_before = rss_bytes(server.processes[0]);
    run_sipp_options(dir, scenario, server.port, count, rate);
    long long used = tree_cpu_ns(server.processes) - before;
    long resident_after = rss_bytes(server.processes[0]);
    // Only the answers count: a datagram lost on a loaded machine costs the
    // server nothing.
    std::string out = read_text(dir + "/sipp.out");
    long answered = sipp_successful_calls(out);
    if (answered < count / 2) {
        fprintf(stderr, "sipp against %s: %ld of %d answered: %s\n", server.name, answered, count, out.c_str());
        exit(1);
    }
    server.cpu_ns += used > 0 ? used : 1;
    server.answered += answered;
    if (growth) *growth = double(resident_after - resident_before) / double(answered);
}

// Runs of count OPTIONS, ours and the peer's in turn, rounds times.
inline void options_rounds(options_server& ours, options_server& peer, const std::string& dir,
                           const std::string& scenario, int count, int rate, int rounds, double* growth) {
    for (int r = 0; r < rounds; r++) {
        options_run(ours, dir, scenario, count, rate, r == 0 ? growth : nullptr);
        options_run(peer, dir, scenario, count, rate, nullptr);
    }
}

}  // namespace bench
