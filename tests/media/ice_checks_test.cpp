// STUN on media ports, answered by the control thread: the plain binding
// answer without ICE, and an ICE connectivity check from a Python agent that
// gets its response and the triggered check back.
#include "media/call_port_media.h"
#include "media/media_engine.h"
#include "media_test_util.h"
#include "net/ip_port.h"
#include "net/stun_message.h"
#include "tests/common/peer.h"
#include <cstdio>
#include <map>
#include <string>

namespace ice_checks_test {

namespace {

// Two digits make one byte, and a last unpaired character is dropped, so the newline ending a
// script's output does no harm: "0001" plus a newline gives the bytes 0 and 1. Other non-hex
// characters make std::stoi throw.
str hex_to_bytes(const std::string& h) {
    str out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) out += char(std::stoi(h.substr(i, 2), nullptr, 16));
    return out;
}

std::string bytes_to_hex(const str& b) {
    static const char d[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < b.length(); i++) {
        out += d[b.at(i) >> 4];
        out += d[b.at(i) & 15];
    }
    return out;
}

// The input goes through a file named after the process id, which the shell redirects into the
// command. Each call rewrites the same file, so calls within one process must not overlap.
// Standard output alone is collected.
std::string run(const std::string& command, const std::string& input = std::string()) {
    std::string file = "/tmp/quilm_ice_input_" + std::to_string(getpid());
    FILE* f = fopen(file.c_str(), "w");
    fputs(input.c_str(), f);
    fclose(f);
    FILE* p = popen((command + " < " + file).c_str(), "r");
    std::string out;
    char b[512];
    while (p && fgets(b, sizeof b, p)) out += b;
    // pclose waits for the command to exit, so the input file is removed only once nobody reads
    // it. A non-zero exit status fails the test but still returns the output.
    if (p) { EXPECT_EQ(pclose(p), 0) << out; }
    remove(file.c_str());
    return out;
}

// The datagrams the port was told to send (command 6), in order.
std::vector<str> sent_datagrams(const ip_port& to) {
    // Callers rely on posted_commands handing over each command once: a later call sees just what
    // was posted since, which is what their checks for "no answer" need.
    std::vector<str> out;
    for (auto& [tag, f] : media_test::posted_commands()) {
        if (tag != int(media_command::send_datagram)) continue;
        EXPECT_EQ(f.text(media_field::destination_address), to.adr);
        EXPECT_EQ(f.number(media_field::destination_port, 0), to.port);
        out.push_back(f.text(media_field::payload));
    }
    return out;
}

class ice_checks_test : public media_test::media_dir_test {
protected:
    // If the assertion fails, googletest skips the test body but still runs TearDown, so
    // close_thread_pipes is also reached after a failed creation.
    void SetUp() override {
        media_test::media_dir_test::SetUp();
        ASSERT_TRUE(create_thread_pipes());
    }
    void TearDown() override {
        close_thread_pipes();
        media_test::media_dir_test::TearDown();
    }
};

TEST_F(ice_checks_test, plain_binding_answer_without_ice) {
    call_port& p = media_test::call_port_at(3, "stun3");
    (void)media_test::posted_commands();
    // A bare 20-byte STUN header: type 0x0001, length 0, the magic cookie and a 12-byte
    // transaction id.
    str request = hex_to_bytes("000100002112a442") + str("abcdefghijkl");
    struct sample {
        const char* address;
        int length;
        int family;
    } samples[] = {{"127.0.0.5", 32, 1}, {"::1", 44, 2}};
    // The lengths add up as 20 bytes of header, 4 of attribute header, 4 for family and port, then
    // the address: 32 with 4 address bytes, 44 with 16.
    for (const sample& s : samples) {
        ip_port from(ip_adr_from_text(str(s.address)), 40000);
        on_stun(p, request, from);
        std::vector<str> sent = sent_datagrams(from);
        ASSERT_EQ(sent.size(), 1u) << s.address;
        str a = sent[0];
        EXPECT_EQ(a.length(), s.length);
        EXPECT_EQ(stun_read_u16(a, 0), 0x0101u);
        // The STUN length field leaves out the 20-byte header, so it reads 12 for IPv4 and 24 for
        // IPv6.
        EXPECT_EQ(int(stun_read_u16(a, 2)), s.length - 20);
        // Cookie and transaction id must come back unchanged, since the id is how a client pairs
        // an answer with its request.
        EXPECT_EQ(a.substr(4, 16), request.substr(4, 16));
        EXPECT_EQ(stun_read_u16(a, 20), 0x0001u);   // MAPPED-ADDRESS
        EXPECT_EQ(a.at(25), s.family);
        EXPECT_EQ(int(stun_read_u16(a, 26)), 40000);
        // The address is compared as raw bytes because MAPPED-ADDRESS, unlike its XOR form,
        // carries it unmasked.
        EXPECT_EQ(a.substr(28), from.adr);
    }
    // Not a request, or too short: no answer.
    on_stun(p, hex_to_bytes("010100002112a442") + str("abcdefghijkl"), ip_port(ip_adr_from_text(str("127.0.0.5")), 1));
    // One byte short of a full header. The single check below covers this call and the one before
    // it.
    on_stun(p, request.left(19), ip_port(ip_adr_from_text(str("127.0.0.5")), 1));
    EXPECT_TRUE(sent_datagrams(ip_port()).empty());
}

TEST_F(ice_checks_test, ice_check_from_a_python_agent) {
    ASSERT_TRUE(test_peer::python3());
    call_port& p = media_test::call_port_at(4, "ice4");
    // The four values must equal those in the credentials string below. The incoming check is
    // keyed with the local password, the triggered one with the remote password.
    p.offer.security.edit().ice_local_ufrag = str("qlm1");
    p.offer.security.edit().ice_local_pwd = str("localpasswordlocalpass");
    p.offer.security.edit().remote_ice_ufrag = str("peer");
    p.offer.security.edit().remote_ice_pwd = str("remotepasswordremotepw");
    (void)media_test::posted_commands();
    std::string script = std::string(test_peer::python3_path) + " " + QUILM_SOURCE_DIR + "/tests/media/ice_client.py ";
    std::string credentials = "qlm1 localpasswordlocalpass peer remotepasswordremotepw 0102030405060708090a0b0c";
    str request = hex_to_bytes(run(script + "request " + credentials));
    ASSERT_EQ(request.length() % 4, 0);
    ip_port from(ip_adr_from_text(str("127.0.0.9")), 50123);
    on_stun(p, request, from);
    std::vector<str> sent = sent_datagrams(from);
    // The order matters as well as the count: the response comes first and the triggered check
    // second, and the script is handed them as two lines in that order.
    ASSERT_EQ(sent.size(), 2u);
    std::string out = run(script + "verify " + credentials, bytes_to_hex(sent[0]) + "\n" + bytes_to_hex(sent[1]) + "\n");
    std::map<std::string, std::string> v;
    size_t at = 0;
    // Splits the output into key=value lines at the first equals sign and skips lines without one.
    // A last line without a newline is still read, then the position is set to the end to stop the
    // loop.
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        std::string line = out.substr(at, end - at);
        size_t eq = line.find('=');
        if (eq != std::string::npos) v[line.substr(0, eq)] = line.substr(eq + 1);
        at = end == std::string::npos ? out.size() : end + 1;
    }
    // 257 is 0x0101, the binding success response. A key the script did not print reads as an
    // empty string here, so it fails its comparison.
    EXPECT_EQ(v["response_type"], "257") << out;
    EXPECT_EQ(v["response_id_matches"], "1");
    EXPECT_EQ(v["response_checks"], "1");
    EXPECT_EQ(v["mapped"], "127.0.0.9:50123");
    EXPECT_EQ(v["controlled"], "90629094");
    EXPECT_EQ(v["check_type"], "1");
    EXPECT_EQ(v["check_checks"], "1");
    // The user name puts the receiver's fragment first, so the check going out to the agent names
    // "peer" before "qlm1".
    EXPECT_EQ(v["check_user"], "peer:qlm1");
    EXPECT_EQ(v["check_use_candidate"], "1");
    // A forged check (one byte changed) gets nothing.
    str forged = request;
    // Offset 24 lies behind the 20-byte header and the first attribute's 4-byte header, so the
    // flipped bit leaves the message type and that attribute's length intact and the message
    // integrity no longer fits.
    forged.writable_data()[24] ^= 1;
    on_stun(p, forged, from);
    EXPECT_TRUE(sent_datagrams(from).empty());
}

}  // namespace

}  // namespace ice_checks_test
