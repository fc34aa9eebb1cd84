// The protocols of the shared ports as the areas register them at start: the
// first bytes each web-port protocol is told by (an unknown start refused),
// and what every kind's entry gives the connection table (the names of its
// lines, its counters, its TLS sessions' prefix, how its deadline runs).
#include "app_test_util.h"
#include "net/connection_protocols.h"
#include <gtest/gtest.h>
#include <string>

namespace connection_protocols_app_test {

namespace {

using app_test::app_dir_test;

// Adds nothing to the shared fixture. The tests need its set-up because the entries they look up
// are those registered at start.
class connection_protocols_test : public app_dir_test {};

// Turns an optional C string into a comparable std::string, so null and non-null fields go through
// one EXPECT_EQ by content, not by pointer. Null reads as "-", which also means that a field
// really holding "-" would pass for a missing one.
std::string text_or_none(const char* text) { return text ? text : "-"; }

// Feeds connection_recognise one opening per row and checks the verdict together with both output
// arguments. Rows containing zero bytes pass an explicit length, since a std::string built from a
// plain literal would stop at the first zero: the CSTA row is 4 binary bytes plus the 9 of
// "0001<?xml", 13 in all. Its literal is split after \x40 because a hex escape would otherwise
// swallow the digits that follow.
TEST_F(connection_protocols_test, each_protocol_is_told_by_its_first_bytes) {
    struct row {
        const char* what;
        std::string bytes;
        first_bytes verdict;
        connection_kind kind;
        // Four for the tunnel row, whose text QLB! takes four bytes before \x08, and 0 for the
        // other rows.
        int marker;
    } rows[] = {
        {"an HTTP request", "GET /index.htm HTTP/1.1\r\n", first_bytes::theirs, connection_kind::http, 0},
        {"an HTTP request after line ends", "\r\n\r\nPOST /rest", first_bytes::theirs, connection_kind::http, 0},
        {"a CSTA frame", std::string("\0\0\0\x40" "0001<?xml", 13), first_bytes::theirs, connection_kind::csta, 0},
        {"a relay's tunnel", "QLB!\x08", first_bytes::theirs, connection_kind::tunnel, 4},
        {"a CSTA frame's first eight bytes", std::string("\0\0\0\x40" "0001", 8), first_bytes::too_few,
         connection_kind::web, 0},
        {"line ends only", "\r\n", first_bytes::too_few, connection_kind::web, 0},
        {"a TLS hello on a plain port", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc", 9),
         first_bytes::not_theirs, connection_kind::web, 0},
        {"lower-case words", "hello there", first_bytes::not_theirs, connection_kind::web, 0},
    };
    for (const row& r : rows) {
        connection_kind kind = connection_kind::web;
        // Starts at a value no row expects, so a marker left unwritten fails the test, also for
        // refused or too short openings. The kind has no such guard: it starts as web, which is
        // what those rows expect.
        int marker = -1;
        EXPECT_EQ(connection_recognise(str(r.bytes.data(), int(r.bytes.size())), kind, marker), r.verdict) << r.what;
        EXPECT_EQ(kind, r.kind) << r.what;
        EXPECT_EQ(marker, r.marker) << r.what;
    }
}

// Pins the whole table entry of each listed kind, so a changed limit, deadline or handler shows up
// here as a failure naming the kind's number.
TEST_F(connection_protocols_test, every_kind_has_its_entry) {
    struct row {
        connection_kind kind;
        const char* name;
        const char* scope;
        // Three counter names joined by slashes, with "-" for a null one: LDAP counts only per
        // transport and gives "-/ldap/ldaps".
        std::string counters;   // always / plain / TLS
        const char* tls_prefix;
        message_deadline deadline;
        bool told_by_first_bytes, input, end;
        int stranger_input_most;   // what a connection not signed in may hold
    } rows[] = {
        {connection_kind::web, nullptr, nullptr, "-/-/-", "", message_deadline::own, false, false, false, 65536},
        {connection_kind::http, nullptr, nullptr, "-/-/-", "HTTP ", message_deadline::own, true, true, true, 131072},
        {connection_kind::csta, "CSTA", "TCP CSTA", "csta/-/-", "", message_deadline::unread_input, true, true, true,
         65535},
        {connection_kind::ftp, "FTP", "TCP FTP", "ftp/-/-", "", message_deadline::unread_input, false, true, true,
         4096},
        {connection_kind::ftp_data, "FTP data", nullptr, "-/-/-", "", message_deadline::own, false, false, true, 4096},
        {connection_kind::ldap, "LDAP", "TCP LDAP", "-/ldap/ldaps", "LDAP ", message_deadline::unread_input, false,
         true, false, 65536},
        {connection_kind::websocket, "WebSocket", "TCP Websocket", "http_all/http_tcp/http_tls", "",
         message_deadline::own, false, true, true, 65536 + 14},
        {connection_kind::sip, "SIP", "TCP SIP", "sip_all/sip_tcp/sip_tls", "SIP ", message_deadline::own, false, true,
         true, 65536},
        {connection_kind::tunnel, "Tunnel", "TCP TUNNEL", "-/-/-", "", message_deadline::until_signed_in, true, true,
         true, 4096},
    };
    for (const row& r : rows) {
        const connection_protocol& p = connection_protocol_of(r.kind);
        int k = int(r.kind);
        EXPECT_EQ(text_or_none(p.name), text_or_none(r.name)) << k;
        EXPECT_EQ(text_or_none(p.scope), text_or_none(r.scope)) << k;
        EXPECT_EQ(text_or_none(p.counter) + "/" + text_or_none(p.counter_tcp) + "/" + text_or_none(p.counter_tls),
                  r.counters)
            << k;
        // Built without text_or_none, because an entry without a prefix is expected to hold an
        // empty text and not null.
        EXPECT_EQ(std::string(p.tls_prefix), r.tls_prefix) << k;
        EXPECT_EQ(p.deadline, r.deadline) << k;
        // Either way of recognising counts: a function or a fixed marker. Only the HTTP, CSTA and
        // tunnel rows expect one.
        EXPECT_EQ(p.recognise != nullptr || p.marker != nullptr, r.told_by_first_bytes) << k;
        EXPECT_EQ(p.input != nullptr, r.input) << k;
        EXPECT_EQ(p.close != nullptr, r.end) << k;
        EXPECT_EQ(p.stranger_input_most, r.stranger_input_most) << k;
    }
    // A protocol without a name answers a request cut short itself.
    EXPECT_NE(connection_protocol_of(connection_kind::http).timed_out, nullptr);
    EXPECT_NE(connection_protocol_of(connection_kind::web).timed_out, nullptr);
}

}  // namespace

}  // namespace connection_protocols_app_test
