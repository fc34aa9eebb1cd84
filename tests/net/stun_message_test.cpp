// STUN messages: the RFC 5769 sample messages checked and rebuilt byte for
// byte, the built form's integrity and fingerprint, and parsing of cut and odd
// datagrams (never past their end).
#include "net/stun_message.h"
#include "net/ip_port.h"
#include <gtest/gtest.h>
#include <string>

namespace stun_message_test {

namespace {

// Skips whatever is not a hex digit, so the samples can be written in spaced groups. Digits are
// paired across the gaps, and an odd last one is dropped.
str hex(const char* text) {
    str out;
    std::string digits;
    for (const char* p = text; *p; p++)
        if (isxdigit(static_cast<unsigned char>(*p))) digits += *p;
    for (size_t i = 0; i + 1 < digits.size(); i += 2) out += char(std::stoi(digits.substr(i, 2), nullptr, 16));
    return out;
}

// The length field 0x0058 counts the 88 bytes after the 20-byte header. Like the two responses, it
// ends with the integrity attribute (0008) followed by the fingerprint (8028).
const char* sample_request =
    "00010058 2112a442 b7e7a701 bc34d686 fa87dfae 80220010 5354554e 20746573 7420636c 69656e74"
    "00240004 6e0001ff 80290008 932ff9b1 51263b36 00060009 6576746a 3a683676 59202020 00080014"
    "9aeaa70c bfd8cb56 781ef2b5 b2d3f249 c1b571a2 80280004 e57a3bcf";
const char* sample_ipv4_response =
    "0101003c 2112a442 b7e7a701 bc34d686 fa87dfae 8022000b 74657374 20766563 746f7220 00200008"
    "0001a147 e112a643 00080014 2b91f599 fd9e90c3 8c7489f9 2af9ba53 f06be7d7 80280004 c07d4c96";
const char* sample_ipv6_response =
    "01010048 2112a442 b7e7a701 bc34d686 fa87dfae 8022000b 74657374 20766563 746f7220 00200014"
    "0002a147 0113a9fa a5d3f179 bc25f4b5 bed2b9d9 00080014 a382954e 4be67bf1 1784c97c 8292c275"
    "bfe3ed41 80280004 c8fb0b4c";
const str password("VOgYmcXo6WrTqBz/QlBxDz");
// The same twelve bytes follow the cookie in all three samples.
const str transaction = hex("b7e7a701 bc34d686 fa87dfae");

// A message of the samples' attributes in their order, sealed with the key.
str rebuild(uint32_t type, const std::vector<std::pair<int, str>>& attributes) {
    // Attributes are appended in the caller's order, since the result is compared byte for byte.
    // The pad byte is a space because the samples pad that way: the 9-byte user name is followed
    // by 202020.
    stun_message m = stun_message::create(type, transaction, true);
    m.to_bytes();   // the header alone
    for (const auto& [t, v] : attributes) m.append_attribute(v, t, ' ');
    // Key and fingerprint are both requested before seal, which completes the message; the
    // finished bytes are then read from raw.
    m.set_integrity_key(password);
    m.set_fingerprint();
    m.seal();
    return m.raw;
}

TEST(stun_message, rfc5769_request) {
    str bytes = hex(sample_request);
    stun_message m = stun_message::from_bytes(bytes, true);
    EXPECT_EQ(m.type, uint32_t(stun_binding_request));
    EXPECT_EQ(m.transaction_id, transaction);
    // The value comes back with its real length of 9, without the padding.
    EXPECT_EQ(m.get(stun_username), str("evtj:h6vY"));
    EXPECT_EQ(m.get(stun_priority), hex("6e0001ff"));
    EXPECT_EQ(m.get(stun_ice_controlled), hex("932ff9b1 51263b36"));
    EXPECT_TRUE(m.unknown_required.empty());   // SOFTWARE is comprehension-optional
    EXPECT_TRUE(stun_has_magic_cookie(bytes));
    EXPECT_TRUE(m.check_integrity(password));
    EXPECT_FALSE(m.check_integrity(str("wrong")));
    EXPECT_TRUE(m.check_fingerprint());
    EXPECT_EQ(rebuild(stun_binding_request, {{0x8022, str("STUN test client")},
                                             {stun_priority, hex("6e0001ff")},
                                             {stun_ice_controlled, hex("932ff9b1 51263b36")},
                                             {stun_username, str("evtj:h6vY")}}),
              bytes);
}

TEST(stun_message, rfc5769_responses) {
    struct sample {
        const char* bytes;
        const char* address;
    } samples[] = {{sample_ipv4_response, "192.0.2.1"}, {sample_ipv6_response, "2001:db8:1234:5678:11:2233:4455:6677"}};
    for (const sample& s : samples) {
        SCOPED_TRACE(s.address);
        str bytes = hex(s.bytes);
        stun_message m = stun_message::from_bytes(bytes, true);
        EXPECT_EQ(m.type, uint32_t(stun_binding_success));
        EXPECT_TRUE(m.check_integrity(password));
        EXPECT_TRUE(m.check_fingerprint());
        str address = ip_adr_from_text(str(s.address));
        // The address is compared in its encoded form. Port 32853 is 0x8055, and XORed with the
        // cookie's 0x2112 it gives the a147 of both samples. An IPv6 address is also XORed with
        // the transaction id, hence the third argument.
        str x = stun_xor_address_value(address, 32853, transaction);
        EXPECT_EQ(m.get(stun_xor_mapped_address), x);
        EXPECT_EQ(rebuild(stun_binding_success, {{0x8022, str("test vector")}, {stun_xor_mapped_address, x}}), bytes);
    }
}

TEST(stun_message, built_messages_check_and_count_their_length) {
    for (bool fingerprint : {true, false}) {
        // No id is passed, so create has to supply one of the 12 bytes that go with the cookie.
        stun_message m = stun_message::create(stun_binding_request, str(), true);
        EXPECT_EQ(m.transaction_id.length(), 12);
        m.set(stun_username, str("abcd:efg"));   // 8 bytes
        m.set(stun_ice_controlled, str("90629094"));
        m.set(stun_use_candidate, str("use-candidate"));
        m.set(stun_error_code, str("12345"));       // padded to 8 with length 5
        m.set_integrity_key(str("secret"));
        if (fingerprint) m.set_fingerprint();
        str bytes = m.to_bytes();
        // The length field leaves out the 20-byte header but includes padding, integrity and
        // fingerprint.
        EXPECT_EQ(int(stun_read_u16(bytes, 2)), bytes.length() - 20);
        stun_message back = stun_message::from_bytes(bytes, true);
        EXPECT_TRUE(back.check_integrity(str("secret")));
        // A message without a fingerprint fails this check, while its integrity still holds.
        EXPECT_EQ(back.check_fingerprint(), fingerprint);
        EXPECT_EQ(back.get(stun_use_candidate), str("use-candidate"));
        EXPECT_EQ(back.get(stun_error_code), str("12345"));
        EXPECT_EQ(back.get(stun_username), str("abcd:efg"));
    }
}

TEST(stun_message, unknown_attributes_and_legacy_form) {
    // Two attributes: 0x8022 with one byte padded to four, and 0x0030 with none, 8 + 4 = 12 bytes
    // in all. Types from 0x8000 up may be ignored, so only 0x0030 is listed as unknown and
    // required.
    str bytes = hex("0001000c 2112a442 000102030405060708090a0b 80220001 41000000 00300000");
    stun_message m = stun_message::from_bytes(bytes, true);
    EXPECT_EQ(m.unknown_required, hex("0030"));
    // The 16-byte-id form keeps the cookie inside the id.
    stun_message legacy = stun_message::from_bytes(bytes, false);
    // Cookie and id together, bytes 4 to 19, so that an answer can return them unchanged.
    EXPECT_EQ(legacy.transaction_id, bytes.substr(4, 16));
    stun_message answer = stun_message::create(stun_binding_success, legacy.transaction_id, false);
    // Family 1 is IPv4, and 5060 is written plainly as 0x13c4, without the XOR of the newer
    // attribute.
    answer.set(stun_mapped_address, stun_address_value(1, hex("7f000001"), 5060));
    EXPECT_EQ(answer.to_bytes(), hex("0101000c") + bytes.substr(4, 16) + hex("00010008 000113c4 7f000001"));
    str address;
    int port = 0;
    EXPECT_TRUE(stun_extract_address(hex("000113c4 7f000001"), address, port));
    EXPECT_EQ(port, 5060);
    // Long enough for an IPv6 value, but a family byte of zero is neither IPv4 nor IPv6.
    EXPECT_FALSE(stun_extract_address(str('\0', 20), address, port));
}

// Every prefix, and lying lengths, parse without reading past the bytes (the
// sanitizer build checks the reads).
TEST(stun_message, cut_and_lying_datagrams) {
    str bytes = hex(sample_request);
    // The full length is parsed as well, but only the shorter prefixes must fail; a prefix may
    // pass one of the two checks, not both.
    for (int n = 0; n <= bytes.length(); n++) {
        for (bool cookie : {true, false}) {
            stun_message m = stun_message::from_bytes(bytes.left(n), cookie);
            if (n < bytes.length()) { EXPECT_FALSE(m.check_fingerprint() && m.check_integrity(password)) << n; }
        }
    }
    str lying = bytes;
    // Raises the length field from 0x0058 to 0xff58, far beyond the 88 bytes that follow the
    // header.
    lying.writable_data()[2] = char(0xFF);
    stun_message m = stun_message::from_bytes(lying, true);
    EXPECT_FALSE(m.check_fingerprint());   // the fingerprint covers the length as received
    stun_message legacy = stun_message::from_bytes(lying, false);
    // In the form without the cookie, a length that does not fit leaves the id empty.
    EXPECT_TRUE(legacy.transaction_id.empty());
}

}  // namespace

}  // namespace stun_message_test
