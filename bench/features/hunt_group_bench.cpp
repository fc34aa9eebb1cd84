// A call to a ring-all hunt group of five members: sipp as extension 100
// calls group 300, whose one stage rings five sipp phones (101 to 105, each
// on an address of its own); all five ring, 101 answers, the other four are
// cancelled, and the caller hangs up. The figure is quilmd's CPU milliseconds
// per call against a budget of 4. Kamailio forking the same call to five
// contacts (lookup and t_relay, one worker) is printed beside as the SIP
// floor, without a target: it keeps no call state and plays no ringback.
#include "bench/calls/call_scenarios.h"
#include "bench/core/bench_ratio.h"
#include "bench/core/server_process.h"
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Measures quilmd and then Kamailio, one after the other, with the same caller scenario and the
// same kind of sipp members. For each server, start_members, register_members and cpu_ms_per_call
// have to run in that order: a registration needs the port its member got, and a call needs the
// registered members. The vector of member carries ports and pids between these steps, and
// stop_members ends what it lists. quilmd finds the phones through five extensions and a hunt row,
// Kamailio through five contacts of one user.
constexpr int calls = 300;
// New calls per second: 300 calls at this rate are offered over about 10 s.
constexpr int rate = 30;
// Must agree with what main writes by hand: the rows of extensions 101 to 105 and the five numbers
// in the hunt's stage.
constexpr int members = 5;

// The search goes on behind the inserted text, so a replacement may contain the text it replaces,
// as the label in answering_scenario does; searching it again would never end. For the same reason
// an empty search text is not allowed. Without a match the text comes back unchanged.
std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
    return s;
}

// The answering member: rings, waits a moment so that the others ring too,
// answers and waits for the BYE.
std::string answering_scenario() {
    std::string s = call_bench::phone_scenario();
    return replace_all(s, "<label id=\"answer\"/>", "<pause milliseconds=\"100\"/>\n<label id=\"answer\"/>");
}

// A member that rings until the CANCEL and ends its INVITE with 487.
std::string ringing_scenario() {
    // The INVITE's CSeq number is saved because the CANCEL is the last message received when the
    // 487 goes out: [last_CSeq:] would then name CANCEL. For an INVITE with CSeq 2 the 200 carries
    // "2 CANCEL" and the 487 "2 INVITE". The 180 and the 487 use the same To tag, as both belong
    // to one dialog.
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"ringing\">\n"
           "<recv request=\"INVITE\"><action><ereg regexp=\"[0-9]+\" search_in=\"hdr\" header=\"CSeq:\" "
           "assign_to=\"cseq\"/></action></recv>\n"
           "<send>\n<![CDATA[\n\nSIP/2.0 180 Ringing\n[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]SIPpTag01[call_number]\n"
           "[last_Call-ID:]\n[last_CSeq:]\nContact: <sip:m@[local_ip]:[local_port]>\nContent-Length: 0\n\n]]>\n</send>\n"
           "<recv request=\"CANCEL\"/>\n"
           "<send>\n<![CDATA[\n\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:]\n[last_Call-ID:]\n[last_CSeq:]\n"
           "Content-Length: 0\n\n]]>\n</send>\n"
           "<send>\n<![CDATA[\n\nSIP/2.0 487 Request Terminated\n[last_Via:]\n[last_From:]\n"
           "[last_To:];tag=[pid]SIPpTag01[call_number]\n[last_Call-ID:]\nCSeq: [$cseq] INVITE\nContent-Length: 0\n\n]]>\n"
           "</send>\n<recv request=\"ACK\"/>\n</scenario>\n";
}

struct member {
    std::string ip;
    std::string user;
    int port = 0;
    // 0 until a process is started; stop_members skips such an entry, since 0 means the caller's
    // own process group to kill().
    pid_t pid = 0;
};

// Expects a vector of at least five entries. It gives up at the first member without a port and
// leaves the earlier ones running, so the caller has to call stop_members after a failure too.
bool start_members(const std::string& dir, std::vector<member>& ms) {
    for (int i = 0; i < members; i++) {
        member& m = ms[size_t(i)];
        m.ip = "127.0.0." + std::to_string(4 + i);
        std::string scenario = dir + (i == 0 ? "/answering.xml" : "/ringing.xml");
        m.port = bench::start_holding(
            SOCK_DGRAM, "sipp as a member (Debian package sip-tester)", m.pid,
            [&](int port) {
                return bench::spawn({"sipp", "-sf", scenario, "-i", m.ip, "-p", std::to_string(port), "-aa", "-nostdin",
                                     "-l", "1000"},
                                    dir + "/member" + std::to_string(i) + ".out");
            },
            m.ip.c_str());
        if (m.port <= 0) return false;
    }
    return true;
}

void stop_members(std::vector<member>& ms) {
    for (member& m : ms)
        if (m.pid > 0) bench::stop(m.pid);
}

// Needs the ports that start_members filled in. As a group, all phones register as 300 and become
// contacts of one user; otherwise entry 0, the answering one, becomes 101 and entry 4 becomes 105.
bool register_members(const std::string& dir, int server_port, std::vector<member>& ms, bool as_group) {
    for (size_t i = 0; i < ms.size(); i++) {
        std::string user = as_group ? "300" : std::to_string(101 + i);
        if (!call_bench::register_phone(dir, server_port, ms[i].port, user, ms[i].ip)) return false;
    }
    return true;
}

double cpu_ms_per_call(const std::string& dir, pid_t server, int port) {
    auto run = [&](int count) {
        // The cd makes files that sipp writes by itself land in the scratch folder. A failed cd
        // counts as a failed run, as does a sipp exit status other than 0. Each run overwrites
        // caller.out, so it holds the output of the latest one.
        std::string command = "cd " + dir + " && sipp -sf " + dir + "/caller300.xml -m " + std::to_string(count) +
                              " -r " + std::to_string(count == 1 ? 1 : rate) + " -l 200" + call_bench::caller_options() +
                              " -timeout 120 -timeout_error -recv_timeout 10000 127.0.0.1:" + std::to_string(port) +
                              " >" + dir + "/caller.out 2>&1";
        return system(command.c_str()) == 0;
    };
    double per_second = bench::sipp_calls_per_cpu_second(server, calls, dir + "/caller.out", run,
                                                         "no call through port " + std::to_string(port),
                                                         "sipp through port " + std::to_string(port), "calls");
    // Turns calls per CPU-second into milliseconds per call: 250 calls per CPU-second give 1000 /
    // 250 = 4 ms. A rate that is not positive gives 0 instead of a division by zero.
    return per_second > 0 ? 1000.0 / per_second : 0;
}

}  // namespace

int main(int, char** argv) {
    if (!bench::sipp_and_kamailio_present()) return 1;
    std::string self = argv[0];
    // Keeps the slash: "out/bench" gives "out/". Without a slash, npos + 1 wraps to 0 and the
    // folder is empty.
    std::string bin = self.substr(0, self.rfind('/') + 1);
    char tmpl[] = "/tmp/quilm_hunt_bench_XXXXXX";
    std::string dir = mkdtemp(tmpl);
    bench::write_text(dir + "/caller300.xml",
                      replace_all(call_bench::caller_scenario(0), "102@pbx.test", "300@pbx.test"));
    bench::write_text(dir + "/answering.xml", answering_scenario());
    bench::write_text(dir + "/ringing.xml", ringing_scenario());

    // quilmd: extensions 100 to 105 and the ring-all group 300.
    for (const char* d : {"/accesslist", "/domains", "/domain_alias", "/users", "/user_alias", "/extensions", "/hunts"})
        mkdir((dir + d).c_str(), 0755);
    auto row = [&](const std::string& path, const std::string& cells) {
        bench::write_text(dir + "/" + path, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<row>" + cells + "</row>");
    };
    row("accesslist/1.xml", "<adr>127.0.0.0</adr><mask>8</mask><type>true</type>");
    row("domains/1.xml", "<name>pbx.test</name>");
    row("domain_alias/1.xml", "<domain>1</domain><name>pbx.test</name>");
    for (int ext = 100; ext <= 105; ext++) {
        // One number links the three rows of an extension: 100 gets id 1 and 105 gets id 6, used
        // for the user, its alias and its extension alike.
        std::string id = std::to_string(ext - 99), name = std::to_string(ext);
        row("users/" + id + ".xml",
            "<alias>" + id + "</alias><domain>1</domain><id>" + id + "</id><type>extensions</type>");
        row("user_alias/" + id + ".xml",
            "<domain>1</domain><name>" + name + "</name><type>acc</type><user>" + id + "</user>");
        row("extensions/" + id + ".xml", "<password>pw" + name + "secret</password>");
    }
    // Row 20 stays clear of the extensions' user rows 1 to 6. Its id and type point to
    // hunts/1.xml.
    row("users/20.xml", "<alias>20</alias><domain>1</domain><id>1</id><type>hunts</type>");
    row("user_alias/20.xml", "<domain>1</domain><name>300</name><type>acc</type><user>20</user>");
    row("hunts/1.xml", "<st1_ext>101 102 103 104 105</st1_ext>");
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> settings = {
        {"max_udp_invite", "0"}, {"log_event_general", "0"}, {"log_event_sip", "0"},
        {"log_event_app", "0"},  {"log_event_trunk", "0"},   {"log_event_media", "0"}};
    int ours_port = bench::quilmd_first_start(bin + "quilmd", dir, args, settings);
    // Added after the first start, so only the process that is measured gets this option.
    args.insert(args.end(), {"--ipv6", "false"});
    pid_t ours = bench::quilmd_spawn(args, dir, dir + "/quilmd.out", ours_port);
    std::vector<member> ms(members);
    if (!start_members(dir, ms) || !register_members(dir, ours_port, ms, false)) {
        stop_members(ms);
        bench::stop(ours);
        return 1;
    }
    double ours_ms = cpu_ms_per_call(dir, ours, ours_port);
    stop_members(ms);
    bench::stop(ours);

    // Kamailio: the five members registered as contacts of 300, every one
    // rung at once.
    mkdir((dir + "/kamailio").c_str(), 0755);
    pid_t peer = 0;
    // The configuration contains the port, so it is written inside the callback, again for each
    // port that is tried.
    int peer_port = bench::start_holding(SOCK_DGRAM, "kamailio", peer, [&](int port) {
        bench::write_text(dir + "/kamailio/kamailio.cfg", call_bench::kamailio_registrar_proxy(port, 0, false));
        return bench::spawn({"kamailio", "-f", dir + "/kamailio/kamailio.cfg", "-DD", "-E", "-Y", dir + "/kamailio",
                             "-m", "64", "-M", "8"},
                            dir + "/kamailio.out");
    });
    std::vector<member> ks(members);
    double peer_ms = 0;
    // If the members cannot start or register, peer_ms stays 0 and the run still prints quilmd's
    // figure.
    if (start_members(dir, ks) && register_members(dir, peer_port, ks, true)) peer_ms = cpu_ms_per_call(dir, peer, peer_port);
    stop_members(ks);
    bench::stop(peer);

    bench::print_budget("hunt_ring_all_5", ours_ms, 4, "cpu-ms");
    printf("hunt_ring_all_5: kamailio forking the call (lookup, t_relay, one worker) %.3f cpu-ms per call, the SIP floor\n",
           peer_ms);
    bench::remove_folder(dir);
    return 0;
}
