// Shared by the benchmarks that have sipp send OPTIONS to quilmd and to a peer
// server at one fixed rate and count the answers per CPU-second of the server.
#pragma once
#include "bench/core/server_process.h"
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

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

// Answers per CPU second of the server and its children; growth (when given)
// gets the resident bytes the run added per answer.
inline double measure_options(const std::string& dir, const std::string& scenario, pid_t server, int port, int calls,
                              int rate, double* growth) {
    bool answering = false;
    for (int i = 0; i < 50 && !answering; i++) {
        answering = run_sipp_options(dir, scenario, port, 1, rate);
        if (!answering) usleep(200000);
    }
    if (!answering) {
        fprintf(stderr, "no OPTIONS answer on port %d: %s\n", port, read_text(dir + "/sipp.out").c_str());
        exit(1);
    }
    long before = tree_ticks(server);
    long resident_before = rss_bytes(server);
    run_sipp_options(dir, scenario, port, calls, rate);
    long ticks = tree_ticks(server) - before;
    long resident_after = rss_bytes(server);
    if (ticks <= 0) ticks = 1;
    // Only the answers count: a datagram lost on a loaded machine costs the
    // server nothing.
    std::string out = read_text(dir + "/sipp.out");
    long answered = sipp_successful_calls(out);
    if (answered < calls / 2) {
        fprintf(stderr, "sipp against port %d: %ld of %d answered: %s\n", port, answered, calls, out.c_str());
        exit(1);
    }
    if (growth) *growth = double(resident_after - resident_before) / double(answered);
    return double(answered) / (double(ticks) / double(sysconf(_SC_CLK_TCK)));
}

}  // namespace bench
