/*
 * Checks the SIP message type from its text form to its single fields: messages are parsed, built
 * as a request or as the answer to one, then cleared, copied, moved, printed and edited header by
 * header. Packets are written with bare newlines and pass through crlf before parsing, and str
 * results pass through s so that gtest compares them as std::string. Several tests watch
 * rare_group.is_made() to pin down when the separately held rare fields come into being. The later
 * tests cover the helpers around a message: transport names, media types, the address replacement
 * list, which is loaded once and needs a reset around its test, and the source address and port
 * written into the top Via.
 */
#include "core/str.h"
#include "net/ip_port.h"
#include "sip/address_representation.h"
#include "sip/message.h"
#include "sip/publish_state.h"
#include "config/settings.h"
#include "sip/via.h"
#include "sip_test_util.h"
#include <gtest/gtest.h>
#include <string>

namespace message_test {

namespace {

// Copies by pointer and length, so the comparison does not depend on a zero byte behind the text.
std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }

// Puts a carriage return before each newline, so "a\n" becomes "a\r\n", the line end SIP uses.
// Text that already holds "\r\n" would come out as "\r\r\n", so callers write bare newlines.
str crlf(const char* text) {
    std::string out;
    for (const char* p = text; *p; p++) {
        if (*p == '\n') out += '\r';
        out += *p;
    }
    return str(out.data(), int(out.size()));
}

TEST(sip_message, start_values) {
    sip_message m;
    EXPECT_FALSE(m.is_request);
    EXPECT_EQ(m.status, 0);
    EXPECT_EQ(m.max_forwards, 70);
    // -1 stands for a message that belongs to no call port.
    EXPECT_EQ(m.call_port_index, -1);
    EXPECT_EQ(m.transport, sip_transport_none);
    EXPECT_TRUE(m.via.empty());
}

TEST(sip_message, make_request) {
    name_addr from = name_addr::from_text(str("<sip:a@b>;tag=1"));
    name_addr to = name_addr::from_text(str("<sip:c@d>"));
    // The last argument names the CSeq method. Left empty, it falls back to the method of the
    // request itself, here INVITE.
    sip_message r = sip_message::make_request(sip_method_invite, from, to, str("id1"), str());
    EXPECT_TRUE(r.is_request);
    EXPECT_EQ(s(r.cseq_method), "INVITE");
    // make_request gives no sequence number of its own: it stays 0 until the caller sets one.
    EXPECT_EQ(r.cseq, 0u);
    EXPECT_EQ(r.max_forwards, 70);
    EXPECT_EQ(s(r.from.tag), "1");
    // A given last argument wins over the request's method: this is an ACK whose cseq_method reads
    // INVITE.
    sip_message a = sip_message::make_request(sip_method_ack, from, to, str("id1"), sip_method_invite);
    EXPECT_EQ(s(a.cseq_method), "INVITE");
}

TEST(sip_message, make_response_copies_what_a_response_keeps) {
    // The request mixes headers that an answer repeats (Via, Record-Route, Path, From, To,
    // Call-ID, CSeq) with headers that must stay behind (Route, Contact, Expires, Subject), so
    // that both a lost and a leaked field show up below.
    sip_message q = sip_message::from_text(crlf("INVITE sip:b@pbx SIP/2.0\n"
                                                "Via: SIP/2.0/UDP 10.0.0.1;branch=z9hG4bK1\n"
                                                "Record-Route: <sip:p1;lr>, <sip:p2;lr>\n"
                                                "Path: <sip:edge;lr>\n"
                                                "Route: <sip:r1;lr>\n"
                                                "Contact: <sip:a@10.0.0.1>\n"
                                                "From: <sip:a@pbx>;tag=1\n"
                                                "To: <sip:b@pbx>\n"
                                                "Call-ID: x1\n"
                                                "CSeq: 7 INVITE\n"
                                                "Expires: 60\n"
                                                "Subject: hi\n"
                                                "\n"));
    // These facts are not part of the packet's text, so they are set by hand. The answer needs the
    // first four to go out on the same connection and be logged with the same call; the last one
    // describes how the request came in and must not pass to the answer.
    q.connection_key = str("udp:0");
    q.call_port_index = 4;
    q.log_domain = 2;
    q.websocket = true;
    q.transport_authenticated = true;
    sip_message r = sip_message::make_response(180, str("Ringing"), q);
    EXPECT_FALSE(r.is_request);
    // For a response the method field holds the first word of the status line, so code that looks
    // at method has to look at is_request as well.
    EXPECT_EQ(s(r.method), "SIP/2.0");
    EXPECT_EQ(r.status, 180);
    // Max-Forwards limits the hops of a request and has no place in a response, so the start value
    // of 70 must not remain here.
    EXPECT_EQ(r.max_forwards, 0);
    EXPECT_EQ(r.cseq, 7u);
    EXPECT_EQ(s(r.call_id), "x1");
    // One Record-Route line with a comma in it gives two entries. Their order matters, as the
    // route of later requests is built from it: index 1 has to be p2.
    ASSERT_EQ(r.record_route.size(), 2u);
    EXPECT_EQ(s(r.record_route[1].uri.to_text()), "sip:p2;lr");
    EXPECT_EQ(r.rare().path.size(), 1u);
    EXPECT_EQ(r.via.size(), 1u);
    EXPECT_TRUE(r.route.empty());
    EXPECT_TRUE(r.contact.empty());
    EXPECT_TRUE(r.headers.empty());
    EXPECT_TRUE(r.rare().expires.empty());
    EXPECT_EQ(s(r.connection_key), "udp:0");
    EXPECT_EQ(r.call_port_index, 4);
    EXPECT_EQ(r.log_domain, 2);
    EXPECT_TRUE(r.websocket);
    EXPECT_FALSE(r.transport_authenticated);

    // A request without any Via gives an answer without one; the empty list must not be taken to
    // have a first entry.
    sip_message bare = sip_message::make_request(sip_method_options, name_addr(), name_addr(), str("z"), str());
    EXPECT_TRUE(sip_message::make_response(200, str("OK"), bare).via.empty());
}

TEST(sip_message, clear_keeps_transport_facts) {
    sip_message m = sip_message::from_text(crlf("BYE sip:b@pbx SIP/2.0\nVia: SIP/2.0/UDP h\nCall-ID: c\nX: 1\n\n"));
    // From here on the message gets values that clear has to leave alone. The max_forwards of 12
    // differs from the start value 70, so a clear that restored the default would be noticed.
    m.max_forwards = 12;
    m.call_port_index = 3;
    m.secure_transport = true;
    m.connection_key = str("tcp:9");
    m.credentials.push_back(sip_credential{str("u"), str("p")});
    // Drops what was read from the text, the raw text included, and keeps the transport facts,
    // credentials and max_forwards. is_request stays true too, so a cleared message still counts
    // as a request until it is filled again.
    m.clear();
    EXPECT_TRUE(m.method.empty());
    EXPECT_TRUE(m.via.empty());
    EXPECT_TRUE(m.headers.empty());
    EXPECT_TRUE(m.call_id.empty());
    EXPECT_TRUE(m.raw_text.empty());
    EXPECT_EQ(m.max_forwards, 12);
    EXPECT_EQ(m.call_port_index, 3);
    EXPECT_TRUE(m.secure_transport);
    EXPECT_TRUE(m.is_request);
    EXPECT_EQ(s(m.connection_key), "tcp:9");
    EXPECT_EQ(m.credentials.size(), 1u);
}

// The rare fields live apart from the message: a copy must still be a whole
// message of its own, with or without them, and a move only takes them over.
TEST(sip_message, copies_are_equal_and_independent_with_and_without_the_rare_fields) {
    // The headers here all have their place in the message itself, so parsing them must not make
    // the rare group.
    sip_message plain = sip_message::from_text(crlf("INVITE sip:b@pbx SIP/2.0\n"
                                                    "Via: SIP/2.0/UDP 10.0.0.1;branch=z9hG4bK1\n"
                                                    "From: <sip:a@pbx>;tag=1\n"
                                                    "To: <sip:b@pbx>\n"
                                                    "Call-ID: c1\n"
                                                    "CSeq: 1 INVITE\n"
                                                    "Contact: <sip:a@10.0.0.1>\n\n"));
    EXPECT_FALSE(plain.rare_group.is_made());
    sip_message plain_copy = plain;
    EXPECT_FALSE(plain_copy.rare_group.is_made());
    EXPECT_EQ(sip_test::describe(plain_copy), sip_test::describe(plain));

    // Path, History-Info and Expires go to the rare group while parsing. The setters below add
    // keys and addresses, so the copy is tested with both kinds of rare field.
    sip_message rich = sip_message::from_text(crlf("REGISTER sip:pbx SIP/2.0\n"
                                                   "Via: SIP/2.0/UDP 10.0.0.1;branch=z9hG4bK2\n"
                                                   "Path: <sip:edge1;lr>, <sip:edge2;lr>\n"
                                                   "From: <sip:a@pbx>;tag=2\n"
                                                   "To: <sip:a@pbx>\n"
                                                   "Call-ID: r1\n"
                                                   "CSeq: 2 REGISTER\n"
                                                   "Contact: <sip:a@10.0.0.1>\n"
                                                   "History-Info: <sip:a@pbx>;index=1\n"
                                                   "Expires: 300\n\n"));
    rich.set_trunk_key(str("7"));
    rich.set_next_hop(str("sip:proxy"));
    rich.set_destinations(str("udp 10.0.0.9 5060"));
    rich.edit_rare().boundary = str("b-1");
    ASSERT_TRUE(rich.rare_group.is_made());
    sip_message copy = rich;
    ASSERT_TRUE(copy.rare_group.is_made());
    // Different addresses prove that the copy owns a group of its own; equal contents alone would
    // also be true of a shared one.
    EXPECT_NE(&copy.rare(), &rich.rare());
    EXPECT_EQ(sip_test::describe(copy), sip_test::describe(rich));
    // The source is read again as well, since a copy that emptied it would otherwise go unnoticed.
    for (const sip_message* m : {&rich, &copy}) {
        EXPECT_EQ(s(m->rare().trunk_key), "7");
        EXPECT_EQ(s(m->rare().next_hop), "sip:proxy");
        EXPECT_EQ(s(m->rare().destinations), "udp 10.0.0.9 5060");
        EXPECT_EQ(s(m->rare().boundary), "b-1");
        EXPECT_EQ(s(m->rare().expires), "300");
        ASSERT_EQ(m->rare().path.size(), 2u);
        EXPECT_EQ(m->rare().history_info.size(), 1u);
    }
    // Changes the copy in three ways: through edit_rare, through the setter of a header and by
    // emptying a key. The source must still show its two Path entries, 300 and 7.
    copy.edit_rare().path.clear();
    copy.set_expires(str("0"));
    copy.set_trunk_key(str());
    EXPECT_EQ(rich.rare().path.size(), 2u);
    EXPECT_EQ(s(rich.rare().expires), "300");
    EXPECT_EQ(s(rich.rare().trunk_key), "7");
    EXPECT_TRUE(copy.rare().trunk_key.empty());

    // Assignment in both directions: the target ends as the source reads.
    sip_message target = rich;
    // The target has a made group and plain has none. Assignment that merely skipped an unmade
    // group would leave trunk key 7 and two Path entries standing in the target.
    target = plain;
    EXPECT_EQ(sip_test::describe(target), sip_test::describe(plain));
    EXPECT_TRUE(target.rare().trunk_key.empty());
    EXPECT_TRUE(target.rare().path.empty());
    // The opposite case: the target has to get the rare fields back, in a group of its own and not
    // the one rich holds.
    target = rich;
    EXPECT_EQ(sip_test::describe(target), sip_test::describe(rich));
    EXPECT_EQ(s(target.rare().next_hop), "sip:proxy");
    EXPECT_NE(&target.rare(), &rich.rare());

    // A move hands the same group over.
    const sip_rare_fields* held = &rich.rare();
    // held points into the group itself, so it stays valid after rich has given the group away. An
    // equal address shows that nothing was copied. Construction and assignment are separate
    // operations and are checked one after the other; neither rich nor moved is read once it has
    // been moved from.
    sip_message moved = std::move(rich);
    EXPECT_EQ(&moved.rare(), held);
    EXPECT_EQ(s(moved.rare().trunk_key), "7");
    sip_message assigned;
    assigned = std::move(moved);
    EXPECT_EQ(&assigned.rare(), held);
}

// Reading and setting the defaults leave the group unmade; clearing forgets
// the SIP content among the rare fields and keeps the keys and addresses.
TEST(sip_message, rare_fields_are_made_only_by_a_value_and_cleared_like_the_rest) {
    sip_message m;
    EXPECT_TRUE(m.rare().path.empty());
    EXPECT_TRUE(m.rare().expires.empty());
    // An empty value equals the default, so the setters can leave a message without the group as
    // it is. This keeps a caller free to pass on a key without asking first whether there is one.
    m.set_trunk_key(str());
    m.set_next_hop(str());
    m.set_destinations(str());
    m.set_expires(str());
    m.set_history_info({});
    sip_packet_lines lines;
    // Printing counts as reading and must not make the group as a side effect.
    m.to_lines(lines);
    EXPECT_FALSE(m.rare_group.is_made());
    // Messages without the group read one shared object, which is why the address taken from a
    // temporary still matches. A change has to go through edit_rare or a setter, as it would
    // otherwise show in other messages.
    EXPECT_EQ(&m.rare(), &sip_message().rare());   // the shared defaults

    // The first value that is not empty makes the group.
    m.set_next_hop(str("sip:proxy"));
    ASSERT_TRUE(m.rare_group.is_made());
    m.set_trunk_key(str("3"));
    m.set_destinations(str("tcp 10.0.0.2 5060"));
    m.set_expires(str("60"));
    m.add_path(str("<sip:edge;lr>"));
    m.add_history_info(str("<sip:a@b>;index=1"));
    m.edit_rare().boundary = str("b-2");
    // The boundary goes although it was set directly: clear decides by field, not by how a value
    // got there. Trunk key, next hop and destinations say where the message goes and have to
    // outlive its content.
    m.clear();
    EXPECT_EQ(s(m.rare().trunk_key), "3");
    EXPECT_EQ(s(m.rare().next_hop), "sip:proxy");
    EXPECT_EQ(s(m.rare().destinations), "tcp 10.0.0.2 5060");
    EXPECT_TRUE(m.rare().expires.empty());
    EXPECT_TRUE(m.rare().path.empty());
    EXPECT_TRUE(m.rare().history_info.empty());
    EXPECT_TRUE(m.rare().boundary.empty());
    // On a made group an empty value must be written, not skipped, or "sip:proxy" would stay in
    // place.
    m.set_next_hop(str());
    EXPECT_TRUE(m.rare().next_hop.empty());
}

// The messages of a plain call between phones never make the rare group: the
// INVITE as received, its answers, and the ACK and BYE, printing included.
TEST(sip_message, a_plain_invite_and_its_answers_leave_the_rare_fields_unmade) {
    // The headers are those a phone normally sends, among them ones without a field of their own,
    // such as Allow and User-Agent. None of them may cost the message a rare group.
    sip_message invite = sip_message::from_text(crlf("INVITE sip:201@pbx SIP/2.0\n"
                                                     "Via: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK9;rport\n"
                                                     "From: \"Ann\" <sip:200@pbx>;tag=a1\n"
                                                     "To: <sip:201@pbx>\n"
                                                     "Call-ID: plain-1\n"
                                                     "CSeq: 1 INVITE\n"
                                                     "Max-Forwards: 70\n"
                                                     "Contact: <sip:200@10.0.0.1:5060>\n"
                                                     "Allow: INVITE, ACK, CANCEL, BYE\n"
                                                     "Supported: replaces, timer\n"
                                                     "User-Agent: phone\n"
                                                     "Content-Type: application/sdp\n\n"
                                                     "v=0\nc=IN IP4 10.0.0.1\nt=0 0\n"),
                                                sip_transport_udp);
    EXPECT_FALSE(invite.rare_group.is_made());
    // A body that is not multipart still counts as one part. It needs no boundary, which would be
    // a rare field.
    ASSERT_EQ(invite.body_parts.size(), 1u);
    sip_packet_lines lines;
    for (int code : {100, 180, 200}) {
        sip_message answer = sip_message::make_response(code, str("x"), invite);
        // Fills in the To tag that a real answer carries, so the message is printed in the form in
        // which it would be sent.
        answer.to.tag = str("b1");
        answer.to_lines(lines);
        EXPECT_FALSE(answer.rare_group.is_made()) << code;
    }
    // Passing a temporary lets make_response take fields over instead of copying them. This path
    // must leave the group unmade just like the one in the loop.
    sip_message taken = sip_message::make_response(200, str("OK"), sip_message(invite));
    EXPECT_FALSE(taken.rare_group.is_made());
    for (const str& method : {sip_method_ack, sip_method_bye}) {
        sip_message request = sip_message::make_request(method, invite.from, invite.to, invite.call_id, str());
        // A call without trunk or next hop still runs through these setters, with empty values.
        request.set_trunk_key(str());
        request.set_next_hop(str());
        request.to_lines(lines);
        EXPECT_FALSE(request.rare_group.is_made()) << s(method);
    }
    invite.to_lines(lines);
    EXPECT_FALSE(invite.rare_group.is_made());

    // Path and History-Info go into the answer, and only they.
    sip_message rich = sip_message::from_text(crlf("INVITE sip:201@pbx SIP/2.0\nPath: <sip:e;lr>\n"
                                                   "History-Info: <sip:201@pbx>;index=1\nExpires: 9\n\n"));
    // The trunk key belongs to the request alone. It is set here, next to the Expires in the text,
    // so that the loop can show that neither reaches the answer.
    rich.set_trunk_key(str("5"));
    // Builds the answer once from a kept request and once from a temporary copy of it. Both ways
    // must agree on which rare fields they hand over.
    for (sip_message answer : {sip_message::make_response(200, str("OK"), rich),
                               sip_message::make_response(200, str("OK"), sip_message(rich))}) {
        ASSERT_TRUE(answer.rare_group.is_made());
        EXPECT_EQ(answer.rare().path.size(), 1u);
        EXPECT_EQ(answer.rare().history_info.size(), 1u);
        EXPECT_TRUE(answer.rare().expires.empty());
        EXPECT_TRUE(answer.rare().trunk_key.empty());
    }
}

TEST(sip_message, header_access) {
    sip_message m;
    // The same header is stored under its compact name k and, further down, in capitals. Names are
    // matched without regard to case, so asking for "Supported" with "k" finds both.
    m.add_header(str("k"), str("replaces, timer"));
    m.add_header(str("X-A"), str("1"));
    m.add_header(str("SUPPORTED"), str("  path\t100rel "));
    // The first match in list order is returned, whether it stands under the long or the compact
    // name.
    EXPECT_EQ(s(m.get_header(str("Supported"), str("k"))), "replaces, timer");
    EXPECT_EQ(s(m.get_header(str("x-a"), str())), "1");
    EXPECT_EQ(s(m.get_header(str("Missing"), str())), "");

    // With true the values are split at spaces, and at nothing else: "replaces," keeps its comma
    // and "path\t100rel" stays one word. The blanks around a value yield no empty words. Two
    // headers thus give three words here, and two whole values with false.
    std::vector<str> words = m.get_header_values(str("Supported"), str("k"), true);
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(s(words[0]), "replaces,");
    EXPECT_EQ(s(words[1]), "timer");
    EXPECT_EQ(s(words[2]), "path\t100rel");
    EXPECT_EQ(m.get_header_values(str("Supported"), str("k"), false).size(), 2u);

    // Takes out both older entries and appends a single one under the long name. The count falls
    // from 3 to 2, and X-A moves up to index 0.
    m.set_header(str("Supported"), str("k"), str("gruu"));
    ASSERT_EQ(m.headers.size(), 2u);
    EXPECT_EQ(s(m.headers[0].name), "X-A");
    EXPECT_EQ(s(m.headers[1].name), "Supported");
    EXPECT_EQ(s(m.headers[1].value), "gruu");
    m.remove_header(str("x-A"), str());
    EXPECT_EQ(m.headers.size(), 1u);

    // A header without a name is ignored. Content-Length is not stored either, under its long name
    // or as l, so the count stays at 1.
    m.apply_header(str(), str("ignored"));
    m.apply_header(str("Content-Length"), str("5"));
    m.apply_header(str("l"), str("5"));
    EXPECT_EQ(m.headers.size(), 1u);
    // Text that is no number reads as 0; it neither keeps the old value nor raises an error.
    m.apply_header(str("max-forwards"), str("x"));
    EXPECT_EQ(m.max_forwards, 0);
    // Leading blanks and a plus sign are accepted before the number, and the word behind it
    // becomes the method.
    m.apply_header(str("CSEQ"), str("  +42 REGISTER"));
    EXPECT_EQ(m.cseq, 42u);
    EXPECT_EQ(s(m.cseq_method), "REGISTER");
    // The number does not fit into 32 bits, where 4294967295 is the largest. It is held at that
    // limit; wrapping round would give 1215752191, which looks like an ordinary sequence number.
    m.apply_header(str("CSeq"), str("99999999999 X"));
    EXPECT_EQ(m.cseq, 0xFFFFFFFFu);
}

TEST(sip_message, list_headers_split_at_commas) {
    sip_message m;
    m.add_via(str("SIP/2.0/UDP a;branch=1, , SIP/2.0/UDP c;branch=3"));
    // An empty element does not end the list: the one behind it still counts.
    ASSERT_EQ(m.via.size(), 2u);
    EXPECT_EQ(s(m.via[1]), "SIP/2.0/UDP c;branch=3");
    // The comma inside the quotes is part of x. This text therefore adds two entries and not
    // three, which makes four in all.
    m.add_via(str("SIP/2.0/UDP d;x=\"a,b\",SIP/2.0/UDP e"));
    ASSERT_EQ(m.via.size(), 4u);
    EXPECT_EQ(s(m.via[2]), "SIP/2.0/UDP d;x=\"a,b\"");

    m.add_contact(str("<sip:a@b>, , <sip:c@d>"));
    ASSERT_EQ(m.contact.size(), 2u);
    // Of the four commas just the second separates contacts. The others stand inside quotes or
    // angle brackets, and the escaped quote must not end the quoted name, or the comma behind it
    // would split the contact.
    m.add_contact(str("\"Smith, John\" <sip:j@x>, \"A \\\", B\" <sip:k@y;p=1,2>"));
    ASSERT_EQ(m.contact.size(), 4u);
    EXPECT_EQ(s(m.contact[2].display_name), "Smith, John");
    EXPECT_EQ(s(m.contact[3].display_name), "A \", B");
    EXPECT_EQ(s(m.contact[3].uri.to_text()), "sip:k@y;p=1,2");

    // The index stands behind the closing bracket, so it is a parameter of the entry and not of
    // its URI.
    m.set_history_info({str("<sip:a@b>;index=1"), str("<sip:c@d>;index=1.1")});
    ASSERT_EQ(m.rare().history_info.size(), 2u);
    EXPECT_EQ(s(m.rare().history_info[1].get_parameter(str("index"))), "1.1");
}

TEST(sip_message, transport_names_and_media_types) {
    EXPECT_EQ(sip_transport_from_text(str("UDP")), sip_transport_udp);
    EXPECT_EQ(sip_transport_from_text(str("tls")), sip_transport_tls);
    EXPECT_EQ(sip_transport_from_text(str("sctp")), sip_transport_none);
    // Any case of the three names, nothing else: no other byte folds into their letters.
    struct {
        const char* name;
        sip_transport code;
    } names[] = {{"uDp", sip_transport_udp}, {"TcP", sip_transport_tcp}, {"TLS", sip_transport_tls},
                 {"udp ", sip_transport_none}, {"ud", sip_transport_none}, {"", sip_transport_none},
                 {"u\x04p", sip_transport_none}, {"tc\x10", sip_transport_none}, {"t\x0cs", sip_transport_none},
                 {"tcs", sip_transport_none}, {"ws", sip_transport_none}};
    // The control bytes 0x04, 0x10 and 0x0c share their low five bits with d, p and l (0x64, 0x70
    // and 0x6c). A comparison that folds case by dropping too many bits would take them for these
    // letters.
    for (const auto& n : names) EXPECT_EQ(sip_transport_from_text(str(n.name)), n.code) << n.name;
    EXPECT_EQ(s(sip_transport_to_text(sip_transport_tcp)), "tcp");
    // A code that has no name gives empty text.
    EXPECT_EQ(s(sip_transport_to_text(0)), "");
    EXPECT_EQ(s(sip_transport_to_text(9)), "");
    // Cuts the text at the semicolon, trims the blanks and lowers the letters, so callers can
    // compare the result with a plain lower-case name.
    EXPECT_EQ(s(content_media_type(str(" Application/SDP ; charset=x"))), "application/sdp");
    EXPECT_EQ(s(content_media_type(str("text/plain"))), "text/plain");
}

TEST(sip_message, address_representation) {
    settings_store_value(setting_ip_replacement_list, str());
    // The list is kept after its first use, so one loaded by an earlier test would hide the
    // setting stored above.
    sip_address_representation_reset();
    EXPECT_EQ(s(sip_address_representation(str("10.0.0.5"))), "10.0.0.5");   // empty setting
    // The reset merely forgets the list; the next lookup reads the setting. Storing the new value
    // after the reset therefore works, as long as no lookup comes in between.
    sip_address_representation_reset();
    settings_store_value(setting_ip_replacement_list,
                         str("  10.0.0.5/203.0.113.5 pbx.example.com/1.2.3.4 [2001:db8::5]/pbx6.example.com "
                             "10.0.0.6/ 10.0.0.5/198.51.100.5/x "));
    EXPECT_EQ(s(sip_address_representation(str("10.0.0.5"))), "198.51.100.5");   // the later entry wins
    // The brackets are part of the text looked up, as they are part of an IPv6 host in a SIP
    // address. The replacement may be a host name.
    EXPECT_EQ(s(sip_address_representation(str("[2001:db8::5]"))), "pbx6.example.com");
    // An entry replaces an address, not a name, so the one written for this host has no effect.
    EXPECT_EQ(s(sip_address_representation(str("pbx.example.com"))), "pbx.example.com");
    // An entry with nothing behind its slash is passed over, so the address comes back as it was,
    // just like one that has no entry at all.
    EXPECT_EQ(s(sip_address_representation(str("10.0.0.6"))), "10.0.0.6");
    EXPECT_EQ(s(sip_address_representation(str("10.0.0.7"))), "10.0.0.7");
    settings_store_value(setting_ip_replacement_list, str());
    // Loaded once: a changed setting counts from the next start only.
    EXPECT_EQ(s(sip_address_representation(str("10.0.0.5"))), "198.51.100.5");
    // Tests that run later in the same process would otherwise still see the replacements.
    sip_address_representation_reset();
}

TEST(sip_message, rport_and_received) {
    struct {
        // The top Via as it arrived. Its host, between the transport and the port, is compared
        // with the source address; a host name such as pbx.example.com counts as different.
        const char* via;
        const char* source;
        // The port the packet came from. An rport already in the Via is filled with it in place,
        // even if the addresses agree. Without one, a UDP Via with a foreign source gets it added,
        // as rport=5062 in the first case, while the TCP cases get received alone.
        int port;
        // The exact text afterwards. A Via that needs no change keeps its double blanks and empty
        // parameters. One that is rewritten loses the empty ones: "branch=z9hG4bK1;;rport" becomes
        // "branch=z9hG4bK1;rport=4000".
        const char* expected;
        // The source address if it differs from the host in the Via, otherwise empty. It comes
        // from the packet's source, so a received parameter written by the sender has no influence
        // on it.
        const char* received;
    } cases[] = {
        {"SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK1", "192.0.2.7", 5062,
         "SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK1;rport=5062;received=192.0.2.7", "192.0.2.7"},
        {"SIP/2.0/UDP 10.0.0.5:5060;rport;branch=z9hG4bK1", "10.0.0.5", 5060,
         "SIP/2.0/UDP 10.0.0.5:5060;rport=5060;branch=z9hG4bK1", ""},
        // Parameters behind an empty one are kept, and an rport among them is filled in.
        {"SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK1;;rport;x=\"a;b\"", "192.0.2.7", 4000,
         "SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK1;rport=4000;x=\"a;b\";received=192.0.2.7", "192.0.2.7"},
        {"SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK1;;x=1", "10.0.0.5", 5060,
         "SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK1;;x=1", ""},
        {"SIP/2.0/TCP [2001:db8::1]:5060;branch=z9hG4bK2", "2001:db8::2", 5070,
         "SIP/2.0/TCP [2001:db8::1]:5060;branch=z9hG4bK2;received=2001:db8::2", "2001:db8::2"},
        {"SIP/2.0/UDP pbx.example.com;branch=z9hG4bK3", "192.0.2.7", 5060,
         "SIP/2.0/UDP pbx.example.com;branch=z9hG4bK3;rport=5060;received=192.0.2.7", "192.0.2.7"},
        {"SIP/2.0/UDP 10.0.0.5", "10.0.0.5", 5060, "SIP/2.0/UDP 10.0.0.5", ""},
        // The sent-by is the source's own address: nothing changes, whatever the port.
        {"SIP/2.0/UDP 127.0.0.1:5061;branch=z9hG4bK-1-1-0", "127.0.0.1", 7000,
         "SIP/2.0/UDP 127.0.0.1:5061;branch=z9hG4bK-1-1-0", ""},
        {"SIP/2.0/UDP  10.0.0.5;branch=z9hG4bK1;;x=1", "10.0.0.5", 5060, "SIP/2.0/UDP  10.0.0.5;branch=z9hG4bK1;;x=1",
         ""},
        {"SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bKrport1", "10.0.0.5", 5060,
         "SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bKrport1", ""},
        {"SIP/2.0/UDP 10.0.0.5:5060;rport;branch=z9hG4bK1;;x=1", "10.0.0.5", 5080,
         "SIP/2.0/UDP 10.0.0.5:5060;rport=5080;branch=z9hG4bK1;x=1", ""},
        // A longer or shorter address of the same digits is another address.
        {"SIP/2.0/UDP 10.0.0.50:5060;branch=z9hG4bK1", "10.0.0.5", 5060,
         "SIP/2.0/UDP 10.0.0.50:5060;branch=z9hG4bK1;rport=5060;received=10.0.0.5", "10.0.0.5"},
        {"SIP/2.0/UDP 10.0.0:5060;branch=z9hG4bK1", "10.0.0.5", 5060,
         "SIP/2.0/UDP 10.0.0:5060;branch=z9hG4bK1;rport=5060;received=10.0.0.5", "10.0.0.5"},
        {"SIP/2.0/UDP 10.0.0.5.1:5060;branch=z9hG4bK1", "10.0.0.5", 5060,
         "SIP/2.0/UDP 10.0.0.5.1:5060;branch=z9hG4bK1;rport=5060;received=10.0.0.5", "10.0.0.5"},
        // A received the sender wrote itself is dropped, in any letter case and
        // wherever it stands: it would send the answers to the address it names.
        {"SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK1;received=198.51.100.9", "10.0.0.5", 5060,
         "SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK1", ""},
        {"SIP/2.0/UDP 10.0.0.5:5060;Received=198.51.100.9;rport;branch=z9hG4bK1", "10.0.0.5", 5062,
         "SIP/2.0/UDP 10.0.0.5:5060;rport=5062;branch=z9hG4bK1", ""},
        {"SIP/2.0/UDP 10.0.0.5:5060;received=198.51.100.9;branch=z9hG4bK1", "192.0.2.7", 5062,
         "SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK1;rport=5062;received=192.0.2.7", "192.0.2.7"},
        {"SIP/2.0/UDP 10.0.0.5:5060;rport;branch=z9hG4bK1;RECEIVED", "192.0.2.7", 5062,
         "SIP/2.0/UDP 10.0.0.5:5060;rport=5062;branch=z9hG4bK1;received=192.0.2.7", "192.0.2.7"},
        {"SIP/2.0/TCP [2001:db8::1]:5060;received=2001:db8::9;branch=z9hG4bK2", "2001:db8::2", 5070,
         "SIP/2.0/TCP [2001:db8::1]:5060;branch=z9hG4bK2;received=2001:db8::2", "2001:db8::2"},
        // The word elsewhere in the Via is no parameter of that name.
        {"SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bKreceived;x-received=1", "10.0.0.5", 5060,
         "SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bKreceived;x-received=1", ""},
        // Many an "r" and "R" before the one that starts the parameter, past
        // the first sixteen bytes, and at the very end.
        {"SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bKrRrR;x=rr;ReceiveD=1.2.3.4", "10.0.0.5", 5060,
         "SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bKrRrR;x=rr", ""},
        {"SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bKRRRR;rport", "10.0.0.5", 5070,
         "SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bKRRRR;rport=5070", ""},
        {"SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK1;received", "10.0.0.5", 5060,
         "SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK1", ""},
        {"SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bKr", "10.0.0.5", 5060, "SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bKr", ""},
    };
    for (const auto& c : cases) {
        sip_message m;
        m.add_via(str(c.via));
        // The second entry belongs to an earlier hop. Changing it would spoil the way back of the
        // answer, so it must come through untouched.
        m.add_via(str("SIP/2.0/UDP second;branch=z9hG4bKx"));
        apply_rport_received(m, ip_port(ip_adr_from_text(str(c.source)), c.port));
        EXPECT_EQ(s(m.via[0]), c.expected) << c.via;
        EXPECT_EQ(s(m.received_text), c.received) << c.via;
        EXPECT_EQ(s(m.via[1]), "SIP/2.0/UDP second;branch=z9hG4bKx");
    }
    // Without a Via there is nothing to fill in, and none may be added.
    sip_message none;
    apply_rport_received(none, ip_port(ip_adr_from_text(str("10.0.0.1")), 1));
    EXPECT_TRUE(none.via.empty());
}

TEST(publish_state, stays_empty) {
    // Parsing alone must not store a publication. The count of 0 also relies on no earlier test in
    // the process having left one behind.
    sip_message p = sip_message::from_text(crlf("PUBLISH sip:a@b SIP/2.0\nEvent: presence\nContent-Length: 0\n\n"));
    EXPECT_EQ(s(p.method), "PUBLISH");
    EXPECT_EQ(publish_count(), 0);
}

}  // namespace

}  // namespace message_test
