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
                          std::to_string(rate) + " -i 127.0.0.1" +
                          " -timeout 120 -timeout_error -recv_timeout 5000 127.0.0.1:" + std::to_string(port) + " >" +
                          dir + "/sipp.out 2>&1";
    return system(command.c_str()) == 0;
}

// Waits until the server answers an OPTIONS, then takes note of its processes.
inline void options_server_ready(alternating_server& server, pid_t root, int port, const std::string& dir,
                                 const std::string& scenario, int rate) {
    server.port = port;
    wait_until_answering(server, root, dir + "/sipp.out", "OPTIONS answer",
                         [&](int n) { return run_sipp_options(dir, scenario, port, n, rate); });
}

// One measured run of count OPTIONS; growth (when given) gets the resident
// bytes the run added to the first process per answer.
inline void options_run(alternating_server& server, const std::string& dir, const std::string& scenario, int count,
                        int rate, double* growth) {
    long answered_before = server.answered;
    long resident_before = rss_bytes(server.processes[0]);
    measured_run(server, dir + "/sipp.out", count,
                 [&](int n) { return run_sipp_options(dir, scenario, server.port, n, rate); });
    long resident_after = rss_bytes(server.processes[0]);
    if (growth) *growth = double(resident_after - resident_before) / double(server.answered - answered_before);
}

// Runs of count OPTIONS, ours and the peer's in turn, rounds times.
inline void options_rounds(alternating_server& ours, alternating_server& peer, const std::string& dir,
                           const std::string& scenario, int count, int rate, int rounds, double* growth) {
    for (int r = 0; r < rounds; r++) {
        options_run(ours, dir, scenario, count, rate, r == 0 ? growth : nullptr);
        options_run(peer, dir, scenario, count, rate, nullptr);
    }
}

}  // namespace bench
