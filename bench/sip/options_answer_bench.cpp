// OPTIONS answered per second of the server's CPU time: quilmd against
// Kamailio (one UDP listener on the loopback, one worker, a route that answers
// OPTIONS statelessly with 200). sipp sends both the same count of OPTIONS at
// the same fixed rate; the CPU time is utime + stime of every server process.
#include "bench/core/bench_ratio.h"
#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int calls = 10000;
constexpr int rate = 1000;   // per second

std::string read_text(const std::string& path) {
    FILE* f = fopen(path.c_str(), "r");
    if (!f) return std::string();
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    fclose(f);
    return out;
}

void write_text(const std::string& path, const std::string& text) {
    FILE* f = fopen(path.c_str(), "w");
    if (!f) {
        fprintf(stderr, "cannot write %s\n", path.c_str());
        exit(1);
    }
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

// utime + stime (clock ticks) and the parent of a process.
long cpu_ticks(pid_t pid, pid_t* parent) {
    std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    const char* p = stat.c_str() + close + 2;
    long utime = 0, stime = 0;
    int field = 3;
    while (*p && field < 15) {
        while (*p && *p != ' ') p++;
        while (*p == ' ') p++;
        field++;
        if (field == 4 && parent) *parent = pid_t(strtol(p, nullptr, 10));
        if (field == 14) utime = strtol(p, nullptr, 10);
        if (field == 15) stime = strtol(p, nullptr, 10);
    }
    return utime + stime;
}

// Resident kilobytes of a process (VmRSS).
long resident_kb(pid_t pid) {
    std::string status = read_text("/proc/" + std::to_string(pid) + "/status");
    size_t at = status.find("VmRSS:");
    return at == std::string::npos ? 0 : strtol(status.c_str() + at + 6, nullptr, 10);
}

// The CPU ticks of the process and all its descendants that still run.
long tree_ticks(pid_t root) {
    std::vector<pid_t> tree{root};
    long total = 0;
    for (size_t i = 0; i < tree.size(); i++) {
        long t = cpu_ticks(tree[i], nullptr);
        if (t > 0) total += t;
        DIR* d = opendir("/proc");
        while (dirent* e = d ? readdir(d) : nullptr) {
            if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
            pid_t pid = pid_t(atoi(e->d_name)), parent = 0;
            cpu_ticks(pid, &parent);
            if (parent == tree[i]) tree.push_back(pid);
        }
        if (d) closedir(d);
    }
    return total;
}

int free_port(int type) {
    int s = socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    close(s);
    return ntohs(a.sin_port);
}

pid_t spawn(const std::vector<std::string>& args, const std::string& output) {
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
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

// Runs sipp's OPTIONS scenario; true when every OPTIONS got its 200.
bool run_sipp(const std::string& dir, const std::string& scenario, int port, int count) {
    std::string command = "cd " + dir + " && sipp -sf " + scenario + " -m " + std::to_string(count) + " -r " +
              std::to_string(rate) + " -i 127.0.0.1 -p " + std::to_string(free_port(SOCK_DGRAM)) +
              " -timeout 120 -timeout_error -recv_timeout 5000 127.0.0.1:" + std::to_string(port) + " >" + dir +
              "/sipp.out 2>&1";
    return system(command.c_str()) == 0;
}

// Waits until the server answers an OPTIONS.
void wait_until_answering(const std::string& dir, const std::string& scenario, int port) {
    for (int i = 0; i < 50; i++) {
        if (run_sipp(dir, scenario, port, 1)) return;
        usleep(200000);
    }
    fprintf(stderr, "no OPTIONS answer on port %d: %s\n", port, read_text(dir + "/sipp.out").c_str());
    exit(1);
}

// Answers per CPU second; growth gets the resident bytes the run added per
// answer (every answer is still pending when the run ends: Timer J is 32 s).
double measure(const std::string& dir, const std::string& scenario, pid_t server, int port, double* growth) {
    wait_until_answering(dir, scenario, port);
    long before = tree_ticks(server);
    long resident_before = resident_kb(server);
    run_sipp(dir, scenario, port, calls);
    long ticks = tree_ticks(server) - before;
    long resident_after = resident_kb(server);
    if (ticks <= 0) ticks = 1;
    // Only the answers count: a datagram lost on a loaded machine costs the
    // server nothing.
    std::string out = read_text(dir + "/sipp.out");
    size_t at = out.rfind("Successful call");
    long answered = 0;
    if (at != std::string::npos) {
        size_t bar = out.rfind('|', out.find('\n', at));
        answered = strtol(out.c_str() + bar + 1, nullptr, 10);
    }
    if (answered < calls / 2) {
        fprintf(stderr, "sipp against port %d: %ld of %d answered: %s\n", port, answered, calls, out.c_str());
        exit(1);
    }
    if (growth) *growth = double(resident_after - resident_before) * 1024.0 / double(answered);
    return double(answered) / (double(ticks) / double(sysconf(_SC_CLK_TCK)));
}

void set_element(std::string& settings, const std::string& name, const std::string& value) {
    std::string element = "<" + name + ">" + value + "</" + name + ">";
    size_t at = settings.find("<" + name + ">");
    if (at == std::string::npos) at = settings.find("<" + name + "/>");
    if (at == std::string::npos) {
        settings.insert(settings.rfind("</"), element + "\r\n");
        return;
    }
    size_t end = settings.find('>', at);
    size_t close_at = settings[end - 1] == '/' ? end + 1 : settings.find("</" + name + ">", end) + name.size() + 3;
    settings.replace(at, close_at - at, element);
}

}  // namespace

int main(int, char** argv) {
    if (system("command -v sipp >/dev/null 2>&1") != 0) {
        fprintf(stderr, "sipp is missing: install the Debian package sip-tester\n");
        return 1;
    }
    if (system("command -v kamailio >/dev/null 2>&1 || test -x /usr/sbin/kamailio") != 0) {
        fprintf(stderr, "kamailio is missing: install the Debian package kamailio\n");
        return 1;
    }
    std::string self = argv[0];
    std::string bin = self.substr(0, self.rfind('/') + 1);
    char tmpl[] = "/tmp/quilm_bench_XXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::string scenario = dir + "/options.xml";
    write_text(scenario, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"options\">\n<send>\n"
                         "<![CDATA[\n\nOPTIONS sip:[service]@[remote_ip]:[remote_port] SIP/2.0\n"
                         "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
                         "From: <sip:sipp@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]\n"
                         "To: <sip:[service]@[remote_ip]:[remote_port]>\nCall-ID: [call_id]\nCSeq: 1 OPTIONS\n"
                         "Max-Forwards: 70\nContent-Length: 0\n\n]]>\n</send>\n<recv response=\"200\"/>\n"
                         "</scenario>\n");

    // quilmd: OPTIONS answered, the loopback white-listed (blocking counts OPTIONS).
    mkdir((dir + "/accesslist").c_str(), 0755);
    write_text(dir + "/accesslist/1.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
                                          "<row><adr>127.0.0.0</adr><mask>8</mask><type>true</type></row>");
    int http = free_port(SOCK_STREAM), https = free_port(SOCK_STREAM);
    std::vector<std::string> args = {bin + "quilmd", "--no-daemon", "--dir", dir, "--http-port", std::to_string(http),
                                     "--https-port", std::to_string(https)};
    pid_t ours = spawn(args, dir + "/quilmd.out");
    for (int i = 0; i < 200 && read_text(dir + "/pbx.xml").find("</") == std::string::npos; i++) usleep(50000);
    usleep(500000);
    stop(ours);
    std::string settings = read_text(dir + "/pbx.xml");
    int ours_port = free_port(SOCK_DGRAM);
    set_element(settings, "ip_sip_udp_port", std::to_string(ours_port));
    set_element(settings, "ip_sip_tcp_port", std::to_string(free_port(SOCK_STREAM)));
    set_element(settings, "ip_sip_tls_port", std::to_string(free_port(SOCK_STREAM)));
    set_element(settings, "ip_ldap_port", std::to_string(free_port(SOCK_STREAM)));
    set_element(settings, "ip_ldaps_port", std::to_string(free_port(SOCK_STREAM)));
    set_element(settings, "out_of_dialog_options", "true");
    write_text(dir + "/pbx.xml", settings);
    ours = spawn(args, dir + "/quilmd.out");
    double pending_bytes = 0;
    double ours_rate = measure(dir, scenario, ours, ours_port, &pending_bytes);
    stop(ours);

    // Kamailio: one UDP listener, one worker, stateless 200 to OPTIONS.
    int peer_port = free_port(SOCK_DGRAM);
    mkdir((dir + "/kamailio").c_str(), 0755);
    write_text(dir + "/kamailio/kamailio.cfg",
               "#!KAMAILIO\ndebug=0\nlog_stderror=yes\nchildren=1\nauto_aliases=no\n"
               "listen=udp:127.0.0.1:" + std::to_string(peer_port) + "\n"
               "mpath=\"/usr/lib/x86_64-linux-gnu/kamailio/modules/\"\nloadmodule \"sl.so\"\n"
               "request_route {\n  if (method == \"OPTIONS\") {\n    sl_send_reply(\"200\", \"OK\");\n    exit;\n  }\n"
               "  drop;\n}\n");
    pid_t peer = spawn({"kamailio", "-f", dir + "/kamailio/kamailio.cfg", "-DD", "-E", "-Y", dir + "/kamailio", "-m",
                        "64", "-M", "8"},
                       dir + "/kamailio.out");
    double peer_rate = measure(dir, scenario, peer, peer_port, nullptr);
    stop(peer);

    printf("sip_options_answer: %.0f bytes of resident memory per pending answer\n", pending_bytes);
    bench::print_ratio("sip_options_answer", ours_rate, "kamailio-5.6.3", peer_rate, "answers/cpu-s", 1.5);
    std::string remove = "rm -rf " + dir;
    return system(remove.c_str()) == 0 ? 0 : 1;
}
