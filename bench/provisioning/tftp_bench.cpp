// Phones fetching a 1 MiB firmware file over TFTP: tftp-hpa's client fetches
// it from quilmd's TFTP folder and from tftpd-hpa (in.tftpd) serving the same
// file, one fetch from each in turn, in the same run, so that a change in the
// machine's load weighs on both alike. Fetches per second of the wall clock,
// the client's own time included on both sides; the rounds go on until each
// side has fetched for a few seconds, at least 15 times.
#include "bench/core/bench_ratio.h"
#include "bench/core/server_process.h"
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace bench;

// make bench's quick mode: one fetch of 64 KiB from each.
const int file_bytes = bench::sized(1024 * 1024, 65536);
const int fetches_least = bench::sized(15, 1);
const double seconds_each = bench::quick() ? 0 : 3;

double now_seconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

bool fetch(const std::string& dir, int port) {
    std::string out = dir + "/fetched.bin";
    unlink(out.c_str());
    pid_t pid = spawn({"/usr/bin/tftp", "-m", "binary", "127.0.0.1", std::to_string(port), "-c", "get", "fw.bin", out});
    int status = 0;
    waitpid(pid, &status, 0);
    struct stat st {};
    return stat(out.c_str(), &st) == 0 && st.st_size == file_bytes;
}

// One timed fetch; exits when the server did not serve the whole file.
double timed_fetch(const std::string& dir, int port, const char* what) {
    double start = now_seconds();
    if (!fetch(dir, port)) {
        fprintf(stderr, "%s failed a fetch\n", what);
        exit(1);
    }
    return now_seconds() - start;
}

// in.tftpd as inetd starts it: its standard input is a UDP socket bound here
// to a port of the kernel's choice on 127.0.0.1, and it serves every request
// that comes to it, each from a child of its own, as its listening mode does.
// Its listening mode would resolve the address with AI_ADDRCONFIG, which
// finds no IPv4 in a network namespace where only lo is up (loopback
// addresses do not count), and end at once.
pid_t start_peer(const std::string& dir, int& port) {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
        fprintf(stderr, "no UDP socket on 127.0.0.1 for in.tftpd: %s\n", strerror(errno));
        exit(1);
    }
    port = ntohs(a.sin_port);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(s, 0);
        int out = open("/dev/null", O_WRONLY);
        dup2(out, 1);
        dup2(out, 2);
        execl("/usr/sbin/in.tftpd", "in.tftpd", "-s", (dir + "/tftp").c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(s);
    if (pid < 0) {
        fprintf(stderr, "in.tftpd did not start: %s\n", strerror(errno));
        exit(1);
    }
    note_spawned(pid);
    return pid;
}

}  // namespace

int main(int, char** argv) {
    for (const char* program : {"/usr/bin/tftp", "/usr/sbin/in.tftpd"})
        if (access(program, X_OK) != 0) {
            fprintf(stderr, "%s is missing: install the Debian packages tftp-hpa and tftpd-hpa\n", program);
            return 1;
        }
    std::string self = argv[0];
    std::string bin = self.substr(0, self.rfind('/') + 1);
    char tmpl[] = "/tmp/quilm_tftp_bench_XXXXXX";
    std::string dir = mkdtemp(tmpl);
    chmod(dir.c_str(), 0755);
    std::string data = read_text(bin + "quilmd.dat");
    if (data.empty()) {
        fprintf(stderr, "no quilmd.dat beside %s\n", self.c_str());
        return 1;
    }
    write_text(dir + "/quilmd.dat", data);
    mkdir((dir + "/tftp").c_str(), 0755);
    std::string firmware(size_t(file_bytes), '\0');
    for (int i = 0; i < file_bytes; i++) firmware[size_t(i)] = char((unsigned(i) * 7919u) >> 3);
    write_text(dir + "/tftp/fw.bin", firmware);
    chmod((dir + "/tftp/fw.bin").c_str(), 0644);

    int tftp_port = 0;
    std::vector<std::string> args;
    pid_t ours = 0;
    for (int attempt = 0; attempt < 10 && !ours; attempt++) {
        tftp_port = port_candidate(SOCK_DGRAM);
        int sip_port = quilmd_first_start(bin + "quilmd", dir, args,
                                          {{"ip_tftp_port", "127.0.0.1:" + std::to_string(tftp_port)},
                                           {"log_event_tftp", "0"}});
        ours = quilmd_spawn(args, dir, dir + "/quilmd.out", sip_port);
        for (int i = 0; i < 200 && !tree_holds(ours, "udp", tftp_port); i++) usleep(50000);
        if (!tree_holds(ours, "udp", tftp_port)) {
            stop(ours);
            ours = 0;
        }
    }
    if (!ours) {
        fprintf(stderr, "quilmd never held a TFTP port: %s\n", read_text(dir + "/quilmd.out").c_str());
        return 1;
    }
    wait_until_quiet(ours, 30);
    int peer_port = 0;
    pid_t peer = start_peer(dir, peer_port);

    timed_fetch(dir, tftp_port, "quilmd");   // both serve, and their caches are warm
    timed_fetch(dir, peer_port, "in.tftpd");
    double ours_seconds = 0, peer_seconds = 0;
    int rounds = 0;
    while (rounds < fetches_least || ours_seconds < seconds_each || peer_seconds < seconds_each) {
        ours_seconds += timed_fetch(dir, tftp_port, "quilmd");
        peer_seconds += timed_fetch(dir, peer_port, "in.tftpd");
        rounds++;
    }
    double our_rate = rounds / ours_seconds, peer_rate = rounds / peer_seconds;
    print_ratio("tftp_fetch_1mb", our_rate, "tftpd-hpa", peer_rate, "fetches/s", 1.0);
    stop(peer);
    stop(ours);
    bench::remove_folder(dir);
    return 0;
}
