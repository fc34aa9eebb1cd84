// A real SIP stack as the peer: sipp's built-in UAC scenario calls over loopback
// UDP; its INVITE, ACK and BYE are read by our parser and answered with what our
// printer writes. sipp fails the call when an answer does not satisfy it.
#include "core/str.h"
#include "sip/message.h"
#include "sip/printer.h"
#include "sip_test_util.h"
#include "tests/common/peer.h"
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace sipp_peer_test {

namespace {

using sip_test::s;

int bound_udp_socket(int& port) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

// The packet text as the transport writes it: the lines, the Content-Length of
// the body, the body; the address type of the SDP filled in.
std::string packet(sip_message& m) {
    str text = sip_test::print(m);
    std::string out = s(text);
    for (size_t at; (at = out.find("{x-pre-ipv}")) != std::string::npos;) out.replace(at, 11, "IP4");
    // The placeholder is longer than IP4: the length header counts the final body.
    size_t body = out.find("\r\n\r\n") + 4;
    size_t cl = out.find("Content-Length: ");
    size_t cl_end = out.find("\r\n", cl);
    out.replace(cl + 16, cl_end - cl - 16, std::to_string(out.size() - body));
    return out;
}

TEST(sipp_peer, uac_call_is_answered) {
    std::string sipp_path;
    ASSERT_TRUE(test_peer::program("sipp", "sip-tester", sipp_path));
    const char* sipp = sipp_path.c_str();

    int port = 0, media_port = 0;
    int fd = bound_udp_socket(port);
    ASSERT_GE(fd, 0);
    // The answer's media port is a socket the test holds; sipp binds its own
    // media ports, from 6000 on, passing over taken ones.
    int media_fd = bound_udp_socket(media_port);
    ASSERT_GE(media_fd, 0);

    char dir[] = "/tmp/quilm-sipp-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string log = std::string(dir) + "/sipp.log", errors = std::string(dir) + "/errors.log";
    std::string target = "127.0.0.1:" + std::to_string(port), mp = std::to_string(media_port);
    std::vector<std::string> args = {sipp, "-sn", "uac", target, "-i", "127.0.0.1", "-m", "1",
                                     "-nostdin", "-timeout", "20s", "-timeout_error", "-recv_timeout", "10s",
                                     "-trace_err", "-error_file", errors};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, dir);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, sipp, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);

    sip_message invite;
    int invites = 0, acks = 0, byes = 0, status = -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid, &status, WNOHANG) == pid) break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) continue;
        char buf[65536];
        sockaddr_in from{};
        socklen_t from_len = sizeof from;
        ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
        if (n <= 0) continue;
        sip_message m = sip_message::from_text(str(buf, int(n)), sip_transport_udp);
        ASSERT_TRUE(m.is_request) << std::string(buf, size_t(n));
        sip_message answer;
        if (m.method == sip_method_invite) {
            invites++;
            invite = m;
            answer = sip_message::make_response(200, str("OK"), m);
            answer.to.set_tag(str("quilm-1"));
            answer.add_contact(str("<sip:127.0.0.1:") + str(port) + str(">"));
            answer.body_parts.push_back(sip_body_part::from_sdp(sdp::from_text(sip_test::crlf(
                "v=0\no=- 1 1 IN IP4 127.0.0.1\ns=-\nc=IN IP4 127.0.0.1\nt=0 0\nm=audio " + mp +
                " RTP/AVP 0\na=rtpmap:0 PCMU/8000\n"))));
        } else if (m.method == sip_method_ack) {
            acks++;
            continue;
        } else if (m.method == sip_method_bye) {
            byes++;
            answer = sip_message::make_response(200, str("OK"), m);
        } else {
            continue;
        }
        std::string out = packet(answer);
        sendto(fd, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&from), from_len);
    }
    if (status == -1) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    close(fd);
    close(media_fd);

    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "sipp failed the call, see " << log;
    EXPECT_GE(invites, 1);
    EXPECT_EQ(acks, 1);
    EXPECT_GE(byes, 1);
    // What our parser read from sipp's INVITE.
    EXPECT_EQ(s(invite.request_uri.get_user()), "service");
    EXPECT_EQ(s(invite.request_uri.host), "127.0.0.1");
    EXPECT_EQ(invite.cseq, 1u);
    EXPECT_EQ(s(invite.cseq_method), "INVITE");
    EXPECT_FALSE(invite.call_id.empty());
    EXPECT_FALSE(invite.from.tag.empty());
    EXPECT_EQ(s(invite.from.display_name), "sipp");
    ASSERT_EQ(invite.via.size(), 1u);
    EXPECT_NE(s(invite.via[0]).find(";branch=z9hG4bK"), std::string::npos);
    ASSERT_EQ(invite.contact.size(), 1u);
    ASSERT_EQ(invite.body_parts.size(), 1u);
    ASSERT_EQ(invite.body_parts[0].sdps.size(), 1u);
    ASSERT_EQ(invite.body_parts[0].sdps[0].media.size(), 1u);
    EXPECT_EQ(s(invite.body_parts[0].sdps[0].media[0].type), "audio");
    EXPECT_EQ(s(invite.get_header(str("Subject"), str("s"))), "Performance Test");
    if (!HasFailure()) {
        unlink(log.c_str());
        unlink(errors.c_str());
        rmdir(dir);
    }
}

}  // namespace

}  // namespace sipp_peer_test
