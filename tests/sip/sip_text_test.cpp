// The wire text of a printed message: the pre-transport macros, the assembly
// with its Content-Length, and how the system's own address is written.
#include "config/columns/domains.h"
#include "config/settings.h"
#include "net/ip_port.h"
#include "sip/address_representation.h"
#include "sip/call_ports.h"
#include "sip/printer.h"
#include "sip/sip_text.h"
#include "sip/stream_connections.h"
#include "sip_test_util.h"
#include "storage/table.h"
#include "tests/common/loaded_dir.h"
#include <algorithm>
#include "tests/common/stream_connections.h"
#include <gtest/gtest.h>
#include <string>

namespace sip_text_test {

namespace {

using sip_test::crlf;
using sip_test::s;

// Takes the address without brackets, IPv6 included, since the port is a separate argument;
// brackets in an expected text therefore come from the expansion and not from the input.
ip_port local(const char* address, int port) { return ip_port(ip_adr_from_text(str(address)), port); }


// Fixture for tests that touch state outside the test object: the connection table, the call
// ports, the media port function and the address representation. TearDown gives all of it back, so
// a test may open connections or take call port indices without cleaning up itself.
class sip_text_test : public loaded_dir_test {
protected:
    void SetUp() override {
        loaded_dir_test::SetUp();
        sip_address_representation_reset();
    }
    void TearDown() override {
        // The fixture's own state goes before the base class takes down what it loaded. Call ports
        // matter most here: test_call_port reuses a port that already exists at the index, so port
        // 5 with webrtc set by one test would show up in the next test that asks for index 5.
        stream_test::clear();
        call_ports_shutdown();
        // Withdraws media_port_of, which two tests provide; otherwise its fixed ports would still
        // answer in later tests.
        call_port_media_local_port.provide(nullptr);
        sip_address_representation_reset();
        loaded_dir_test::TearDown();
    }
    // The defaults stand for a message outside any call: index -1 means no call port, and the key
    // "udp:" names no connection. The domain comes last here although the expansion function takes
    // it first, so a test that needs a tenant must also spell out key and index.
    static std::string expand(const std::string& text, const ip_port& at, const char* transport,
                              const char* key = "udp:", int index = -1, int domain = 0) {
        return s(expand_pre_transport_macros(domain, index, str(text.c_str()), at, str(transport), str(key)));
    }
    // Returns the row id, which is what a call port's domain_id and the domain argument of expand
    // take.
    static int add_domain(const char* name) {
        int id = domains::rows.new_row(false);
        domains::rows.set(id, domains::name, str(name), false, false);
        return id;
    }
};

// The scan goes on right behind a "{" that starts no macro, and not behind its "}": in
// "{a{x-pre-port}}" the outer brace stays, the inner macro is still found, and the result is
// "{a5060}".
TEST_F(sip_text_test, macros_expand_by_their_exact_names_only) {
    // One address of each family, because the macros differ there: {x-pre-adr} puts an IPv6
    // address in brackets, while {x-pre-adrs} writes it bare, as an SDP line needs it beside IP4
    // or IP6.
    ip_port v4 = local("10.0.0.1", 5060), v6 = local("2001:db8::7", 5070);
    struct {
        const char* text;
        ip_port at;
        // Goes into the output as given, which lets one row pass a macro's name as the transport.
        // It also decides {x-pre-alias}: ";alias" for tls, nothing for udp.
        const char* transport;
        std::string out;
    } cases[] = {
        {"SIP/2.0/{x-pre-trans} {x-pre-adr}:{x-pre-port}", v4, "udp", "SIP/2.0/udp 10.0.0.1:5060"},
        {"{x-pre-adr}:{x-pre-port}", v6, "tcp", "[2001:db8::7]:5070"},
        {"{x-pre-alias}", v4, "tls", ";alias"},
        {"{x-pre-alias}", v4, "udp", ""},
        {"c=IN {x-pre-ipv} {x-pre-adrs}", v4, "udp", "c=IN IP4 10.0.0.1"},
        {"c=IN {x-pre-ipv} {x-pre-adrs}", v6, "udp", "c=IN IP6 2001:db8::7"},
        // Per-call macros without a call port leave nothing.
        {"m=audio {x-pre-lport} {x-pre-avp} 0", v4, "udp", "m=audio   0"},
        // Any other text in braces is the message's own: a JSON body, a display name.
        {"{\"id\":7}", v4, "udp", "{\"id\":7}"},
        {"\"{Reception}\" <sip:{x-pre-adr}>", v4, "udp", "\"{Reception}\" <sip:10.0.0.1>"},
        {"{a{x-pre-port}}", v4, "udp", "{a5060}"},
        // A replacement is not scanned again.
        {"{x-pre-trans}", v4, "{x-pre-port}", "{x-pre-port}"},
        // A "{" in the last three bytes, or without a "}", ends the scan.
        {"ab{x-", v4, "udp", "ab{x-"},
        {"{x-pre-port} {x-pre-port", v4, "udp", "5060 {x-pre-port"},
        {"x{}", v4, "udp", "x{}"},
    };
    for (const auto& c : cases) EXPECT_EQ(expand(c.text, c.at, c.transport), c.out) << c.text;
}

TEST_F(sip_text_test, assembly_computes_the_length_of_the_final_body) {
    sip_packet_lines lines;
    // The line kind decides about expansion. The start line, the expandable header and the body
    // have their macro replaced, while the same {x-pre-adr} in the plain Call-ID header must come
    // out untouched.
    lines.items = {{line_start, str("OPTIONS sip:a@{x-pre-adr} SIP/2.0\r\n")},
                   {line_header_expand, str("Via: SIP/2.0/{x-pre-trans} {x-pre-adr}:{x-pre-port};branch=z9hG4bK-1\r\n")},
                   {line_header, str("Call-ID: {x-pre-adr}\r\n")},
                   {line_content_length, str("Content-Length")},
                   {line_body, str("{\"x\":1} {x-pre-adr}")},
                   {line_cseq_method, str("OPTIONS")}};
    str text, method;
    assemble_sip_text(0, -1, lines, local("192.168.1.20", 5062), str("udp"), str("udp:0"), text, method);
    EXPECT_EQ(s(text), s(crlf("OPTIONS sip:a@192.168.1.20 SIP/2.0\n"
                               "Via: SIP/2.0/udp 192.168.1.20:5062;branch=z9hG4bK-1\n"
                               "Call-ID: {x-pre-adr}\n"
                               "Content-Length: 20\n\n")) +
                          "{\"x\":1} 192.168.1.20");
    // The line_cseq_method item is no part of the wire text; its value is handed back through the
    // separate output.
    EXPECT_EQ(s(method), "OPTIONS");

    // A prepared text without a length header gets one CR LF and no body.
    sip_packet_lines prepared;
    sip_packet_lines_from_text(str("\r\n\r\n"), prepared);
    prepared.items.push_back({line_body, str("dropped")});
    // text and method still hold the first result here. The exact comparison below thus also shows
    // that the assembly replaces its output instead of appending to it.
    assemble_sip_text(0, -1, prepared, local("10.0.0.1", 5060), str("udp"), str(), text, method);
    // Two of the CR LF pairs are the prepared text itself, the third is the one added at the end.
    EXPECT_EQ(s(text), "\r\n\r\n\r\n");
}

// Whatever the lines come to: expansions far longer than their macros, lines
// before the start line (it begins the text), an empty body.
TEST_F(sip_text_test, assembly_of_long_expansions_early_lines_and_empty_bodies) {
    // Each "{x-pre-adr};" is 12 bytes and becomes 41, so the header value grows from 480 to 1640
    // bytes. Room reckoned from the unexpanded lines would not hold it.
    std::string many;
    for (int i = 0; i < 40; i++) many += "{x-pre-adr};";
    std::string expanded;
    for (int i = 0; i < 40; i++) expanded += "[2001:db8:aaaa:bbbb:cccc:dddd:eeee:ffff];";
    // In the second case "Early: 1" is lost because the start line begins the text anew, while
    // "Late: 2" stays. Its body is a lone macro: 38 characters of address plus two brackets give
    // "l: 40". An empty body still gets its "Content-Length: 0".
    const struct {
        std::vector<sip_packet_line> items;
        std::string out;
    } cases[] = {
        {{{line_start, str("SIP/2.0 200 Ok\r\n")},
          {line_header_expand, str(("X: " + many + "\r\n").c_str())},
          {line_content_length, str("Content-Length")},
          {line_body, str()}},
         "SIP/2.0 200 Ok\r\nX: " + expanded + "\r\nContent-Length: 0\r\n\r\n"},
        {{{line_header, str("Early: 1\r\n")},
          {line_start, str("SIP/2.0 200 Ok\r\n")},
          {line_header, str("Late: 2\r\n")},
          {line_content_length, str("l")},
          {line_body, str("{x-pre-adr}")}},
         "SIP/2.0 200 Ok\r\nLate: 2\r\nl: 40\r\n\r\n[2001:db8:aaaa:bbbb:cccc:dddd:eeee:ffff]"},
        {{{line_start, str("SIP/2.0 200 Ok\r\n")}, {line_header, str("A: b\r\n")}}, "SIP/2.0 200 Ok\r\nA: b\r\n\r\n"},
    };
    ip_port v6(ip_adr_from_text(str("2001:db8:aaaa:bbbb:cccc:dddd:eeee:ffff")), 5060);
    for (const auto& c : cases) {
        sip_packet_lines lines;
        lines.items = c.items;
        str text, method;
        assemble_sip_text(0, -1, lines, v6, str("udp"), str(), text, method);
        EXPECT_EQ(s(text), c.out);
    }
}

TEST_F(sip_text_test, a_body_of_120_bytes_gets_its_length) {
    std::string body(120, 'x');
    sip_packet_lines lines;
    // The header name is taken from the line as it stands, so the compact "l" appears in the
    // output. The body has no macro, and its length is simply the 120 bytes put in.
    lines.items = {{line_start, str("SIP/2.0 200 OK\r\n")},
                   {line_content_length, str("l")},
                   {line_body, str(body.c_str())}};
    str text, method;
    assemble_sip_text(0, -1, lines, local("10.0.0.1", 5060), str("udp"), str(), text, method);
    EXPECT_EQ(s(text), "SIP/2.0 200 OK\r\nl: 120\r\n\r\n" + body);
}

TEST_F(sip_text_test, server_port_by_address_then_plain_port) {
    ctrl_write_setting(setting_ip_sip_udp_port, str("10.0.0.2:5070 5080"));
    // With no port configured for TLS the macro falls back to 5061, whatever the UDP setting
    // holds.
    ctrl_write_setting(setting_ip_sip_tls_port, str(""));
    EXPECT_EQ(expand("{x-pre-server-port}", local("10.0.0.2", 5060), "udp"), "5070");
    EXPECT_EQ(expand("{x-pre-server-port}", local("10.0.0.3", 5060), "udp"), "5080");
    EXPECT_EQ(expand("{x-pre-server-port}", local("10.0.0.3", 5060), "tls"), "5061");
    // Called directly to cover a bracketed IPv6 entry and a malformed neighbour: "x:y" must not
    // disturb the match, and the last argument, 5060, is the fallback that is not needed here.
    EXPECT_EQ(s(server_port_for_address(str("[2001:db8::2]:5090 x:y"), ip_adr_from_text(str("2001:db8::2")),
                                        str("5060"))),
              "5090");
}

TEST_F(sip_text_test, representation_and_media_address) {
    // Pairs of address and replacement, divided by a slash and separated by spaces. The
    // replacement may be a host name, as in the second pair.
    ctrl_write_setting(setting_ip_replacement_list, str("10.0.0.5/203.0.113.5 [2001:db8::5]/pbx6.example"));
    // SetUp has reset the representation already, but before this list was written; the reset is
    // repeated so that the expansions below work from the new list.
    sip_address_representation_reset();
    EXPECT_EQ(expand("{x-pre-adr}", local("10.0.0.5", 5060), "udp"), "203.0.113.5");
    EXPECT_EQ(expand("{x-pre-contact-adr}", local("10.0.0.5", 5060), "udp"), "203.0.113.5");
    // The bracketed entry applies where the address is written in brackets.
    EXPECT_EQ(expand("{x-pre-adr}", local("2001:db8::5", 5060), "udp"), "pbx6.example");
    // {x-pre-adrs} writes the address without brackets, so the bracketed entry does not match and
    // the address stays as it is.
    EXPECT_EQ(expand("{x-pre-adrs}", local("2001:db8::5", 5060), "udp"), "2001:db8::5");

    // The IPv4 bind address takes the place of the local one in {x-pre-adrs}; an IPv6 local
    // address is not affected by it.
    ctrl_write_setting(setting_port_bind4, str("10.0.0.8"));
    EXPECT_EQ(expand("{x-pre-adrs}", local("10.0.0.1", 5060), "udp"), "10.0.0.8");
    EXPECT_EQ(expand("{x-pre-adrs}", local("2001:db8::9", 5060), "udp"), "2001:db8::9");
}

TEST_F(sip_text_test, contact_method_rules) {
    // The first argument asks for the trunk rule. For a phone the name pattern is matched without
    // regard to case, so "yealink SIP-T46S" meets "Yealink*" and gets "prov", while "Snom" meets
    // no pattern and falls to the phone rule.
    ctrl_write_setting(setting_contactmethod, str("trunk:ip Yealink*:prov phone:adr"));
    EXPECT_EQ(s(contact_address_mode(true, str())), "ip");
    EXPECT_EQ(s(contact_address_mode(false, str("yealink SIP-T46S"))), "prov");
    EXPECT_EQ(s(contact_address_mode(false, str("Snom"))), "adr");
    // Without a phone rule a phone gets an empty mode, not the trunk's. The "*" rule further down
    // matches even an empty name.
    ctrl_write_setting(setting_contactmethod, str("trunk:ip"));
    EXPECT_EQ(s(contact_address_mode(false, str("Snom"))), "");
    ctrl_write_setting(setting_contactmethod, str("*:ip"));
    EXPECT_EQ(s(contact_address_mode(false, str())), "ip");
}

TEST_F(sip_text_test, tls_contact_uses_the_tenants_name_for_phones_and_the_address_for_trunks) {
    ctrl_write_setting(setting_contactmethod, str("trunk:ip phone:adr"));
    int tenant = add_domain("pbx.example.com");
    // A connection of the connection table as the text assembly sees it.
    stream_test::open(12, local("10.0.0.1", 35000), ip_port());
    call_port& phone = test_call_port(3, str("c-3"));
    phone.domain_id = tenant;
    // Same tenant as the phone's port, so the trunk_id alone makes the two expansions differ.
    // Taking index 4 leaves port 3 alone, as test_call_port gives back just the fillers it took
    // itself.
    call_port& trunk_leg = test_call_port(4, str("c-4"));
    trunk_leg.domain_id = tenant;
    trunk_leg.trunk_id = str("7");
    ip_port at = local("10.0.0.1", 5061);
    EXPECT_EQ(expand("{x-pre-contact-adr}:{x-pre-contact-port}", at, "tls", "tls:12", 3), "pbx.example.com:35000");
    EXPECT_EQ(expand("{x-pre-contact-adr}", at, "tls", "tls:12", 4), "10.0.0.1");
    // Over UDP both use the local address; a gone connection falls back too.
    EXPECT_EQ(expand("{x-pre-contact-adr}", at, "udp", "udp:0", 3), "10.0.0.1");
    // No connection 13 is open, so both the tenant's name and the connection's port are given up
    // for the local address and its 5061.
    EXPECT_EQ(expand("{x-pre-contact-adr}:{x-pre-contact-port}", at, "tls", "tls:13", 3), "10.0.0.1:5061");
    // Without a call port the trunk macro asks as a trunk, the contact macro as a phone.
    EXPECT_EQ(expand("{x-pre-trunk-adr} {x-pre-contact-adr}", at, "tls", "tls:12", -1, tenant),
              "10.0.0.1 pbx.example.com");
}

// Stands in for the media layer and looks at the type alone. The steps of ten keep the types apart
// even after one is added for the RTCP port.
int media_port_of(const call_port&, call_port_offer&, const str& type) { return type == "audio" ? 40000 : type == "video" ? 40010 : 40020; }

TEST_F(sip_text_test, per_call_macros_read_the_call_ports_media) {
    call_port_media_local_port.provide(media_port_of);
    call_port& port = test_call_port(5, str("c-5"));
    ip_port at = local("10.0.0.1", 5060);
    // The "c" macros are the media port plus one: 40000 gives 40001 for audio and 40010 gives
    // 40011 for video. The 40020 of {x-pre-tport} is the answer for a type that is neither.
    EXPECT_EQ(expand("{x-pre-lport} {x-pre-cport} {x-pre-vlport} {x-pre-vcport} {x-pre-tport} {x-pre-avp}", at, "udp",
                     "udp:0", 5),
              "40000 40001 40010 40011 40020 RTP/AVP");
    // port refers to the table's own entry, so the change is seen by the next expansion, which
    // picks the profile from the flag at that moment.
    port.webrtc = true;
    EXPECT_EQ(expand("{x-pre-avp}", at, "udp", "udp:0", 5), "UDP/TLS/RTP/SAVPF");
}

// A datagram printed straight into its text is what the lines would have been
// assembled into; a placeholder anywhere the transport expands one keeps the
// lines, and one in a header that is never expanded does not.
TEST_F(sip_text_test, datagram_lines_assemble_to_the_text_of_the_lines) {
    struct datagram_case {
        const char* text;
        bool finished;   // printed straight into the datagram
    };
    // The second case is finished in spite of its braces: {not-a-placeholder} is no macro, and
    // {x-pre-adr} stands in a History-Info, which is not expanded. The unfinished ones have a
    // macro in a Via, a From display name, the body and an unknown header.
    const datagram_case cases[] = {
        {"SIP/2.0 200 Ok\nVia: SIP/2.0/UDP 10.0.0.1:5062;branch=z9hG4bK-1\nFrom: <sip:a@pbx>;tag=1\n"
         "To: <sip:b@pbx>;tag=2\nCall-ID: c1\nCSeq: 1 OPTIONS\nAllow: INVITE, ACK\nContent-Length: 0\n\n",
         true},
        {"OPTIONS sip:b@pbx SIP/2.0\nVia: SIP/2.0/UDP 10.0.0.1;branch=z9hG4bK-2\nVia: SIP/2.0/TCP 10.0.0.2\n"
         "Record-Route: <sip:rr;lr>\nFrom: \"A \\\"q\\\"\" <sip:a@pbx>;tag=1;x=\"a b\"\nTo: <sip:b@pbx>\n"
         "Call-ID: {not-a-placeholder}\nCSeq: 2 OPTIONS\nContact: <sip:a@10.0.0.1>\nHistory-Info: <sip:{x-pre-adr}>\n"
         "Expires: 60\nContent-Type: text/plain\nContent-Length: 5\n\nhello",
         true},
        {"SIP/2.0 200 Ok\nVia: SIP/2.0/UDP {x-pre-adr}:{x-pre-port};branch=z9hG4bK-3\nFrom: <sip:a@pbx>;tag=1\n"
         "To: <sip:b@pbx>\nCall-ID: c3\nCSeq: 3 INFO\nContent-Length: 0\n\n",
         false},
        {"SIP/2.0 200 Ok\nVia: SIP/2.0/UDP 10.0.0.1\nFrom: \"{x-pre-port}\" <sip:a@pbx>;tag=1\nTo: <sip:b@pbx>\n"
         "Call-ID: c4\nCSeq: 4 INFO\nContent-Length: 0\n\n",
         false},
        {"SIP/2.0 200 Ok\nVia: SIP/2.0/UDP 10.0.0.1\nFrom: <sip:a@pbx>;tag=1\nTo: <sip:b@pbx>\nCall-ID: c5\n"
         "CSeq: 5 INFO\nContent-Type: text/plain\nContent-Length: 12\n\n{x-pre-adr}.",
         false},
        {"SIP/2.0 200 Ok\nVia: SIP/2.0/UDP 10.0.0.1\nFrom: <sip:a@pbx>;tag=1\nTo: <sip:b@pbx>\nCall-ID: c6\n"
         "CSeq: 6 INFO\nX-Note: {x-pre-trans}\nContent-Length: 0\n\n",
         false},
    };
    for (const char* compact : {"false", "true"}) {
        settings_store_value(setting_short_header, str(compact));
        for (const datagram_case& c : cases) {
            sip_message m = sip_message::from_text(crlf(c.text), sip_transport_udp);
            // Copied before any printing, so whatever to_lines changes in its message cannot reach
            // the second printer and both start from the same parse.
            sip_message copy = m;
            sip_packet_lines lines, datagram;
            m.to_lines(lines);
            copy.to_datagram_lines(datagram);
            str expected, expected_method, text, method;
            const ip_port at = local("192.168.1.20", 5062);
            assemble_sip_text(0, -1, lines, at, str("udp"), str("udp:0"), expected, expected_method);
            assemble_sip_text(0, -1, datagram, at, str("udp"), str("udp:0"), text, method);
            EXPECT_EQ(s(text), s(expected)) << c.text;
            EXPECT_EQ(s(method), s(expected_method)) << c.text;
            // A finished datagram ends in a line_packet item. Comparing the texts alone would not
            // tell the two ways apart, since both must give the same bytes.
            EXPECT_EQ(datagram.items.back().kind == line_packet, c.finished) << c.text;
        }
    }
    // The loop ends with the setting at "true"; it goes back to empty so that compact headers do
    // not stay on.
    settings_store_value(setting_short_header, str());
}

// With the values of its placeholders given, every message is printed straight
// into its datagram, and its bytes are those its lines would have been
// assembled into: own Vias and Contacts with address placeholders, bodies whose
// length changes with their expansion, placeholders in lines that are never
// expanded, braces that are no placeholder, and lines that grow past the
// first room of the datagram.
TEST_F(sip_text_test, datagram_with_placeholder_values_is_the_text_of_the_lines) {
    call_port_media_local_port.provide(media_port_of);
    // The SDP bodies below hold per-call macros, which leave nothing without a call port; index 5
    // must exist before the first message is printed.
    test_call_port(5, str("c-5"));
    const std::string sdp = "v=0\no=- 1 2 IN {x-pre-ipv} {x-pre-adrs}\ns=-\nc=IN {x-pre-ipv} {x-pre-adrs}\nt=0 0\n"
                            "m=audio {x-pre-lport} {x-pre-avp} 0\na=rtcp:{x-pre-cport}\n";
    // The texts get CR LF line ends, the body included.
    const std::string sdp_length = std::to_string(sdp.size() + size_t(std::count(sdp.begin(), sdp.end(), '\n')));
    const std::string long_value(3000, 'x');
    const std::string cases[] = {
        "INVITE sip:102@pbx.test SIP/2.0\nVia: SIP/2.0/UDP {x-pre-adr}:{x-pre-port};branch=z9hG4bK-1;rport\n"
        "Via: SIP/2.0/UDP 10.0.0.9:5060;branch=z9hG4bK-0\nFrom: <sip:+4930@carrier.example>;tag=1\n"
        "To: <sip:102@pbx.test>\nCall-ID: c1\nCSeq: 1 INVITE\nMax-Forwards: 70\n"
        "Contact: <sip:{x-pre-contact-adr}:{x-pre-contact-port}>\nContent-Type: application/sdp\n"
        "Content-Length: " + sdp_length + "\n\n" + sdp,
        "SIP/2.0 200 OK\nVia: SIP/2.0/UDP 10.0.0.9:5060;branch=z9hG4bK-2\nFrom: <sip:a@pbx>;tag=1\n"
        "To: <sip:b@pbx>;tag=2\nCall-ID: c2\nCSeq: 1 INVITE\nContact: <sip:{x-pre-contact-adr}:{x-pre-contact-port}>\n"
        "Content-Type: application/sdp\nContent-Length: " + sdp_length + "\n\n" + sdp,
        "BYE sip:{x-pre-adr}@10.0.0.9:5060 SIP/2.0\nVia: SIP/2.0/UDP {x-pre-adr}:{x-pre-port};branch=z9hG4bK-3\n"
        "Route: <sip:{x-pre-adr};lr>\nFrom: \"{x-pre-port} {Desk}\" <sip:a@pbx>;tag=1\nTo: <sip:b@pbx>;tag=2\n"
        "Call-ID: {x-pre-adr}\nCSeq: 2 BYE\nMax-Forwards: 70\nHistory-Info: <sip:{x-pre-adr}>\n"
        "X-Note: {\"a\":{x-pre-trans}}\nContent-Length: 0\n\n",
        "MESSAGE sip:b@pbx SIP/2.0\nVia: SIP/2.0/UDP {x-pre-adr}:{x-pre-port};branch=z9hG4bK-4\n"
        "From: <sip:a@pbx>;tag=1\nTo: <sip:b@pbx>\nCall-ID: c4\nCSeq: 4 MESSAGE\nMax-Forwards: 70\n"
        "X-Long: " + long_value + "{x-pre-port}\nContent-Type: text/plain\nContent-Length: 14\n\n{x-pre-adr}{}{",
        "SIP/2.0 180 Ringing\nVia: SIP/2.0/UDP 10.0.0.9:5060;branch=z9hG4bK-5\nFrom: <sip:a@pbx>;tag=1\n"
        "To: <sip:b@pbx>;tag=2\nCall-ID: c5\nCSeq: 1 INVITE\nContent-Length: 0\n\n",
    };
    const ip_port addresses[] = {local("192.168.1.20", 5062), local("2001:db8::7", 5070)};
    for (const char* compact : {"false", "true"}) {
        settings_store_value(setting_short_header, str(compact));
        for (const std::string& c : cases) {
            for (const ip_port& at : addresses) {
                sip_message m = sip_message::from_text(crlf(c.c_str()), sip_transport_udp);
                sip_message copy = m;
                // Named variables because the context below holds pointers to them; they have to
                // live until to_datagram_lines is done.
                const str transport("udp"), key("udp:");
                // Must carry the same domain, call port index, address, transport and key as the
                // two assemblies below, or the texts would differ for reasons that have nothing to
                // do with the printer.
                sip_macro_context values{0, 5, &at, &transport, &key};
                sip_packet_lines lines, datagram;
                m.to_lines(lines);
                copy.to_datagram_lines(datagram, &values);
                str expected, expected_method, text, method;
                assemble_sip_text(0, 5, lines, at, transport, key, expected, expected_method);
                // The packet is already expanded at this point, and passing it through the
                // assembly must not alter it, leftover braces and unexpanded header macros
                // included.
                assemble_sip_text(0, 5, datagram, at, transport, key, text, method);
                EXPECT_EQ(s(text), s(expected)) << c;
                EXPECT_EQ(s(method), s(expected_method)) << c;
                // Unlike in the test before, no case may fall back to separate lines, whatever
                // macros it holds.
                EXPECT_EQ(datagram.items.back().kind, line_packet) << c;
            }
        }
    }
    settings_store_value(setting_short_header, str());
}

}  // namespace

}  // namespace sip_text_test
