// The RTP thread's loop driven only through its command pipe, as the control
// thread drives it, with real loopback sockets adopted by the media ports.
#include "core/tlv.h"
#include "media/media_port.h"
#include "media_loop_harness.h"
#include "media_test_util.h"
#include "net/ip_port.h"
#include "tests/common/peer.h"
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include "core/file_flusher.h"
#include <signal.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstdio>
#include <fstream>

namespace media_loop_test {

using namespace media_harness;

namespace {

// Sends commands through the harness, which runs loop passes until they are taken, and then checks
// the media ports directly, the events posted back, or what a real loopback socket received.
// Sockets given to a port belong to that port from then on, and much of the code proves that each
// is closed once, by its last holder. For that, a socket is remembered by device and inode before
// the commands run, since its number alone may be reused. The table of media ports is shared by
// the whole process, so opening and closing the harness resets it.
class media_loop_test : public media_test::media_dir_test {
protected:
    loop_harness h;
    // Holds only the peer sockets the test itself owns. Sockets handed to a port are left out,
    // because closing them here too could hit a number that has since been reused.
    std::vector<int> test_fds;

    void SetUp() override {
        media_test::media_dir_test::SetUp();
        h.open();
    }
    void TearDown() override {
        h.close();
        for (int fd : test_fds) ::close(fd);
        media_test::media_dir_test::TearDown();
    }

    // A UDP socket bound to a free loopback port; its descriptor.
    int loopback_socket(bool ipv6, int* port_number = nullptr) {
        // Non-blocking, as the loop must not be held up by a socket it has adopted.
        int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        EXPECT_GE(fd, 0);
        if (ipv6) {
            // The port number stays zero, which makes the kernel choose a free one; bound_port
            // reads it back afterwards.
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_addr = in6addr_loopback;
            EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        } else {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        }
        if (port_number) *port_number = bound_port(fd);
        return fd;
    }
    static int bound_port(int fd) {
        sockaddr_storage a{};
        // The storage type is large enough for either family, and the family the kernel fills in
        // decides which layout is read.
        socklen_t n = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
        return ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
    }
    // A test peer socket kept until the end of the test.
    int peer_socket(int* port_number) {
        int fd = loopback_socket(false, port_number);
        test_fds.push_back(fd);
        return fd;
    }
    static std::string receive_one(int fd) {
        pollfd p{fd, POLLIN, 0};
        // Waits up to five seconds for a datagram. A time-out, an error and an empty datagram all
        // give an empty string, so callers compare the text or check that it is not empty.
        if (::poll(&p, 1, 5000) <= 0) return std::string();
        char buffer[2048];
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, size_t(n)) : std::string();
    }
    // Looks without waiting, so it only tells whether something has already arrived.
    static bool nothing_waiting(int fd) { return !loop_harness::readable(fd); }
    static bool descriptor_open(int fd) { return fcntl(fd, F_GETFD) != -1; }
    // The background syncs of the loaded directory open files of their own, so
    // a closed socket's number may be open again: it counts as the socket only
    // while it still is the very one the test made (a file's inode number may
    // equal a socket's, on another device).
    struct made_socket {
        int fd;
        dev_t device;
        ino_t inode;
    };
    static made_socket identity(int fd) {
        struct stat st {};
        // A closed number gives zeros for device and inode, which still_open rules out by also
        // asking whether the descriptor is open.
        if (fstat(fd, &st) != 0) return {fd, 0, 0};
        return {fd, st.st_dev, st.st_ino};
    }
    // Has to be called while the sockets are open, before any command that may close them; later
    // the same number could describe another file.
    static std::vector<made_socket> remembered(const std::vector<int>& fds) {
        std::vector<made_socket> out;
        for (int fd : fds) out.push_back(identity(fd));
        return out;
    }
    static bool still_open(const made_socket& s) {
        made_socket now = identity(s.fd);
        // Both parts are needed: two failed lookups would compare equal as zeros, and an open
        // number alone could be a different file.
        return descriptor_open(s.fd) && now.device == s.device && now.inode == s.inode;
    }

    // Adopts four fresh sockets (RTP and RTCP of both families) as the audio
    // ports of the port; their descriptors.
    std::vector<int> adopt_audio(int index) {
        int rtp4 = loopback_socket(false), rtcp4 = loopback_socket(false);
        int rtp6 = loopback_socket(true), rtcp6 = loopback_socket(true);
        // Only the port number of the IPv4 RTP socket is sent; the other three sockets have
        // unrelated numbers of their own.
        h.send(C::use_audio_ports, port_field(index) + field(F::local_port, bound_port(rtp4)) +
                                       field(F::rtp4_descriptor, rtp4) + field(F::rtcp4_descriptor, rtcp4) +
                                       field(F::rtp6_descriptor, rtp6) + field(F::rtcp6_descriptor, rtcp6));
        // Callers rely on this order: 0 is RTP and 1 RTCP over IPv4, 2 and 3 the same over IPv6.
        return {rtp4, rtcp4, rtp6, rtcp6};
    }
};

str loopback4() { return ip_adr_from_text(str("127.0.0.1")); }

// Whether the descriptor is one of the empty unnamed files the file flusher's
// helper keeps ready in the directories saves write to: it makes them at its
// own pace, after file_flusher_finish too, so they are not the loop's.
bool flusher_spare(const std::string& target) {
    const std::string deleted = " (deleted)";
    // The length is compared first because the subtraction is unsigned and would wrap for a target
    // shorter than the suffix.
    if (target.size() <= deleted.size() || target.compare(target.size() - deleted.size(), deleted.size(), deleted) != 0)
        return false;
    size_t name = target.rfind("/#");
    if (name == std::string::npos) return false;
    size_t end = target.size() - deleted.size();
    // At least one digit must follow "/#" and nothing but digits up to the suffix. In "/data/#1234
    // (deleted)" the first non-digit is the space at 11, which equals end, so it matches; in
    // "/data/#12a (deleted)" it is the letter at 9 while end is 10, so it does not.
    return end > name + 2 && target.find_first_not_of("0123456789", name + 2) == end;
}

// The process's open descriptors (what each one is) but for the flusher's spares.
std::vector<std::string> open_descriptors() {
    std::vector<std::string> out;
    DIR* d = opendir("/proc/self/fd");
    if (!d) return out;
    // Reading the directory opens a descriptor of its own, which would otherwise be counted in
    // every list.
    int own = dirfd(d);
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.' || atoi(e->d_name) == own) continue;
        char target[4096];
        // readlinkat writes no terminating null, so the text is built from the returned length.
        ssize_t n = readlinkat(own, e->d_name, target, sizeof target - 1);
        std::string text = std::string(e->d_name) + " " + std::string(target, n > 0 ? size_t(n) : 0);
        if (n > 0 && flusher_spare(std::string(target, size_t(n)))) continue;
        out.push_back(text);
    }
    closedir(d);
    return out;
}

std::string listed(const std::vector<std::string>& descriptors) {
    std::string out;
    for (const std::string& d : descriptors) out += "\n  " + d;
    return out;
}

// The edge cases of the command set, each from a fresh loop.
TEST_F(media_loop_test, command_set_edge_cases) {
    struct row {
        const char* label;
        // The lambdas capture nothing and so fit plain function pointers: run gets the harness as
        // an argument, and check looks only at the process-wide table of media ports.
        void (*run)(loop_harness& h);
        bool (*check)();
    } rows[] = {
        {"a command split at every byte of its header is taken once",
         [](loop_harness& h) {
             str bytes = media_command_item(C::create_port, port_field(3));
             // Each byte is sent and pumped alone, so the loop has to keep an incomplete command
             // across passes and act only when the last byte is in.
             for (int i = 0; i < bytes.length(); i++) h.send_bytes(bytes.substr(i, 1));
         },
         [] { return media_ports.active() == std::vector<int>{3}; }},
        {"an unknown type 44 is skipped and the next command runs",
         [](loop_harness& h) {
             h.send_bytes(tlv_encode(44, port_field(1)) + media_command_item(C::create_port, port_field(2)));
         },
         [] { return media_ports.active() == std::vector<int>{2}; }},
        {"a command for a missing port changes nothing",
         [](loop_harness& h) {
             // All three commands name a port that does not exist. The slot count of zero shows
             // that looking it up did not even grow the table.
             h.send(C::port_settings, port_field(7) + field(F::tenant, 4));
             h.send(C::delete_port, port_field(7));
             h.send(C::change_targets, port_field(7) + field(F::target_add, 8));
         },
         [] { return media_ports.active().empty() && media_ports.slot_count() == 0; }},
        {"a repeated field keeps its last value",
         [](loop_harness& h) {
             h.create(1);
             h.send(C::port_settings, port_field(1) + field(F::tenant, 4) + field(F::tenant, 9));
         },
         [] { return media_port_at(1)->domain == 9; }},
        {"index 250 grows the table to 300 slots",
         [](loop_harness& h) { h.create(250); },
         [] { return media_ports.slot_count() == 300 && media_port_at(250) && !media_port_at(249); }},
        {"a taken index is not created again",
         [](loop_harness& h) {
             h.create(5);
             // The tenant is set between the two creates: a port made anew by the second one would
             // have lost the 3.
             h.send(C::port_settings, port_field(5) + field(F::tenant, 3));
             h.create(5);
         },
         [] { return media_ports.active() == std::vector<int>{5} && media_port_at(5)->domain == 3; }},
        {"type 11 from both sides connects the pair once",
         [](loop_harness& h) {
             h.create(1);
             h.create(2);
             h.send(C::connect_group, port_field(1) + field(F::group_member, 2));
             h.send(C::connect_group, port_field(2) + field(F::group_member, 1));
         },
         [] {
             rtp_port* a = media_port_at(1);
             rtp_port* b = media_port_at(2);
             // A free input slot has source -1, so one slot taken and one free add up to the
             // peer's index minus one: 2 - 1 on port 1 and 1 - 1 on port 2. Had the second command
             // connected the pair again, both slots would be taken and the sum on port 1 would be
             // 4.
             return a->peers == std::set<int>{2} && b->peers == std::set<int>{1} &&
                    a->find_input_slot(2, 0) >= 0 && b->find_input_slot(1, 0) >= 0 &&
                    a->inputs[0].source + a->inputs[1].source == 2 - 1 &&
                    b->inputs[0].source + b->inputs[1].source == 1 - 1;
         }},
        {"type 14 adds then removes a target",
         [](loop_harness& h) {
             h.create(1);
             h.create(2);
             h.send(C::change_targets, port_field(1) + field(F::target_add, 2));
             h.send(C::change_targets, port_field(1) + field(F::target_remove, 2));
         },
         [] {
             // Removing the target has to undo both ends: the peer entry at port 1 and the input
             // slot that port 1 had taken at port 2.
             return media_port_at(1)->peers.empty() && media_port_at(2)->find_input_slot(1, 0) < 0 &&
                    media_port_at(2)->inputs[0].source == -1 && media_port_at(2)->inputs[1].source == -1;
         }},
        {"type 35 drops a lone half",
         [](loop_harness& h) {
             // Read in order, tag 0 with 0 and tag 1 with 5 make the receive entry 0 to 5, and tag
             // 10 sets the send codec to 5. The last tag 0 with 8 has no tag 1 after it, so it
             // adds nothing.
             h.create(1);
             h.send(C::payload_type_map, port_field(1) + tlv_encode_int(0, 0) + tlv_encode_int(1, 5) +
                                             tlv_encode_int(10, 5) + tlv_encode_int(0, 8));
         },
         [] {
             const payload_type_map& m = media_port_at(1)->payload_map;
             return m.receive_map == small_int_map{{0, 5}} && m.send_map.empty() && m.send_codec == 5;
         }},
    };
    for (const row& r : rows) {
        // Closing comes first because SetUp has already opened the loop; each row, the first
        // included, then starts with no ports.
        h.close();
        h.open();
        r.run(h);
        EXPECT_TRUE(r.check()) << r.label;
    }
}

TEST_F(media_loop_test, payload_type_map_rebuilt_by_type_35) {
    payload_type_map map;
    map.add(0, 5);
    map.add(101, 1);
    map.add(96, 8);
    // 96 and 97 share codec 8, so a rebuild that kept a single payload type for each codec would
    // lose one of them and fail the comparison.
    map.add(97, 8);
    map.preference = {5, 8, 1};
    map.send_codec = 5;
    h.create(4);
    h.send(C::payload_type_map, port_field(4) + map.to_tlv());
    EXPECT_TRUE(media_port_at(4)->payload_map == map);
    EXPECT_EQ(media_port_at(4)->payload_map.to_tlv(), map.to_tlv());
}

TEST_F(media_loop_test, every_event_of_a_port_carries_its_generation) {
    h.create(6, 77);
    h.send(C::delete_port, port_field(6) + field(F::deletion_reason, "cleanup"));
    // Without this flag the test would pass if no event of the port arrived at all, as the loop
    // below would then check nothing.
    bool closed = false;
    for (const event_seen& e : h.events()) {
        media_fields f = e.fields();
        // Events that name no port have no generation to compare and are passed over.
        if (!f.has(F::port_index)) continue;
        EXPECT_EQ(f.text(F::port_generation), str("77")) << e.tag;
        if (e.tag == int(E::port_deleted)) closed = true;
    }
    EXPECT_TRUE(closed);
}

TEST_F(media_loop_test, type_6_reaches_a_test_socket) {
    int peer_port = 0;
    int peer = peer_socket(&peer_port);
    h.create(1);
    // The port sends through the sockets it has adopted, so this has to come before the datagram
    // command.
    adopt_audio(1);
    h.send(C::send_datagram, port_field(1) + field(F::destination_address, loopback4()) +
                                 field(F::destination_port, peer_port) + field(F::payload, "hello media"));
    EXPECT_EQ(receive_one(peer), "hello media");
}

TEST_F(media_loop_test, type_42_with_one_address_for_rtp_and_rtcp_closes_both_rtcp_descriptors) {
    h.create(1);
    std::vector<made_socket> fds = remembered(adopt_audio(1));
    // The same address and the same port, 40000, for RTP and RTCP mean that both share one socket,
    // so the separate RTCP sockets are no longer needed.
    h.send(C::remote_addresses, port_field(1) + field(F::remote_rtp_address, loopback4()) +
                                    field(F::remote_rtp_port, 40000) + field(F::remote_rtcp_address, loopback4()) +
                                    field(F::remote_rtcp_port, 40000));
    rtp_port* port = media_port_at(1);
    EXPECT_TRUE(port->rtcp_mux);
    EXPECT_FALSE(port->socket(audio_rtcp4).is_open());
    EXPECT_FALSE(port->socket(audio_rtcp6).is_open());
    EXPECT_FALSE(still_open(fds[1]));
    EXPECT_FALSE(still_open(fds[3]));
    EXPECT_TRUE(still_open(fds[0]));
    EXPECT_TRUE(still_open(fds[2]));
    // A second address command closes nothing more.
    h.send(C::remote_addresses, port_field(1) + field(F::remote_rtp_port, 40000));
    EXPECT_TRUE(still_open(fds[0]));
    EXPECT_TRUE(still_open(fds[2]));
}

// A descriptor number handed to another port leaves the port that held it
// without being closed, wherever in that port it sits (a T.38 move too), and
// the new holder alone closes it.
TEST_F(media_loop_test, a_descriptor_adopted_by_another_port_is_given_up_by_its_holder) {
    struct row {
        const char* label;
        bool t38_move;
    } rows[] = {{"audio slot", false}, {"moved to the T.38 slot", true}};
    uint32_t generation = 1;
    for (const row& r : rows) {
        SCOPED_TRACE(r.label);
        // The indexes 1 to 3 are used again in the second row, so each row creates its ports under
        // a new generation, 2 and then 3.
        generation++;
        for (int index : {1, 2, 3}) h.create(index, generation);
        std::vector<made_socket> fds = remembered(adopt_audio(1));
        // Port 3 is a bystander with sockets of its own.
        adopt_audio(3);
        // Moves the descriptor out of the audio slot before port 2 claims it, so a search of the
        // audio slots alone would miss it.
        if (r.t38_move) h.send(C::t38_on_audio_ports, port_field(1));
        h.send(C::use_audio_ports, port_field(2) + field(F::local_port, bound_port(fds[0].fd)) +
                                       field(F::rtp4_descriptor, fds[0].fd));
        rtp_port* first = media_port_at(1);
        // Every slot is checked, as the descriptor sits in a different one in each row.
        for (int i = 0; i < media_socket_count; i++) EXPECT_NE(first->socket(i).descriptor(), fds[0].fd) << i;
        EXPECT_EQ(media_port_at(2)->socket(audio_rtp4).descriptor(), fds[0].fd);
        h.send(C::delete_port, port_field(1));
        h.events();
        // Deleting port 1 closes what it still holds but not the socket it gave up. That one
        // closes only when port 2 is deleted, below.
        EXPECT_TRUE(still_open(fds[0]));
        EXPECT_FALSE(still_open(fds[1]));
        h.send(C::delete_port, port_field(2));
        h.send(C::delete_port, port_field(3));
        h.events();
        EXPECT_FALSE(still_open(fds[0]));
    }
}

// The video and T.38 sockets live in parts of the port made by the first
// socket of their kind; the walks over every slot (a descriptor taken by
// another port) find them there and make none, and the port closes them.
TEST_F(media_loop_test, video_and_t38_sockets_are_made_with_their_first_socket) {
    for (int index : {1, 2, 3, 4}) h.create(index);
    std::vector<made_socket> audio = remembered(adopt_audio(1));
    // Port 2 takes a socket from port 1's audio part, which makes the loop search the slots of
    // port 1 while it has neither a video nor a T.38 part.
    h.send(C::use_audio_ports, port_field(2) + field(F::local_port, bound_port(audio[1].fd)) +
                                   field(F::rtcp4_descriptor, audio[1].fd));
    rtp_port* first = media_port_at(1);
    EXPECT_EQ(first->socket(audio_rtcp4).descriptor(), -1) << "given up to port 2";
    EXPECT_EQ(media_test::made_parts(*first), "") << "the walk over the slots made nothing";

    int v4 = loopback_socket(false), v4c = loopback_socket(false);
    int v6 = loopback_socket(true), v6c = loopback_socket(true);
    // The order here is the one the later checks index by: video[1] is the IPv4 RTCP socket that
    // port 4 takes over, video[3] the IPv6 RTCP socket that stays.
    std::vector<made_socket> video = remembered({v4, v4c, v6, v6c});
    h.send(C::use_video_ports, port_field(1) + field(F::local_port, bound_port(v4)) + field(F::rtp4_descriptor, v4) +
                                   field(F::rtcp4_descriptor, v4c) + field(F::rtp6_descriptor, v6) +
                                   field(F::rtcp6_descriptor, v6c));
    EXPECT_EQ(media_test::made_parts(*first), "video");
    EXPECT_EQ(first->socket(video_rtp4).descriptor(), v4);
    EXPECT_EQ(first->socket(video_rtcp6).descriptor(), v6c);
    EXPECT_EQ(first->local_address(video_rtp4).port, 0) << "the video records keep no port numbers";
    EXPECT_EQ(first->local_address(audio_rtp4).port, bound_port(audio[0].fd));
    // find_socket gives null for a part that was not made, so the question itself does not create
    // the T.38 part.
    EXPECT_EQ(first->find_socket(t38_4), nullptr);

    // A video descriptor taken by another port is found in the video part.
    h.send(C::use_video_ports, port_field(4) + field(F::local_port, bound_port(v4c)) + field(F::rtcp4_descriptor, v4c));
    EXPECT_EQ(first->socket(video_rtcp4).descriptor(), -1);
    EXPECT_EQ(media_port_at(4)->socket(video_rtcp4).descriptor(), v4c);

    int t4 = loopback_socket(false);
    made_socket t38 = identity(t4);
    h.send(C::use_t38_port, port_field(1) + field(F::local_port, bound_port(t4)) + field(F::rtp4_descriptor, t4));
    EXPECT_EQ(media_test::made_parts(*first), "video t38");
    EXPECT_EQ(first->socket(t38_4).descriptor(), t4);

    // T.38 on the audio ports of a port without video makes no video part.
    std::vector<made_socket> third = remembered(adopt_audio(3));
    h.send(C::t38_on_audio_ports, port_field(3));
    rtp_port* moved = media_port_at(3);
    EXPECT_EQ(media_test::made_parts(*moved), "t38");
    EXPECT_EQ(moved->socket(t38_4).descriptor(), third[0].fd);
    EXPECT_EQ(moved->socket(audio_rtp4).descriptor(), -1);
    EXPECT_FALSE(still_open(third[1])) << "its RTCP sockets close";

    // By now port 1 has lost one audio and one video socket to other ports. Its deletion must
    // close the rest, in the video and T.38 parts too, and leave those two open.
    h.send(C::delete_port, port_field(1));
    h.events();
    EXPECT_FALSE(still_open(video[0]));
    EXPECT_FALSE(still_open(video[3]));
    EXPECT_TRUE(still_open(video[1])) << "port 4 holds it";
    EXPECT_FALSE(still_open(t38));
    EXPECT_TRUE(still_open(audio[1])) << "port 2 holds it";
    // The index comes back as a fresh port.
    h.create(1);
    // No part of the deleted port may show up again under the same index.
    EXPECT_EQ(media_test::made_parts(*media_port_at(1)), "");
    // The remaining holders go too, and with them the last sockets: port 4 closes the video one it
    // took, port 3 the one moved to its T.38 part.
    for (int index : {1, 2, 3, 4}) h.send(C::delete_port, port_field(index));
    h.events();
    EXPECT_FALSE(still_open(video[1]));
    EXPECT_FALSE(still_open(third[0]));
}

TEST_F(media_loop_test, no_descriptor_leaks_over_many_create_adopt_delete_cycles) {
    // The first cycle opens what stays open (the loop's own poll set, the log).
    h.create(1);
    adopt_audio(1);
    h.send(C::delete_port, port_field(1));
    h.events();
    // The background syncs of the loaded directory are let finish before
    // counting.
    file_flusher_finish();
    std::vector<std::string> before = open_descriptors();
    for (int i = 0; i < 10000; i++) {
        // The warm-up cycle used generation 1, so these run from 2 to 10,001 and no two cycles on
        // index 1 share one.
        h.create(1, uint32_t(i + 2));
        std::vector<made_socket> fds = remembered(adopt_audio(1));
        // The cycles take turns: one in three adopts again and moves to T.38, one in three starts
        // multicast sending, and the rest only adopt and delete.
        if (i % 3 == 0) {
            // Adopting the same descriptors again, and a T.38 move, must not
            // close any of them twice.
            h.send(C::use_audio_ports, port_field(1) + field(F::local_port, 1) + field(F::rtp4_descriptor, fds[0].fd) +
                                           field(F::rtcp4_descriptor, fds[1].fd));
            h.send(C::t38_on_audio_ports, port_field(1));
        } else if (i % 3 == 1) {
            h.send(C::multicast_sending, port_field(1) + field(F::nested_codec_payload,
                                                               tlv_encode_int(0, 0) + tlv_encode_int(1, 5)));
        }
        h.send(C::delete_port, port_field(1));
        // The events are read in every cycle because they would otherwise pile up in the event
        // pipe until it is full, and the loop could not write them out any more.
        h.events();
        for (const made_socket& s : fds)
            if (still_open(s)) {
                // Stops at the first leak, which names the cycle and so the kind of commands that
                // caused it.
                ADD_FAILURE() << "descriptor " << s.fd << " still open after cycle " << i;
                return;
            }
    }
    file_flusher_finish();
    std::vector<std::string> after = open_descriptors();
    // Only the counts are compared, as the same file may have another number by now; the two lists
    // are there to explain a failure.
    EXPECT_EQ(after.size(), before.size()) << "before:" << listed(before) << "\nafter:" << listed(after);
}

// A pcap file with the datagram as UDP over raw IPv4 between the two ports.
void write_pcap(const std::string& path, const std::string& payload, int from_port, int to_port) {
    std::string out;
    // The pcap headers are written in the machine's own byte order, which a reader recognises from
    // the magic number. The IP and UDP headers below need network order and go through be16.
    auto u32 = [&](uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.append(reinterpret_cast<const char*>(&v), 2); };
    auto be16 = [&](int v) {
        out += char(v >> 8);
        out += char(v);
    };
    u32(0xa1b2c3d4);
    u16(2);
    u16(4);
    u32(0);
    u32(0);
    u32(65535);
    u32(101);   // raw IP
    // The IP header of 20 bytes, the UDP header of 8 and the payload: a 28 byte payload gives 56.
    int length = 20 + 8 + int(payload.size());
    u32(1);
    u32(0);
    // Captured and original length are equal, which marks the packet as not cut short.
    u32(uint32_t(length));
    u32(uint32_t(length));
    out += char(0x45);
    out += char(0);
    be16(length);
    be16(0);
    be16(0);
    out += char(64);
    out += char(17);
    // The IP header checksum is left at zero, not calculated.
    be16(0);
    // The length is given because the addresses contain null bytes, at which a plain C string
    // would end.
    out += std::string("\x7f\0\0\x01\x7f\0\0\x01", 8);
    be16(from_port);
    be16(to_port);
    be16(8 + int(payload.size()));
    // In UDP over IPv4 a checksum of zero means that none was calculated.
    be16(0);
    out += payload;
    // The stream is a temporary, so the file is written out and closed at the end of this
    // statement, before another program is started to read it.
    std::ofstream(path, std::ios::binary) << out;
}

// Collects the standard output to its end and drops the exit status. A command that could not be
// started gives an empty string, which the caller's comparison then reports.
std::string run_output(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
    return out;
}

TEST_F(media_loop_test, type_34_sends_one_padded_bye) {
    std::string tshark;
    ASSERT_TRUE(test_peer::program("tshark", "tshark", tshark));
    int peer_port = 0;
    int peer = peer_socket(&peer_port);
    h.create(1);
    std::vector<int> fds = adopt_audio(1);
    // RTP goes to another port than the peer's, so the two do not share a socket and only RTCP
    // reaches the socket the test reads.
    h.send(C::remote_addresses, port_field(1) + field(F::remote_rtp_address, loopback4()) +
                                    field(F::remote_rtp_port, peer_port + 2) +
                                    field(F::remote_rtcp_address, loopback4()) + field(F::remote_rtcp_port, peer_port));
    h.send(C::start_sending, port_field(1) + field(F::sending_rtcp_name, "cname"));
    h.send(C::rtcp_bye, port_field(1) + field(F::bye_reason, "Call Disconnected"));
    std::string bye = receive_one(peer);
    ASSERT_FALSE(bye.empty());
    EXPECT_EQ(bye.size() % 4, 0u);
    EXPECT_EQ(bye.size(), 28u);   // 8 header and SSRC, 1 length, 17 text, 2 nulls
    // The text starts at 9, after the 8 bytes of header and SSRC and the length byte. It ends at
    // 26, which is not a multiple of 4, so two nulls fill the packet up to 28.
    EXPECT_EQ(bye.substr(9, 17), "Call Disconnected");
    EXPECT_EQ(bye.substr(26), std::string(2, '\0'));
    // The same command again must send nothing, since the goodbye has already gone out.
    h.send(C::rtcp_bye, port_field(1) + field(F::bye_reason, "Call Disconnected"));
    EXPECT_TRUE(nothing_waiting(peer));

    std::string file = dir + "/bye.pcap";
    // The source is the port of the IPv4 RTCP socket. It can still be asked for its number because
    // the media port has not closed it.
    write_pcap(file, bye, bound_port(fds[1]), peer_port);
    // The port is a random one, so tshark has to be told to read it as RTCP.
    std::string out = run_output(tshark + " -r " + file + " -d udp.port==" + std::to_string(peer_port) +
                                 ",rtcp -T fields -E separator=, -e rtcp.pt -e rtcp.sdes.text"
                                 " -e rtcp.length_check -e rtcp.bye_reason_not_padded 2>/dev/null");
    // 203 is the RTCP packet type of a BYE, and the 1 is the passed length check. The last field
    // stays empty because tshark has no complaint about the padding.
    EXPECT_EQ(out, "203,Call Disconnected,1,\n") << out;
}

// A pipe whose reader is gone: the bytes are dropped and their count logged
// (the event pipe's by the control thread's pre-poll hook).
TEST_F(media_loop_test, bytes_dropped_after_a_write_error_are_counted) {
    struct sigaction ignore {}, saved {};
    // Writing to a pipe without a reader raises SIGPIPE, which by default ends the process.
    // Ignored, it leaves the write to fail with an error that the code can handle.
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &saved);
    // The read end goes; its number is taken again at once so that the closing
    // of the pipes later closes a descriptor of ours.
    auto lose_reader = [](int fd) {
        ::close(fd);
        return fd;
    };
    auto refill = [](int number) {
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        dup2(p[0], number);
        ::close(p[0]);
        ::close(p[1]);
    };
    int commands = lose_reader(command_pipe_read_fd());
    write_command_pipe(str("abcdef"));
    refill(commands);
    EXPECT_TRUE(test_log::logged("Dropped 6 bytes of the command pipe after a write error"));
    // The bytes are gone and not kept for another try, so nothing is left pending.
    EXPECT_FALSE(command_pipe_pending());

    int events = lose_reader(event_pipe_read_fd());
    write_event_pipe(str("xyz"));
    refill(events);
    // The count of the event pipe reaches the log only through this call, whereas the command
    // pipe's was logged without it.
    report_dropped_pipe_bytes();
    EXPECT_TRUE(test_log::logged("Dropped 3 bytes of the event pipe after a write error"));
    // With the log emptied, the second report shows that the first one also reset the count: the
    // same 3 bytes are not reported twice.
    log_clear();
    report_dropped_pipe_bytes();
    EXPECT_FALSE(test_log::logged("Dropped 3 bytes of the event pipe after a write error"));
    // The signal setting holds for the whole process, so the saved one is put back for the tests
    // that follow.
    sigaction(SIGPIPE, &saved, nullptr);
}

}  // namespace

}  // namespace media_loop_test
