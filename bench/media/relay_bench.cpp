// RTP relay: packets relayed per CPU-second of the media thread, 1,000
// connected port pairs on the loopback, PCMU on both legs (pass-through), a
// 160-byte payload at 50 packets per second in each direction of every pair.
// The pairs are set up through the media engine's command pipe as the call
// legs do (sockets, payload types, SDP address, group, sending) with the
// engine's own thread running its loop; the peer is rtpengine (userspace
// forwarding, one worker thread) set up for the same pairs over its ng
// control protocol by relay_bench_rtpengine.py. One load generator, a forked
// process, drives each and counts what comes out at the far endpoints; the
// peer's CPU is that of its whole process. A second line sets ours against
// the least relay through sockets, run by this program on the same load: the
// kernel's UDP path is most of any such relay's cost, so it is the floor: at
// 50 packets a second a socket has one packet waiting when it is reported,
// so a packet costs one recvmmsg on its socket, one sendmmsg on the other leg's
// and a share of the wait that reported it, 172 bytes in and 172 out. The
// three relays take turns, two seconds each, each turn begun by the next
// relay, so that a change in the machine's load weighs on all alike; a first
// turn of a second each warms them up (ports learnt, sockets in the wait set)
// and is not counted.
#include "bench/core/bench_ratio.h"
#include "bench/core/server_process.h"
#include "config/settings.h"
#include "core/named_mutex.h"
#include "core/str.h"
#include "core/tlv.h"
#include "media/codec_registry.h"
#include "media/media_engine.h"
#include "media/media_fields.h"
#include "media/media_protocol.h"
#include "media/settings_media.h"
#include "net/ip_port.h"
#include "net/udp_socket.h"
#include "sip/call_ports.h"
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace bench;

// make bench's quick mode: 20 pairs, one turn of 1 s.
const int pairs = bench::sized(1000, 20);
const int seconds = bench::sized(10, 1);   // each relay's share of the counted turns
const int turns = bench::sized(5, 1);
constexpr int payload_bytes = 160;
const char* const source_dir = QUILM_SOURCE_DIR;

// A non-blocking UDP socket on 127.0.0.1 and its port.
int bound_socket(int* port_number) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        fprintf(stderr, "no UDP socket on the loopback (file limit?)\n");
        exit(1);
    }
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    if (port_number) *port_number = ntohs(a.sin_port);
    return fd;
}

// A relay socket as the daemon allocates a port's (packet info and receive
// timestamps on): its receive path reads both with every datagram.
int relay_socket(int* port_number) {
    int fd = udp_socket::allocate_port(str("relay_bench"), 0, ip_adr_from_text(str("127.0.0.1")));
    sockaddr_in a{};
    socklen_t n = sizeof a;
    if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
        fprintf(stderr, "no relay socket on the loopback (file limit?)\n");
        exit(1);
    }
    if (port_number) *port_number = ntohs(a.sin_port);
    return fd;
}

// The generator's endpoints: 2k is A of pair k, 2k+1 its B.
struct endpoints {
    std::vector<int> fds;
    std::vector<int> ports;
};

endpoints make_endpoints() {
    endpoints e;
    for (int i = 0; i < 2 * pairs; i++) {
        int port = 0;
        e.fds.push_back(bound_socket(&port));
        e.ports.push_back(port);
    }
    return e;
}

// Sends from every endpoint to its relay port one packet per 20 ms, spread
// over the 20 ms, for run_seconds, counting the packets that arrive at the
// endpoints; the count comes back through the pipe. Returns the child's pid.
pid_t start_generator(const endpoints& e, const std::vector<int>& relay_ports, int* result_fd, int run_seconds) {
    // Everything the child uses is made before the fork: the engine's thread
    // may hold the allocator's lock at that moment.
    std::vector<sockaddr_in> to(e.fds.size());
    for (size_t i = 0; i < to.size(); i++) {
        to[i].sin_family = AF_INET;
        to[i].sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to[i].sin_port = htons(uint16_t(relay_ports[i]));
    }
    int p[2];
    if (pipe(p) != 0) bench::fail(std::string("pipe: ") + strerror(errno));
    pid_t pid = fork();
    if (pid != 0) {
        close(p[1]);
        *result_fd = p[0];
        return pid;
    }
    close(p[0]);
    int ep = epoll_create1(0);
    for (int i = 0; i < int(e.fds.size()); i++) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u32 = uint32_t(i);
        epoll_ctl(ep, EPOLL_CTL_ADD, e.fds[size_t(i)], &ev);
    }
    unsigned char packet[12 + payload_bytes];
    memset(packet, 0xFF, sizeof packet);
    long received = 0;
    auto start = std::chrono::steady_clock::now();
    auto slice_at = [&](long slice) { return start + std::chrono::milliseconds(slice); };
    const long slices = long(run_seconds) * 1000;
    unsigned char in[2048];
    epoll_event events[256];
    for (long slice = 0; slice <= slices + 300; slice++) {
        if (slice < slices) {
            // Slice s of every 20 sends for the endpoints i with i % 20 == s.
            long round = slice / 20;
            for (size_t i = size_t(slice % 20); i < e.fds.size(); i += 20) {
                uint32_t seq = uint32_t(round + 1), ts = uint32_t(round * 160), ssrc = uint32_t(0x10000 + i);
                packet[0] = 0x80;
                packet[1] = 0;
                packet[2] = uint8_t(seq >> 8);
                packet[3] = uint8_t(seq);
                for (int b = 0; b < 4; b++) packet[4 + b] = uint8_t(ts >> (24 - 8 * b));
                for (int b = 0; b < 4; b++) packet[8 + b] = uint8_t(ssrc >> (24 - 8 * b));
                sendto(e.fds[i], packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&to[i]), sizeof to[i]);
            }
        }
        for (;;) {
            auto now = std::chrono::steady_clock::now();
            long wait = long(std::chrono::duration_cast<std::chrono::milliseconds>(slice_at(slice + 1) - now).count());
            int n = epoll_wait(ep, events, 256, wait > 0 ? int(wait) : 0);
            for (int k = 0; k < n; k++) {
                int fd = e.fds[events[k].data.u32];
                while (recv(fd, in, sizeof in, 0) == ssize_t(sizeof packet)) received++;
            }
            if (wait <= 0 && n < 256) break;
        }
    }
    if (write(p[1], &received, sizeof received) != sizeof received) _exit(1);
    _exit(0);
}

struct run_result {
    long relayed = 0;
    long ticks = 0;
    void add(const run_result& r) {
        relayed += r.relayed;
        ticks += r.ticks;
    }
};

// Runs the generator against the relay ports while `ticks_of` counts the
// relay's CPU ticks.
template <class F>
run_result drive(const endpoints& e, const std::vector<int>& relay_ports, F ticks_of, int run_seconds) {
    run_result r;
    long before = ticks_of();
    int result_fd = -1;
    pid_t generator = start_generator(e, relay_ports, &result_fd, run_seconds);
    if (read(result_fd, &r.relayed, sizeof r.relayed) != sizeof r.relayed) r.relayed = 0;
    int status = 0;
    waitpid(generator, &status, 0);
    close(result_fd);
    r.ticks = ticks_of() - before;
    if (r.ticks <= 0) r.ticks = 1;
    return r;
}

// The least a relay in user space does: each ready socket's datagrams taken
// with one recvmmsg and sent on with one sendmmsg from the pair's other socket
// to its endpoint, nothing read or written in them. Its cost a packet is what
// the kernel's UDP path takes on this machine, the bound under any relay that
// forwards through sockets.
struct least_relay {
    endpoints e;
    std::vector<int> relay_fds, relay_ports;
    std::vector<sockaddr_in> far;
    std::atomic<long> tid{0};
    std::atomic<bool> running{true};
    std::thread relay;

    void start() {
        e = make_endpoints();
        for (int i = 0; i < 2 * pairs; i++) {
            int port = 0;
            relay_fds.push_back(bound_socket(&port));
            relay_ports.push_back(port);
        }
        far.resize(e.fds.size());
        for (size_t i = 0; i < far.size(); i++) {
            far[i].sin_family = AF_INET;
            far[i].sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            far[i].sin_port = htons(uint16_t(e.ports[i]));
        }
        relay = std::thread([this] { run(); });
        while (tid == 0) usleep(1000);
    }
    void run() {
        tid = long(syscall(SYS_gettid));
        int ep = epoll_create1(0);
        for (int i = 0; i < 2 * pairs; i++) {
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.u32 = uint32_t(i);
            epoll_ctl(ep, EPOLL_CTL_ADD, relay_fds[size_t(i)], &ev);
        }
        constexpr int batch = 8;
        static unsigned char buffers[batch][2048];
        epoll_event events[256];
        while (running) {
            int n = epoll_wait(ep, events, 256, 50);
            for (int k = 0; k < n; k++) {
                int in = int(events[k].data.u32), out = in ^ 1;
                iovec iov[batch];
                mmsghdr messages[batch]{};
                for (int b = 0; b < batch; b++) {
                    iov[b] = {buffers[b], sizeof buffers[b]};
                    messages[b].msg_hdr.msg_iov = &iov[b];
                    messages[b].msg_hdr.msg_iovlen = 1;
                }
                int got = recvmmsg(relay_fds[size_t(in)], messages, batch, MSG_DONTWAIT, nullptr);
                for (int b = 0; b < got; b++) {
                    iov[b].iov_len = messages[b].msg_len;
                    messages[b].msg_hdr.msg_name = &far[size_t(out)];
                    messages[b].msg_hdr.msg_namelen = sizeof far[size_t(out)];
                }
                if (got > 0) sendmmsg(relay_fds[size_t(out)], messages, unsigned(got), 0);
            }
        }
        close(ep);
    }
    run_result drive_once(int run_seconds) {
        return drive(e, relay_ports, [&] { return thread_cpu_ticks(tid); }, run_seconds);
    }
    void stop() {
        running = false;
        relay.join();
        for (int fd : relay_fds) close(fd);
        for (int fd : e.fds) close(fd);
    }
};

str port_field(int index) { return media_field_item(media_field::port_index, int32_t(index)); }
str field(media_field code, int value) { return media_field_item(code, int32_t(value)); }
str field(media_field code, const str& value) { return media_field_item(code, value); }

void command(media_command type, const str& fields) { write_command_pipe(media_command_item(type, fields)); }

std::atomic<long> media_tid{0};

// Ours: the engine's thread as the daemon starts it, two ports per pair with
// their RTP and RTCP sockets; the RTP port numbers in endpoint order.
std::vector<int> set_up_ours(const endpoints& e) {
    if (!create_thread_pipes()) bench::fail("the media thread's pipes could not be made");
    media_engine_reset();
    codec_registry_init();
    for (const char* name : {"packet_size", "comfort_noise_level", "allow_pass_through", "keep_alive_threshold",
                             "symmetrical_rtp"})
        media_setting_apply(str(name), setting_value(setting_index_by_name(str(name))));
    set_str_mutex_debug_level(0);
    named_mutex_enable();
    std::thread([] {
        media_tid = long(syscall(SYS_gettid));
        srv_run_mutex.lock("relay_bench", 1);
        run_quilmsv_rtp();
    }).detach();
    str loopback = ip_adr_from_text(str("127.0.0.1"));
    payload_type_map map;
    map.add(0, codec_pcmu);
    map.preference = {codec_pcmu};
    map.send_codec = codec_pcmu;
    std::vector<int> relay_ports;
    for (int i = 0; i < 2 * pairs; i++) {
        int index = i + 1, rtp = 0;
        int rtp4 = relay_socket(&rtp), rtcp4 = relay_socket(nullptr);
        relay_ports.push_back(rtp);
        command(media_command::create_port, port_field(index) + tlv_encode_uint(int(media_field::port_generation), 1));
        command(media_command::use_audio_ports, port_field(index) + field(media_field::local_port, rtp) +
                                                    field(media_field::rtp4_descriptor, rtp4) +
                                                    field(media_field::rtcp4_descriptor, rtcp4));
        command(media_command::payload_type_map, port_field(index) + map.to_tlv());
        command(media_command::remote_addresses, port_field(index) + field(media_field::remote_rtp_address, loopback) +
                                                     field(media_field::remote_rtp_port, e.ports[size_t(i)]));
        if (i % 2 == 1) {
            command(media_command::connect_group, port_field(index - 1) + field(media_field::group_member, index));
            command(media_command::start_sending, port_field(index - 1));
            command(media_command::start_sending, port_field(index));
        }
        flush_command_pipe();
    }
    return relay_ports;
}

// Takes the events the engine posts so that its pipe never fills.
void drain_events(std::atomic<bool>& running) {
    while (running) {
        pollfd p{event_pipe_read_fd(), POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) (void)read_event_pipe();
        flush_command_pipe();
    }
}

}  // namespace

int main(int, char** argv) {
    (void)argv;
    if (access("/usr/bin/rtpengine", X_OK) != 0 && system("command -v rtpengine >/dev/null 2>&1") != 0) {
        fprintf(stderr, "rtpengine is missing: install the Debian package rtpengine-daemon\n");
        return 1;
    }
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    char tmpl[] = "/tmp/quilm_relay_bench_XXXXXX";
    std::string dir = mkdtemp(tmpl);

    // rtpengine first, then ours in this process.
    endpoints peer_endpoints = make_endpoints();
    // rtpengine spreads a call's ports apart: a wide range, busy ports skipped.
    int port_min = 20000, port_max = 60000;
    // Its control port outside that range: it binds its relay ports with
    // SO_REUSEADDR, so one of them could share the control port and take the
    // set-up's commands.
    // rtpengine binds the control port candidate itself: another while it
    // ends, or goes on without it, because the one tried was taken.
    pid_t peer = -1;
    int ng = 0;
    for (int attempt = 0; attempt < 10 && ng == 0; attempt++) {
        int candidate = bench::port_candidate(SOCK_DGRAM);
        for (int i = 0; i < 1000 && candidate >= port_min && candidate <= port_max; i++)
            candidate = bench::port_candidate(SOCK_DGRAM);
        if (candidate >= port_min && candidate <= port_max) break;
        peer = spawn({"rtpengine", "--foreground", "--log-stderr", "--log-level=3", "--table=-1",
                      "--interface=127.0.0.1", "--listen-ng=127.0.0.1:" + std::to_string(candidate),
                      "--port-min=" + std::to_string(port_min), "--port-max=" + std::to_string(port_max),
                      "--num-threads=1", "--media-num-threads=1", "--timeout=60"},
                     dir + "/rtpengine.out");
        bool ended = false;
        for (int i = 0; i < 400 && !ended && ng == 0; i++) {
            if (bench::tree_holds(peer, "udp", candidate)) ng = candidate;
            int status = 0;
            if (!ng) ended = waitpid(peer, &status, WNOHANG) == peer;
            if (!ng && !ended) usleep(50000);
        }
        if (!ng && !ended) stop(peer);
    }
    if (ng == 0) {
        fprintf(stderr, "rtpengine never held a control port outside %d-%d: %s\n", port_min, port_max,
                read_text(dir + "/rtpengine.out").c_str());
        return 1;
    }
    std::string pairs_text;
    for (int k = 0; k < pairs; k++)
        pairs_text += std::to_string(peer_endpoints.ports[size_t(2 * k)]) + " " +
                      std::to_string(peer_endpoints.ports[size_t(2 * k + 1)]) + "\n";
    write_text(dir + "/endpoints", pairs_text);
    usleep(500000);
    std::string setup = "/usr/bin/python3 " + std::string(source_dir) + "/bench/media/relay_bench_rtpengine.py " +
                        std::to_string(ng) + " < " + dir + "/endpoints > " + dir + "/relay_ports";
    if (system(setup.c_str()) != 0) {
        fprintf(stderr, "rtpengine set-up failed: %s\n", read_text(dir + "/rtpengine.out").c_str());
        stop(peer);
        return 1;
    }
    std::vector<int> peer_relay;
    {
        std::string text = read_text(dir + "/relay_ports");
        const char* p = text.c_str();
        char* end = nullptr;
        for (long v = strtol(p, &end, 10); end != p; v = strtol(p, &end, 10)) {
            peer_relay.push_back(int(v));
            p = end;
        }
    }
    if (int(peer_relay.size()) != 2 * pairs) {
        fprintf(stderr, "rtpengine gave %zu relay ports\n", peer_relay.size());
        stop(peer);
        return 1;
    }
    least_relay least_one;
    least_one.start();

    endpoints our_endpoints = make_endpoints();
    std::vector<int> our_relay = set_up_ours(our_endpoints);
    std::atomic<bool> running{true};
    std::thread events(drain_events, std::ref(running));
    while (media_tid == 0) usleep(1000);
    long tid = media_tid;

    auto drive_peer = [&](int run_seconds) {
        return drive(peer_endpoints, peer_relay, [&] { return tree_ticks(peer); }, run_seconds);
    };
    auto drive_ours = [&](int run_seconds) {
        return drive(our_endpoints, our_relay, [&] { return thread_cpu_ticks(tid); }, run_seconds);
    };
    drive_peer(1);
    least_one.drive_once(1);
    drive_ours(1);
    run_result theirs, least, ours;
    for (int turn = 0; turn < turns; turn++)
        for (int k = 0; k < 3; k++) switch ((turn + k) % 3) {
            case 0: theirs.add(drive_peer(seconds / turns)); break;
            case 1: least.add(least_one.drive_once(seconds / turns)); break;
            default: ours.add(drive_ours(seconds / turns)); break;
            }
    stop(peer);
    for (int fd : peer_endpoints.fds) close(fd);
    least_one.stop();
    running = false;
    events.join();

    const long expected = 2L * pairs * 50 * seconds;
    double hz = double(sysconf(_SC_CLK_TCK));
    for (const auto& [name, r] : {std::pair<const char*, run_result>{"ours", ours}, {"rtpengine", theirs}})
        if (r.relayed < expected / 2) {
            fprintf(stderr, "%s relayed %ld of %ld packets\n", name, r.relayed, expected);
            return 1;
        }
    printf("rtp_relay: ours %ld packets in %.2f cpu-s, rtpengine %ld in %.2f cpu-s (%ld sent)\n", ours.relayed,
           double(ours.ticks) / hz, theirs.relayed, double(theirs.ticks) / hz, expected);
    if (least.relayed > 0)
        printf("rtp_relay: a relay that only receives and sends (recvmmsg, sendmmsg): %ld packets in %.2f cpu-s, "
               "%.2f times rtpengine's packets per cpu-s\n",
               least.relayed, double(least.ticks) / hz,
               (double(least.relayed) / double(least.ticks)) / (double(theirs.relayed) / double(theirs.ticks)));
    double our_rate = double(ours.relayed) / (double(ours.ticks) / hz);
    print_ratio("rtp_relay_1000_pairs", our_rate, "rtpengine-10.5",
                double(theirs.relayed) / (double(theirs.ticks) / hz), "packets/cpu-s", 1.15);
    if (least.relayed <= 0) {
        fprintf(stderr, "the least relay relayed nothing\n");
        return 1;
    }
    double least_rate = double(least.relayed) / (double(least.ticks) / hz);
    double peer_rate = double(theirs.relayed) / (double(theirs.ticks) / hz);
    // Where even the least relay stays under the rtpengine target, no relay
    // through sockets meets it on this machine: that line is at its floor.
    if (least_rate < 1.15 * peer_rate)
        printf("floor: rtp_relay_1000_pairs %.4g packets/cpu-s for the least socket relay, %.3f of rtpengine's "
               "(the target asks 1.15); ours %.3f of that floor\n",
               least_rate, least_rate / peer_rate, our_rate / least_rate);
    print_ratio("rtp_relay_socket_bound", our_rate, "least-socket-relay", least_rate, "packets/cpu-s", 0.9);
    std::string remove = "rm -rf " + dir;
    (void)system(remove.c_str());
    // The engine's thread never returns.
    fflush(stdout);
    _exit(0);
}
