// Client transactions per second of CPU time: OPTIONS made pending packets by
// send_packet, sent from the system's SIP UDP socket to a sipp UAS on the
// loopback, answered 200, matched and closed by their transaction timers;
// against Kamailio relaying OPTIONS statefully (one worker, tm's t_relay to a
// fixed next hop) between a sipp UAC and a sipp UAS. The CPU time is utime +
// stime from /proc: of this process for ours, of every Kamailio process for
// the peer. Kamailio works both legs of each transaction (server and client),
// hence the target of 2. Also prints the heap a pending packet holds.
#include "bench/core/bench_ratio.h"
#include "bench/sip/sipp_options.h"
#include "config/catalogue.h"
#include "config/settings.h"
#include "config/settings_file.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/pool.h"
#include "core/timer.h"
#include "net/access_list.h"
#include "net/descriptor_table.h"
#include "net/ip_port.h"
#include "net/poll_set.h"
#include "sip/listen_ports.h"
#include "sip/message.h"
#include "sip/name_addr.h"
#include "sip/pending_packets.h"
#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const int transactions = bench::sized(10000, 200);
constexpr int window = 50;     // OPTIONS in flight at once: no burst the socket buffers drop
constexpr int peer_rate = 2000;   // per second, sipp UAC towards Kamailio

using bench::read_text;
using bench::tree_ticks;
using bench::write_text;

pid_t spawn(const std::vector<std::string>& args, const std::string& dir, const std::string& output) {
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        if (chdir(dir.c_str()) != 0) _exit(127);
        int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

void stop(pid_t pid) {
    kill(pid, SIGTERM);
    int status;
    waitpid(pid, &status, 0);
}

// A sipp UAS answering every OPTIONS with 200, on a port of 127.0.0.2 it
// binds itself (port): another while it finds the one tried taken.
pid_t start_uas(const std::string& dir, const std::string& scenario, int& port) {
    pid_t pid = 0;
    port = bench::start_holding(
        SOCK_DGRAM, "the sipp UAS (Debian package sip-tester)", pid,
        [&](int candidate) {
            return spawn({"sipp", "-sf", scenario, "-i", "127.0.0.2", "-p", std::to_string(candidate), "-nostdin",
                          "-m", "100000000", "-timeout", "300"},
                         dir, dir + "/uas-" + std::to_string(candidate) + ".out");
        },
        "127.0.0.2");
    return pid;
}

double cpu_seconds(long ticks) { return double(ticks) / double(sysconf(_SC_CLK_TCK)); }

int64_t heap_in_use() { return int64_t(mallinfo2().uordblks) + str_pool_bytes_in_use(); }

// Serves the SIP UDP socket and the timers once.
void loop_pass(int wait_ms) {
    poll_set set;
    descriptor_table_poll_add(set, group_bit(service_group::sip_udp));
    set.wait(wait_ms);
    descriptor_table_serve(set, group_bit(service_group::sip_udp));
    control_timer_queue.run_due(scheduler_now());
}

usec_time shifted_now;
usec_time shifted_clock() { return shifted_now; }

struct ours_result {
    double per_cpu_second = 0;
    double bytes_per_packet = 0;
};

ours_result measure_ours(const std::string& dir, const std::string& scenario) {
    int uas_port = 0;
    pid_t uas = start_uas(dir, scenario, uas_port);

    // The system's data as on a first start, in its own directory.
    std::string root = dir + "/pbx";
    mkdir(root.c_str(), 0755);
    if (chdir(root.c_str()) != 0) bench::fail("no folder " + root);
    settings_file_name = str("pbx.xml");
    log_start();
    log_set_stderr(false);
    settings_clear();
    settings_load();
    schema_load_tables();
    access_list_reset();
    // The answers come from the loopback: white-listed, as a trunk's far end would be.
    access_list_manual_set(ip_port(ip_adr_from_text(str("127.0.0.0")), 0), 8, true, 1);
    // The system's SIP socket on a port candidate, another while one is taken.
    bool opened = false;
    for (int attempt = 0; attempt < 10 && !opened; attempt++) {
        int own = bench::port_candidate(SOCK_DGRAM);
        ctrl_write_setting(setting_ip_sip_udp_port, str(("127.0.0.1/" + std::to_string(own)).c_str()));
        sip_udp_set_port();
        opened = sip_udp_socket_for_family(ip_adr_from_text(str("127.0.0.1"))) >= 0;
        if (!opened) sip_udp_sockets_close();
    }
    if (!opened) {
        fprintf(stderr, "no SIP socket of our own\n");
        exit(1);
    }
    pending_packets.clear();
    pending_packets_register_callbacks();

    name_addr from = name_addr::from_text(str("<sip:200@quilm.test>;tag=bench"));
    name_addr to = name_addr::from_text(str("<sip:service@127.0.0.2>"));
    sip_uri target = sip_uri::from_text(str(("sip:service@127.0.0.2:" + std::to_string(uas_port)).c_str()));
    auto make = [&](int n) {
        std::string call_id = "bench-" + std::to_string(n) + "@quilm.test";
        sip_message m = sip_message::make_request(str("OPTIONS"), from, to, str(call_id.c_str()), str("OPTIONS"));
        m.request_uri = target;
        m.cseq = 1;
        return m;
    };
    auto answered = [](int n) {
        std::string call_id = "bench-" + std::to_string(n) + "@quilm.test";
        const std::set<uint32_t>* ids = pending_packets.ids_of(str(call_id.c_str()));
        if (!ids) return true;   // already closed
        pending_packet* p = pending_packets.find(*ids->begin());
        return !p || p->final_response;
    };

    // Warm up: one transaction through, so that sipp has seen us.
    send_packet(make(-1));
    for (int i = 0; i < 5000 && !answered(-1); i++) loop_pass(1);
    if (!answered(-1)) {
        fprintf(stderr, "the sipp UAS does not answer: %s\n", read_text(dir + "/uas-" + std::to_string(uas_port) + ".out").c_str());
        exit(1);
    }

    long before = bench::cpu_ticks(getpid());
    int64_t heap_before = heap_in_use();
    size_t pending_before = pending_packets.size();
    int sent = 0, done = 0;
    while (done < transactions) {
        while (sent < transactions && sent - done < window) send_packet(make(sent++));
        loop_pass(1);
        while (done < sent && answered(done)) done++;
    }
    // Every transaction is answered and still held for its repetitions.
    double bytes = double(heap_in_use() - heap_before) / double(pending_packets.size() - pending_before);
    // Their transaction timers end them.
    shifted_now = usec_time(scheduler_now().value() + 40 * 1000000LL);
    scheduler_set_test_source(shifted_clock);
    control_timer_queue.run_due(shifted_now);
    long ticks = bench::cpu_ticks(getpid()) - before;
    scheduler_set_test_source(nullptr);
    if (pending_packets.size() != 0) {
        fprintf(stderr, "%zu pending packets left after their timeout\n", pending_packets.size());
        exit(1);
    }
    sip_udp_sockets_close();
    stop(uas);
    if (ticks <= 0) ticks = 1;
    return {double(transactions) / cpu_seconds(ticks), bytes};
}

double measure_kamailio(const std::string& dir, const std::string& uas_scenario, const std::string& uac_scenario) {
    int uas_port = 0;
    pid_t uas = start_uas(dir, uas_scenario, uas_port);
    mkdir((dir + "/kamailio").c_str(), 0755);
    pid_t peer = 0;
    int peer_port = bench::start_holding(SOCK_DGRAM, "kamailio", peer, [&](int port) {
        write_text(dir + "/kamailio/kamailio.cfg",
                   "#!KAMAILIO\ndebug=0\nlog_stderror=yes\nchildren=1\nauto_aliases=no\n"
                   "listen=udp:127.0.0.1:" + std::to_string(port) + "\n"
                   "mpath=\"/usr/lib/x86_64-linux-gnu/kamailio/modules/\"\nloadmodule \"sl.so\"\nloadmodule \"tm.so\"\nloadmodule \"pv.so\"\n"
                   "request_route {\n  if (method == \"OPTIONS\") {\n"
                   "    $du = \"sip:127.0.0.2:" + std::to_string(uas_port) + "\";\n"
                   "    if (!t_relay()) sl_reply_error();\n    exit;\n  }\n  drop;\n}\n");
        return spawn({"kamailio", "-f", dir + "/kamailio/kamailio.cfg", "-DD", "-E", "-Y", dir + "/kamailio", "-m",
                      "256", "-M", "16"},
                     dir, dir + "/kamailio.out");
    });
    auto run_uac = [&](int count) {
        std::string command = "cd " + dir + " && sipp -sf " + uac_scenario + " -m " + std::to_string(count) + " -r " +
                              std::to_string(peer_rate) + " -i 127.0.0.1" +
                              " -timeout 120 -timeout_error -recv_timeout 5000 127.0.0.1:" +
                              std::to_string(peer_port) + " >" + dir + "/uac.out 2>&1";
        return system(command.c_str()) == 0;
    };
    bool up = false;
    for (int i = 0; i < 50 && !(up = run_uac(1)); i++) usleep(200000);
    if (!up) {
        fprintf(stderr, "Kamailio does not relay: %s\n%s\n", read_text(dir + "/kamailio.out").c_str(),
                read_text(dir + "/uac.out").c_str());
        exit(1);
    }
    long before = tree_ticks(peer);
    run_uac(transactions);
    // tm keeps each transaction for its wait time after the answer: its
    // clean-up belongs to the work, as our timers' does.
    sleep(bench::sized(6, 1));
    long ticks = tree_ticks(peer) - before;
    std::string out = read_text(dir + "/uac.out");
    long relayed = bench::sipp_successful_calls(out);
    stop(peer);
    stop(uas);
    if (relayed < transactions / 2) {
        fprintf(stderr, "%ld of %d OPTIONS relayed: %s\n", relayed, transactions, out.c_str());
        exit(1);
    }
    if (ticks <= 0) ticks = 1;
    return double(relayed) / cpu_seconds(ticks);
}

}  // namespace

int main() {
    if (!bench::sipp_and_kamailio_present()) return 1;
    char tmpl[] = "/tmp/quilm_bench_XXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::string uas = dir + "/uas.xml", uac = dir + "/uac.xml";
    write_text(uas, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"uas options\">\n"
                    "<recv request=\"OPTIONS\"/>\n<send>\n<![CDATA[\n\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n"
                    "[last_To:];tag=[pid]SIPpTag01[call_number]\n[last_Call-ID:]\n[last_CSeq:]\n"
                    "Content-Length: 0\n\n]]>\n</send>\n</scenario>\n");
    write_text(uac, bench::sipp_options_scenario());

    double peer = measure_kamailio(dir, uas, uac);
    ours_result ours = measure_ours(dir, uas);
    bench::print_ratio("sip_client_transaction", ours.per_cpu_second, "kamailio-5.6.3", peer, "transactions/cpu-s",
                       2);
    printf("memory per pending packet: %.0f bytes\n", ours.bytes_per_packet);
    if (chdir("/") != 0) bench::fail("chdir /");
    bench::remove_folder(dir);
    return 0;
}
