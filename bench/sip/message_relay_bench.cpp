// MESSAGE requests from one registered phone to another per second of the
// server's CPU time: quilmd (which checks that the sender sends from its
// registration, answers 200 and hands the text to the receiver's devices)
// against Kamailio (one UDP listener, one worker, usrloc in memory; the
// sender's AOR must be registered with the Contact it sends, and the MESSAGE
// is relayed by lookup("location") and t_relay). Both phones register with
// digest; sipp sends the same 4,000 MESSAGEs at the same fixed rate; a
// message counts once the receiving sipp answered it. The CPU time is utime
// + stime of every server process.
#include "bench/core/bench_ratio.h"
#include "bench/core/server_process.h"
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace bench;

// Sender, receiver and the acceptance threshold in measure share this count. 4000 messages at 200
// per second take 20 seconds, well inside sipp's 120 second timeout.
const int messages = bench::sized(4000, 100);
constexpr int rate = 200;   // MESSAGEs per second
// One value goes into the extension rows, the sipp command line and Kamailio's route. It is
// inserted unescaped, so it must hold no character special to XML, a single-quoted shell word or a
// quoted config string.
const char* const password = "bench-Secret-17";

// Both REGISTERs share one head, so they differ in CSeq and credentials. auth="true" on the 401
// makes sipp keep the challenge, from which [authentication] is filled in the second request. The
// Contact is sipp's own address and port, so the phone must later use that same port.
std::string register_scenario(const char* user) {
    std::string head = std::string("REGISTER sip:pbx.test SIP/2.0\nVia: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
                                   "From: <sip:") + user + "@pbx.test>;tag=[pid]SIPpTag00[call_number]\nTo: <sip:" + user +
                       "@pbx.test>\nCall-ID: [call_id]\nMax-Forwards: 70\nContact: <sip:" + user +
                       "@[local_ip]:[local_port]>\nExpires: 3600\n";
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"register\">\n"
           "<send retrans=\"500\"><![CDATA[\n" + head + "CSeq: 1 REGISTER\nContent-Length: 0\n\n]]></send>\n"
           "<recv response=\"401\" auth=\"true\"/>\n"
           "<send retrans=\"500\"><![CDATA[\n" + head + "CSeq: 2 REGISTER\n[authentication]\nContent-Length: 0\n\n]]></send>\n"
           "<recv response=\"200\"/>\n</scenario>\n";
}

// The Contact is built from the local address and port, which match the registration because
// measure passes the same ones to both sipp runs. sipp works out [len] from the body.
const char* const sender_scenario = R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="sender">
<send retrans="500"><![CDATA[
MESSAGE sip:101@pbx.test SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:100@pbx.test>;tag=[pid]SIPpTag00[call_number]
To: <sip:101@pbx.test>
Call-ID: [call_id]
CSeq: 1 MESSAGE
Max-Forwards: 70
Contact: <sip:100@[local_ip]:[local_port]>
Content-Type: text/plain
Content-Length: [len]

Hello from the benchmark, message [call_number]
]]></send>
<recv response="200"/>
</scenario>
)";

// The [last_...] keywords copy the request's headers into the answer, so it matches the
// transaction; To also gets a tag of the receiver's own.
const char* const receiver_scenario = R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="receiver">
<recv request="MESSAGE"/>
<send><![CDATA[
SIP/2.0 200 OK
[last_Via:]
[last_From:]
[last_To:];tag=[pid]SIPpTag01[call_number]
[last_Call-ID:]
[last_CSeq:]
Content-Length: 0

]]></send>
</scenario>
)";

// The id becomes the file name, as in users/2.xml. The fields go in as they are and must already
// be valid XML.
void write_row(const std::string& dir, const std::string& table, int id, const std::string& fields) {
    write_text(dir + "/" + table + "/" + std::to_string(id) + ".xml",
               "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<row>" + fields + "</row>");
}

// True when sipp exits with 0, that is, when its one call went through to the 200. -timeout_error
// turns ten seconds without an end into a failure. The cd is needed because the scenario is named
// by a relative path.
bool sipp_register(const std::string& dir, const char* user, const char* ip, int local_port, int server_port) {
    std::string command = "cd " + dir + " && sipp -sf register_" + user + ".xml -au " + user + " -ap '" + password +
                          "' -m 1 -i " + ip + " -p " + std::to_string(local_port) +
                          " -timeout 10 -timeout_error -nostdin 127.0.0.1:" + std::to_string(server_port) + " >" + dir +
                          "/register_" + user + ".out 2>&1";
    return system(command.c_str()) == 0;
}

// Returns the messages answered by the receiver per second of server CPU time. A failed
// registration or too few messages stops the server and ends the program; on success the server is
// left running for the caller to stop.
double measure(const std::string& dir, pid_t server, int server_port) {
    // Chosen once and kept: the server delivers to the port registered for 101, and the sender
    // must send from the one registered for 100.
    int sender_port = port_candidate(SOCK_DGRAM);
    int receiver_port = port_candidate(SOCK_DGRAM);
    bool up = false;
    // The first registration also serves as the readiness test, repeated up to 100 times with 0.3
    // seconds between tries. By the time 100 registers the server is answering, so one try has to
    // do.
    for (int i = 0; i < 100 && !up; i++) {
        up = sipp_register(dir, "101", "127.0.0.3", receiver_port, server_port);
        if (!up) usleep(300000);
    }
    if (!up || !sipp_register(dir, "100", "127.0.0.2", sender_port, server_port)) {
        fprintf(stderr, "the phones did not register on port %d: %s\n", server_port,
                read_text(dir + "/register_101.out").c_str());
        stop(server);
        exit(1);
    }
    // Lets the work of start and registration die down, so it does not fall into the ticks counted
    // below.
    bench::wait_until_quiet(server, 60);
    pid_t receiver = spawn({"sipp", "-sf", dir + "/receiver.xml", "-m", std::to_string(messages), "-i", "127.0.0.3",
                            "-p", std::to_string(receiver_port), "-timeout", "120", "-nostdin", "-skip_rlimit"},
                           dir + "/receiver.out");
    // Waits up to five seconds for the receiver to hold its port, since messages relayed earlier
    // would find nobody listening.
    for (int i = 0; i < 100 && !tree_holds(receiver, "udp", receiver_port, "127.0.0.3"); i++) usleep(50000);
    long before = tree_ticks(server);
    std::string command = "cd " + dir + " && sipp -sf sender.xml -m " + std::to_string(messages) + " -r " +
                          std::to_string(rate) + " -l 200 -i 127.0.0.2 -p " + std::to_string(sender_port) +
                          " -timeout 120 -recv_timeout 5000 -nostdin -skip_rlimit 127.0.0.1:" +
                          std::to_string(server_port) + " >" + dir + "/sender.out 2>&1";
    // Only a failure to run the command at all ends the run here. sipp's exit code is not looked
    // at, as a few lost messages are tolerated and the receiver's count decides.
    if (system(command.c_str()) < 0) bench::fail("sipp could not be run");
    int status = 0;
    // The receiver ends by itself once it has answered the full count; after lost messages it
    // would stay, so the wait stops at about ten seconds. The ticks are read afterwards to include
    // relaying still under way when the sender ended.
    for (int i = 0; i < 200 && waitpid(receiver, &status, WNOHANG) != receiver; i++) usleep(50000);
    long ticks = tree_ticks(server) - before;
    stop(receiver);
    long received = sipp_successful_calls(read_text(dir + "/receiver.out"));
    // Nine tenths must arrive: 3600 of 4000.
    if (received < messages * 9 / 10) {
        fprintf(stderr, "on port %d the receiver answered %ld of %d MESSAGEs: %s %s\n", server_port, received, messages,
                read_text(dir + "/sender.out").c_str(), read_text(dir + "/receiver.out").c_str());
        stop(server);
        exit(1);
    }
    // A run too short to register a tick would otherwise divide by zero.
    if (ticks <= 0) ticks = 1;
    // With 100 ticks per second, 4000 messages over 250 ticks are 2.5 CPU seconds, so 1600 per
    // second.
    return double(received) / (double(ticks) / double(sysconf(_SC_CLK_TCK)));
}

}  // namespace

int main(int, char** argv) {
    if (!bench::sipp_and_kamailio_present()) return 1;
    std::string self = argv[0];
    // Keeps the folder part with its slash: "out/bench" gives "out/". Without a slash, npos + 1
    // wraps to 0 and the prefix is empty.
    std::string bin = self.substr(0, self.rfind('/') + 1);
    char tmpl[] = "/tmp/quilm_bench_XXXXXX";
    std::string dir = mkdtemp(tmpl);
    write_text(dir + "/register_100.xml", register_scenario("100"));
    write_text(dir + "/register_101.xml", register_scenario("101"));
    write_text(dir + "/sender.xml", sender_scenario);
    write_text(dir + "/receiver.xml", receiver_scenario);

    std::vector<std::string> args;
    // The rows are written between this first start and the measured one below, so the tables are
    // in place when that server starts.
    int ours_port = bench::quilmd_first_start(bin + "quilmd", dir, args);
    for (const char* table : {"domains", "domain_alias", "users", "user_alias", "extensions", "accesslist"})
        mkdir((dir + "/" + table).c_str(), 0755);
    write_row(dir, "domains", 1, "<name>pbx.test</name>");
    write_row(dir, "domain_alias", 1, "<domain>1</domain><name>pbx.test</name>");
    write_row(dir, "accesslist", 1, "<adr>127.0.0.0</adr><mask>8</mask><type>true</type>");
    for (int i = 1; i <= 2; i++) {
        std::string id = std::to_string(i);
        write_row(dir, "users", i, "<alias>" + id + "</alias><domain>1</domain><id>" + id + "</id><type>extensions</type>");
        // User 1 gets the name 100 and user 2 the name 101, the numbers used in the scenarios.
        write_row(dir, "user_alias", i,
                  "<domain>1</domain><name>" + std::to_string(99 + i) + "</name><type>acc</type><user>" + id + "</user>");
        write_row(dir, "extensions", i, std::string("<password>") + password + "</password>");
    }
    pid_t ours = bench::quilmd_spawn(args, dir, dir + "/quilmd.out", ours_port);
    double ours_rate = measure(dir, ours, ours_port);
    stop(ours);

    mkdir((dir + "/kamailio").c_str(), 0755);
    pid_t peer = 0;
    // The configuration is written inside the callback because the port to listen on is known only
    // there.
    int peer_port = bench::start_holding(SOCK_DGRAM, "kamailio", peer, [&](int port) {
        write_text(dir + "/kamailio/kamailio.cfg",
                   "#!KAMAILIO\ndebug=0\nlog_stderror=yes\nchildren=1\nauto_aliases=no\n"
                   "listen=udp:127.0.0.1:" + std::to_string(port) + "\nalias=pbx.test\n"
                   "mpath=\"/usr/lib/x86_64-linux-gnu/kamailio/modules/\"\n"
                   "loadmodule \"sl.so\"\nloadmodule \"tm.so\"\nloadmodule \"pv.so\"\nloadmodule \"maxfwd.so\"\n"
                   "loadmodule \"usrloc.so\"\nloadmodule \"registrar.so\"\nloadmodule \"auth.so\"\nloadmodule \"textops.so\"\n"
                   "modparam(\"usrloc\", \"db_mode\", 0)\n"
                   "request_route {\n"
                   "  if (!mf_process_maxfwd_header(\"10\")) { sl_send_reply(\"483\", \"Too Many Hops\"); exit; }\n"
                   "  if (is_method(\"REGISTER\")) {\n"
                   "    if (!pv_auth_check(\"$fd\", \"" + std::string(password) + "\", \"0\", \"0\")) {\n"
                   "      auth_challenge(\"$fd\", \"0\");\n      exit;\n    }\n"
                   "    if (!save(\"location\")) sl_reply_error();\n    exit;\n  }\n"
                   "  if (is_method(\"MESSAGE\")) {\n"
                   "    if (!registered(\"location\", \"$fu\", 1)) { sl_send_reply(\"403\", \"Forbidden\"); exit; }\n"
                   "    if (!lookup(\"location\")) { sl_send_reply(\"404\", \"Not Found\"); exit; }\n"
                   "    t_relay();\n    exit;\n  }\n"
                   "  sl_send_reply(\"405\", \"Method Not Allowed\");\n}\n");
        return spawn({"kamailio", "-f", dir + "/kamailio/kamailio.cfg", "-DD", "-E", "-Y", dir + "/kamailio", "-m",
                      "256", "-M", "8"},
                     dir + "/kamailio.out");
    });
    double peer_rate = measure(dir, peer, peer_port);
    stop(peer);

    print_ratio("sip_message_relay", ours_rate, "kamailio-5.6.3", peer_rate, "messages/cpu-s", 1.0);
    // Kamailio's workers may still close their files a moment after it ended.
    std::string remove = "rm -rf " + dir + " 2>/dev/null";
    // Up to 20 tries, 0.1 seconds apart; the ratio is already printed, but a folder that stays
    // still counts as a failure.
    for (int i = 0; i < 20; i++) {
        if (system(remove.c_str()) == 0) return 0;
        usleep(100000);
    }
    bench::fail("could not remove " + dir);
}
