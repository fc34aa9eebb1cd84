// A call port's dialog: its state code, its end and timers, the requests it
// completes along its route sets, the headers of its INVITE and answers, and
// what it takes from the SDP it receives.
#include <algorithm>
#include "core/timer.h"
#include "media/call_port_sdp.h"
#include "media_test_util.h"
#include "media/port_media_state.h"
#include "sip/call_port_offers.h"
#include "sip/message.h"
#include "sip/pending_packets.h"
#include "sip/recording_metadata.h"
#include "sip/registrations.h"
#include "sip/ring_tones.h"
#include "sip/stream_connections.h"
#include "sip/trunks.h"
#include "config/settings.h"
#include "media/codec_registry.h"
#include "media/media_fields.h"
#include "media/media_protocol.h"
#include "storage/table.h"
#include "config/columns/trunks.h"
#include "tests/sip/sip_test_util.h"
#include "tests/sip/sip_udp_port.h"
#include "fax/fax_t38.h"
#include "util/date_format.h"
#include "util/text.h"
#include "tests/common/stream_connections.h"
#include <gtest/gtest.h>
#include <cstdio>
#include <fstream>

namespace call_leg_dialog_test {

using media_test::s;

namespace {

// A fax start as the call logic asks for it: a switch to T.38 goes out as
// the SIP side's re-INVITE.
void start_t38_fax(call_port& port, const str& file) {
    // start_fax says by its result whether an offer has to go out. On a second start before the
    // answer it does not, so no further re-INVITE is sent.
    if (start_fax(port, port.offer, file, true, false)) port.send_reinvite();
}

// The fixture works on process-wide tables: call ports, pending packets, trunks and settings.
// Packets and trunks are emptied around each test, but within a test that loops over rows the
// ports must be shut down, or the rows given different Call-IDs, or one row would see the messages
// and state of another.
class call_leg_dialog_test : public media_test::media_dir_test {
protected:
    void SetUp() override {
        media_dir_test::SetUp();
        codec_registry_init();
        // PCMU leads the local preference. Where a test ends up with PCMA or Opus instead, it was
        // the peer's list that decided.
        codec_preference_parse(str("pcmu pcma g722 g729 opus"));
        ctrl_write_setting(setting_log_sip_routing, str("true"));
        pending_packets.clear();
        trunks_clear();
    }
    void TearDown() override {
        pending_packets.clear();
        trunks_clear();
        // Some tests open a UDP socket so that answers have a way out; it is closed here whether
        // or not the test got to its end.
        sip_udp_sockets_close();
        media_dir_test::TearDown();
    }
    // Returns a reference into call_ports, valid until the port is erased or the ports are shut
    // down. The remote party has no tag yet: a test that sends requests within the dialog sets the
    // tag and a route set under the same tag, since the route set is looked up by it.
    call_port& port(const char* call_id = "leg@pbx") {
        call_port& p = call_ports.at(allocate_call_port(str(call_id)));
        p.local_party = name_addr::from_text(str("<sip:100@pbx.example>;tag=ours"));
        p.remote_party = name_addr::from_text(str("<sip:200@pbx.example>"));
        // The port of a call's leg: its media port is ordered.
        open_media_port(p);
        return p;
    }
    // The messages sent for the Call-ID, oldest first.
    std::vector<sip_message> sent(const char* call_id = "leg@pbx") {
        std::vector<sip_message> out;
        // Packets are looked up by Call-ID, and a call that has sent nothing has no set at all,
        // which gives an empty list. The messages are copied, so the result stays usable after
        // pending_packets is cleared.
        const std::set<uint32_t>* ids = pending_packets.ids_of(str(call_id));
        if (!ids) return out;
        for (uint32_t id : *ids) out.push_back(*pending_packets.find(id)->message);
        // Packet ids are not handed out in sending order (their low bits are
        // reversed), so the order of sending is the order of the CSeq.
        std::stable_sort(out.begin(), out.end(),
                         [](const sip_message& a, const sip_message& b) { return a.cseq < b.cseq; });
        return out;
    }
    static std::vector<name_addr> routes(std::initializer_list<const char*> texts) {
        std::vector<name_addr> out;
        for (const char* t : texts) out.push_back(name_addr::from_text(str(t)));
        return out;
    }
    // An INVITE transaction's message of the call (its first line given)
    // over the connection tcp:7, with the SDP body when given.
    static sip_message message(const std::string& first, const std::string& call_id, int cseq,
                               const std::string& body, const char* method = "INVITE") {
        // The branch is built from the first letter of the Call-ID and the CSeq, for example
        // z9hG4bKa2 for leg a and CSeq 2. Messages of the two legs and of successive requests
        // therefore belong to different transactions and are not taken for repeats. From and To
        // are written as in a request of the peer; a test that needs a response with the peer's
        // tag in To sets it afterwards.
        std::string text = first + "\r\nVia: SIP/2.0/TCP 10.0.0.9;branch=z9hG4bK" + call_id.substr(0, 1) +
                           std::to_string(cseq) + "\r\nFrom: <sip:200@x>;tag=f\r\nTo: <sip:100@pbx>;tag=ours\r\n"
                           "Call-ID: " + call_id + "\r\nCSeq: " + std::to_string(cseq) + " " + method + "\r\n" +
                           (body.empty() ? std::string() : "Content-Type: application/sdp\r\n") +
                           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        sip_message m = sip_message::from_text(str(text.data(), int(text.size())), sip_transport_tcp);
        // The key names the connection that the tests open with stream_test::open(7, ...), so
        // answers to this message have somewhere to go.
        m.connection_key = str("tcp:7");
        return m;
    }
    // An SDP of one audio medium: its direction, formats, version and further lines.
    static std::string audio(const char* direction, const char* formats, int version, const char* lines = "") {
        return "v=0\r\no=- 1 " + std::to_string(version) + " IN IP4 10.0.0.9\r\ns=-\r\nc=IN IP4 10.0.0.9\r\nt=0 0\r\n"
               "m=audio 4000 RTP/AVP " + formats + "\r\n" + lines + "a=" + direction + "\r\n";
    }
    static std::string formats_of(const sdp& d) {
        std::string out;
        // find_media must not be asked for a medium that is absent, so an SDP without audio gives
        // the empty text. Otherwise the formats are joined in their order, as in "8 101".
        if (!d.has_media("audio")) return out;
        for (const str& f : d.find_media("audio").formats) out += (out.empty() ? "" : " ") + s(f);
        return out;
    }
    // Two connected legs of a call over tcp:7, A's PCMU offer answered by a
    // and passed on as b's offer, which B answered in PCMU; the ports are
    // made anew for the Call-IDs a<n>@pbx and b<n>@pbx.
    std::pair<call_port*, call_port*> connected_legs(int n) {
        // Ports of the call before are destroyed here, so pointers from an earlier connected_legs
        // call must not be used after this one.
        call_ports_shutdown();
        pending_packets.clear();
        std::string a_id = "a" + std::to_string(n) + "@pbx", b_id = "b" + std::to_string(n) + "@pbx";
        call_port& a = port(a_id.c_str());
        call_port& b = port(b_id.c_str());
        for (call_port* p : {&a, &b}) {
            // Code 200 with a connect time makes the leg an established one, for which an SDP that
            // arrives later is a re-offer and not the set-up of the call.
            p->state_code = 200;
            p->connect_time = usec_time::now();
            p->connection_key = str("tcp:7");
            p->remote_party.tag = str("f");
            p->route_sets[str("f")].routes = routes({"<sip:200@10.0.0.9;transport=tcp>"});
            // Even ports, two apart per leg, so the legs never share one and the odd port above
            // each is left free.
            p->offer.media_ports[str("audio")] = 40000 + 2 * p->index;
        }
        // The legs are tied both ways, by peer_port and by linked_ports. The first is where an
        // offer is passed on to; the second marks the leg as bridged, without which a T.38 offer
        // would be taken by the fax engine.
        a.offer.peer_port = b.index;
        b.offer.peer_port = a.index;
        a.offer.linked_ports.insert(b.index);
        b.offer.linked_ports.insert(a.index);
        sip_message first = message("INVITE sip:100@pbx SIP/2.0", a_id, 1, audio("sendrecv", "0", 1));
        // The steps follow the offer state: a received offer sets a to 1 and our answer to it 4;
        // the offer made for b sets 3 and B's answer to it 2. Both legs then have a finished
        // exchange, which the tests check as 4 and 2 before they begin. The order matters, because
        // b's offer is built from the SDP that a has received.
        process_sdp(a, a.offer, first.body_parts.at(0).sdps.at(0), first);
        make_answer(a, a.offer, a.offer.remote_sdp);
        make_offer(b, b.offer, a.offer.remote_sdp);
        sip_message b_answer = message("SIP/2.0 200 OK", b_id, 1, audio("sendrecv", "0", 1));
        process_sdp(b, b.offer, b_answer.body_parts.at(0).sdps.at(0), b_answer);
        return {&a, &b};
    }
    static std::string route_text(const call_port& p, const char* tag) {
        // A tag without a route set reads "none", which differs from a set with no routes. Every
        // URI is followed by a space, so a set that is not yet fixed ends in one.
        auto it = p.route_sets.find(str(tag));
        if (it == p.route_sets.end()) return "none";
        std::string out;
        for (name_addr r : it->second.routes) out += s(r.uri.to_text()) + " ";
        if (it->second.fixed) out += "(fixed)";
        return out;
    }
};

TEST_F(call_leg_dialog_test, state_code_moves) {
    struct step {
        int code;
        int expect;
    };
    // Each line is one call's run of codes. A provisional code may rise to 200, but 183 after 200
    // does not take it back; a failure such as 486 is final and not even 200 replaces it. 1487 is
    // stored as 487, the extra thousand being a mark and not part of the status.
    const std::vector<std::vector<step>> cases = {
        {{180, 180}, {200, 200}, {183, 200}},
        {{486, 486}, {200, 486}, {180, 486}},
        {{1487, 487}},
    };
    for (const auto& c : cases) {
        call_port& p = port();
        for (const step& s : c) {
            p.set_state_code(s.code, str("x"));
            EXPECT_EQ(p.state_code, s.expect) << s.code;
        }
        // The next case asks for the same Call-ID, so the old port has to go for it to start from
        // a fresh state code.
        call_ports_shutdown();
    }
    call_port& p = port();
    p.inbound = true;
    // On an inbound leg the mark in 1487 also sets completed_elsewhere, and the final code ends
    // the port.
    p.set_state_code(1487, str("Request Terminated"));
    EXPECT_TRUE(p.completed_elsewhere);
    EXPECT_FALSE(p.active);
}

TEST_F(call_leg_dialog_test, end_port_twice_arms_cleanup_once) {
    call_port& p = port();
    p.end_port(str("bye"));
    EXPECT_FALSE(p.active);
    EXPECT_TRUE(p.cleanup_timer.is_armed());
    // The timer is cancelled by hand so that a second arming would show. The second end_port finds
    // the port already inactive and leaves the timer alone.
    p.cleanup_timer.cancel();
    p.end_port(str("bye"));
    EXPECT_FALSE(p.cleanup_timer.is_armed());
}

TEST_F(call_leg_dialog_test, late_timer_of_an_erased_port_is_dropped) {
    // Port indexes are reused, so an index alone does not identify a port. The generation is saved
    // as text because two of the timer callbacks take it in that form.
    call_port& first = port();
    int index = first.index;
    str old_generation(unsigned(first.generation));
    first.cleanup_timer.cancel();
    call_port::erase_call_port(index);
    erase_pending_call_ports();
    call_port& again = port();
    // The whole test rests on the new port getting the old index; with another index the callbacks
    // below would miss it for the wrong reason.
    ASSERT_EQ(again.index, index);
    call_port_cleanup_hangup(old_generation, index);
    call_port_cancel_timeout(old_generation, index);
    // This callback takes the index first and the generation as a number, the reverse of the two
    // above it.
    call_port_ack_no_ok_timeout(index, str(old_generation).to_unsigned());
    EXPECT_TRUE(again.active);
    EXPECT_TRUE(call_port_erase_queue().empty());
    // The same callback with the current generation does end the port, which shows that the calls
    // above were stopped by the generation and not by some other condition.
    call_port_cancel_timeout(str(unsigned(again.generation)), index);
    EXPECT_FALSE(again.active);
}

TEST_F(call_leg_dialog_test, request_budget_leaves_bye_and_ack) {
    call_port& p = port();
    p.route_sets[str("theirs")].routes = routes({"<sip:200@127.0.0.2:5090>"});
    p.remote_party.tag = str("theirs");
    // The budget is 21 unanswered requests. The 22nd INFO is logged with its number and not sent,
    // so the count stays at 21.
    for (int i = 0; i < 21; i++) p.send_info(str(), str());
    EXPECT_EQ(sent().size(), 21u);
    p.send_info(str(), str());
    EXPECT_EQ(sent().size(), 21u);
    EXPECT_TRUE(test_log::logged("Port " + std::to_string(p.index) + ": Too many failed requests (22)"));
    // A BYE goes out although the budget is spent, because otherwise a call whose peer has stopped
    // answering could not be ended. That makes 22 messages, one of them the BYE.
    p.send_bye(str());
    std::vector<sip_message> out = sent();
    EXPECT_EQ(out.size(), 22u);
    int byes = 0;
    for (const sip_message& m : out) byes += m.method == sip_method_bye;
    EXPECT_EQ(byes, 1);
}

TEST_F(call_leg_dialog_test, loose_and_strict_routes) {
    call_port& p = port();
    p.remote_party.tag = str("t");
    // The first route has lr, so routing is loose: the request URI is the last entry, the remote
    // target, and the two proxies before it go into Route headers.
    p.route_sets[str("t")].routes = routes({"<sip:p1@10.0.0.1;lr>", "<sip:p2@10.0.0.2;lr>", "<sip:200@10.0.0.9>"});
    p.send_bye(str());
    sip_message bye = sent().back();
    EXPECT_EQ(s(bye.request_uri.to_text()), "sip:200@10.0.0.9");
    ASSERT_EQ(bye.route.size(), 2u);
    EXPECT_FALSE(bye.strict_route);
    // Without lr on the first route the rules of strict routing apply. The proxy's URI becomes the
    // request URI and the real target moves to the end of the Route headers, so that it is not
    // lost on the way.
    p.route_sets[str("t")].routes = routes({"<sip:p1@10.0.0.1>", "<sip:200@10.0.0.9>"});
    pending_packets.clear();
    p.send_bye(str());
    bye = sent().back();
    EXPECT_EQ(s(bye.request_uri.to_text()), "sip:p1@10.0.0.1");
    ASSERT_EQ(bye.route.size(), 1u);
    EXPECT_EQ(s(bye.route[0].uri.to_text()), "sip:200@10.0.0.9");
    EXPECT_TRUE(bye.strict_route);
}

TEST_F(call_leg_dialog_test, ack_of_a_failure_uses_the_initial_route_set) {
    call_port& p = port();
    // set_target stores its routes under the empty tag, since no peer tag is known before an
    // answer. The ACK must use that set even though the refusal brings the tag x486, for which
    // there is no set.
    p.set_target(routes({"<sip:proxy@10.0.0.5;lr>", "<sip:200@10.0.0.9>"}), str("sip:10.0.0.5"), str());
    p.invite_cseq = 77;
    p.state_code = 486;
    p.send_failure_ack(str("x486"));
    sip_message ack = sent().back();
    // The ACK of a failure belongs to the INVITE's transaction: it has the INVITE's CSeq and
    // branch, the To tag of the refusal, and the same next hop, here the outbound proxy. With any
    // of these different the peer could not match it and would keep repeating its refusal.
    EXPECT_EQ(ack.cseq, 77u);
    EXPECT_TRUE(ack.invite_branch);
    EXPECT_EQ(ack.to.tag, "x486");
    EXPECT_EQ(s(ack.request_uri.to_text()), "sip:200@10.0.0.9");
    EXPECT_EQ(ack.rare().next_hop, "sip:10.0.0.5");
}

TEST_F(call_leg_dialog_test, route_sets_from_requests_and_responses) {
    call_port& p = port();
    sip_message invite = sip_message::from_text(sip_test::crlf(
        "INVITE sip:100@pbx SIP/2.0\nVia: SIP/2.0/UDP 10.0.0.9\nFrom: <sip:200@x>;tag=f\nTo: <sip:100@pbx>\n"
        "Call-ID: leg@pbx\nCSeq: 1 INVITE\nRecord-Route: <sip:a@1.1.1.1;lr>, <sip:b@2.2.2.2;lr>\n"
        "Contact: <sip:c@3.3.3.3>\nContent-Length: 0\n\n"));
    // From a request the Record-Route entries are taken in their written order with the Contact at
    // the end, and the set is fixed at once.
    p.record_route_set(invite);
    EXPECT_EQ(route_text(p, "f"), "sip:a@1.1.1.1;lr sip:b@2.2.2.2;lr sip:c@3.3.3.3 (fixed)");
    sip_message reinvite = invite;
    reinvite.contact = routes({"<sip:d@4.4.4.4>"});
    // A re-INVITE replaces the last entry, the remote target. The two proxies stay as they are,
    // because the route set of a dialog does not change once it is fixed.
    p.record_route_set(reinvite);
    EXPECT_EQ(route_text(p, "f"), "sip:a@1.1.1.1;lr sip:b@2.2.2.2;lr sip:d@4.4.4.4 (fixed)");

    // Builds the peer's answer to our INVITE. The peer's tag is in To here, so the set is stored
    // under "r". Empty texts leave the Record-Route or Contact header out.
    auto response = [](int status, const char* rr, const char* contact, int cseq, const char* method) {
        std::string text = "SIP/2.0 " + std::to_string(status) +
                           " X\nVia: SIP/2.0/UDP 10.0.0.1\nFrom: <sip:100@pbx>;tag=ours\nTo: <sip:200@x>;tag=r\n"
                           "Call-ID: leg@pbx\nCSeq: " + std::to_string(cseq) + " " + method + "\n";
        if (*rr) text += std::string("Record-Route: ") + rr + "\n";
        if (*contact) text += std::string("Contact: ") + contact + "\n";
        return sip_message::from_text(sip_test::crlf(text + "Content-Length: 0\n\n"));
    };
    // Tells the port which CSeq its first INVITE had; answers with CSeq 5 may build the route set,
    // later ones may not.
    p.first_invite_cseq = 5;
    // From a response the Record-Route entries are reversed, since the proxy nearest to us wrote
    // its entry last of all on the way to the peer. A 180 makes an early set, which is not fixed.
    p.record_route_set(response(180, "<sip:a@1.1.1.1;lr>, <sip:b@2.2.2.2;lr>", "<sip:c@3.3.3.3>", 5, "INVITE"));
    EXPECT_EQ(route_text(p, "r"), "sip:b@2.2.2.2;lr sip:a@1.1.1.1;lr sip:c@3.3.3.3 ");
    // The 200 replaces the early set as a whole, proxies and target, and fixes it.
    p.record_route_set(response(200, "<sip:x@7.7.7.7;lr>, <sip:y@8.8.8.8;lr>", "<sip:e@5.5.5.5>", 5, "INVITE"));
    EXPECT_EQ(route_text(p, "r"), "sip:y@8.8.8.8;lr sip:x@7.7.7.7;lr sip:e@5.5.5.5 (fixed)");
    // A further 200 to the first INVITE changes nothing any more, neither the proxies nor the
    // target.
    p.record_route_set(response(200, "", "<sip:z@9.9.9.9>", 5, "INVITE"));
    EXPECT_EQ(route_text(p, "r"), "sip:y@8.8.8.8;lr sip:x@7.7.7.7;lr sip:e@5.5.5.5 (fixed)");
    // A 2xx to our re-INVITE refreshes the remote target only.
    p.record_route_set(response(200, "", "<sip:n@6.6.6.6>", 9, "INVITE"));
    EXPECT_EQ(route_text(p, "r"), "sip:y@8.8.8.8;lr sip:x@7.7.7.7;lr sip:n@6.6.6.6 (fixed)");
    // A refused re-INVITE leaves the target alone, even though it brings a Contact.
    p.record_route_set(response(486, "", "<sip:q@6.6.6.7>", 10, "INVITE"));
    EXPECT_EQ(route_text(p, "r"), "sip:y@8.8.8.8;lr sip:x@7.7.7.7;lr sip:n@6.6.6.6 (fixed)");
}

TEST_F(call_leg_dialog_test, supported_and_allow_by_trunk) {
    struct row {
        const char* type;
        const char* prack;
        const char* supported;
        const char* allow;
    };
    // A trunk of type "options" leaves out REFER and keeps 100rel and PRACK although its prack is
    // "false". For a "register" trunk the same "false" takes both out. An empty prack, or no trunk
    // at all, gives the full lists. 100rel in Supported and PRACK in Allow go together in every
    // row, as one is of no use without the other.
    const row rows[] = {
        {"options", "false", "100rel, replaces, norefersub", "INVITE, ACK, CANCEL, BYE, PRACK, INFO, UPDATE"},
        {"register", "false", "replaces, norefersub", "INVITE, ACK, CANCEL, BYE, REFER, INFO, UPDATE"},
        {"gateway", "", "100rel, replaces, norefersub", "INVITE, ACK, CANCEL, BYE, REFER, PRACK, INFO, UPDATE"},
        {nullptr, "", "100rel, replaces, norefersub", "INVITE, ACK, CANCEL, BYE, REFER, PRACK, INFO, UPDATE"},
    };
    for (const row& r : rows) {
        call_port& p = port();
        // The last row has no type: the port stays without a trunk and must get the same headers
        // as a gateway with default settings.
        if (r.type) {
            trunk_load_row(str("3"), {{str("type"), str(r.type)}, {str("prack"), str(r.prack)}});
            p.trunk_id = str("3");
        }
        sip_message m;
        add_allow_supported(p, m);
        EXPECT_EQ(m.get_header(str("Supported"), str()), r.supported);
        EXPECT_EQ(m.get_header(str("Allow"), str()), r.allow);
        call_ports_shutdown();
        trunks_clear();
    }
}

TEST_F(call_leg_dialog_test, reliable_provisional_responses_count_rseq) {
    // An answer goes out through a SIP socket: without one it has nowhere to
    // go and is not kept.
    ASSERT_GT(sip_test::open_sip_udp_port(), 0);
    call_port& p = port();
    // With this set a provisional response to the INVITE becomes a reliable one: it requires
    // 100rel and is numbered by an RSeq header.
    p.peer_100rel = true;
    p.last_invite_received = sip_message::from_text(sip_test::crlf(
        "INVITE sip:100@pbx SIP/2.0\nVia: SIP/2.0/UDP 10.0.0.9;branch=z9hG4bKa\nFrom: <sip:200@x>;tag=f\n"
        "To: <sip:100@pbx>;tag=ours\nCall-ID: leg@pbx\nCSeq: 4 INVITE\nContent-Length: 0\n\n"));
    p.send_invite_response(183, str("Session Progress"), nullptr);
    std::vector<sip_message> out = sent();
    ASSERT_EQ(out.size(), 1u);
    uint32_t first = out[0].get_header(str("RSeq"), str()).to_unsigned();
    // The first number is not fixed in advance, so the test checks its range, from 1 to 2^31 - 1,
    // and then that the next response counts on from it by one.
    EXPECT_GE(first, 1u);
    EXPECT_LE(first, 0x7fffffffu);
    EXPECT_EQ(out[0].get_header(str("Require"), str()), "100rel");
    // Empties the list so that the next look finds the 180 alone.
    pending_packets.clear();
    p.send_invite_response(180, str("Ringing"), nullptr);
    out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].get_header(str("RSeq"), str()).to_unsigned(), first + 1);
    p.send_invite_response(200, str("OK"), nullptr);
    // Once the 200 is out, another 200 is recognised as a repeat of the final answer.
    EXPECT_TRUE(p.is_repeated_final(200));
}

TEST_F(call_leg_dialog_test, trunk_rows_convert_and_reload_keeps_bindings) {
    // Texts of the row are converted on loading. A gateway does not register, so its account is
    // dropped; "true" is not a number, so use_history becomes 0; and a column that is not given
    // takes its default, as allow_ssrc_change shows with true.
    trunk& t = trunk_load_row(str("3"), {{str("name"), str("N")}, {str("type"), str("gateway")},
                                         {str("reg_account"), str("acc")}, {str("use_history"), str("true")},
                                         {str("prack"), str("false")}});
    EXPECT_TRUE(t.reg_account.empty());
    EXPECT_EQ(t.use_history, 0);
    EXPECT_FALSE(t.prack);
    EXPECT_TRUE(t.allow_ssrc_change);
    // The binding and its lookup entry are set by hand, in the place of a registration that has
    // been made. Loading the row again must not lose them, or the next registration would start
    // over with its CSeq and incoming calls for that line would not find their trunk.
    t.bindings.resize(1);
    t.bindings[0].call_id = str("reg@pbx");
    t.bindings[0].line = str("0badcafe");
    t.bindings[0].cseq = 9;
    trunk_lookup_insert(t, line_lookup, str("0badcafe"), 0);
    // The same key is loaded with another type. Now the account counts and becomes the user, the
    // number 25 is taken, and the binding still has its CSeq 9.
    trunk& again = trunk_load_row(str("3"), {{str("name"), str("M")}, {str("type"), str("register")},
                                             {str("reg_account"), str("acc")}, {str("use_history"), str("25")}});
    EXPECT_EQ(again.bindings[0].cseq, 9u);
    EXPECT_EQ(again.user, "acc");
    EXPECT_EQ(again.use_history, 25);
    int binding = -1;
    // The lookup leads to the same record and gives the position of the binding in it, 0. The
    // start value of -1 shows that the call filled it in.
    EXPECT_EQ(trunk_lookup_find(line_lookup, str("0badcafe"), binding), &again);
    EXPECT_EQ(binding, 0);
    EXPECT_EQ(trunk_display_name(str("3")), "M (3)");
    EXPECT_EQ(trunk_display_name(str("4")), "4");
    for (int i = 0; i < 3; i++) trunk::count_unanswered_attempt(str("3"));
    // An attempt on the loopback name is not added to the count of trunk 3, which stays at its own
    // three.
    trunk::count_unanswered_attempt(str("lo"));
    EXPECT_EQ(trunk::unanswered_attempts(str("3")), 3);
    // Removing the trunk must also remove its lookup entries; an entry left behind would lead to a
    // record that no longer exists.
    trunk_record_remove(str("3"));
    EXPECT_EQ(trunk_lookup_find(line_lookup, str("0badcafe"), binding), nullptr);
}

// A message with just the parts process_sdp looks at when the SDP is handed over separately: the
// transport and whether it is a request or a response. For a request the SDP is read as an offer,
// for a response as the answer to ours.
sip_message carrier(sip_transport transport, bool response = false) {
    sip_message m;
    m.is_request = !response;
    m.method = str("INVITE");
    m.status = response ? 200 : 0;
    m.transport = transport;
    return m;
}

TEST_F(call_leg_dialog_test, sdp_addresses_ptime_and_bundle) {
    call_port& p = port();
    // The video has an address and a port of its own, but the BUNDLE group ties it to the audio,
    // so its RTP address must become the audio's.
    sdp offer = sdp::from_text(sip_test::crlf(
        "v=0\no=- 1 1 IN IP4 10.0.0.9\ns=-\nc=IN IP4 10.0.0.9\nt=0 0\na=group:BUNDLE 0 1\n"
        "m=audio 49170 RTP/AVP 0 8 101\na=rtpmap:101 telephone-event/8000\na=ptime:25\n"
        "m=video 49180 RTP/AVP 96\nc=IN IP4 10.0.0.10\n"));
    process_sdp(p, p.offer, offer, carrier(sip_transport_udp));
    EXPECT_EQ(p.offer.offer_state, 1);
    EXPECT_EQ(media_state_of(p).audio_rtp.port, 49170);
    EXPECT_EQ(media_state_of(p).audio_rtcp.port, 49171);
    // 25 ms is not a packet time the port can use. It is logged and 20 ms is set, while 30 ms,
    // used in another test, is taken as it stands.
    EXPECT_EQ(media_state_of(p).ptime, 20);
    EXPECT_TRUE(media_state_of(p).bundle);
    EXPECT_EQ(p.offer.other_media.get().video_rtp, media_state_of(p).audio_rtp);
    EXPECT_TRUE(test_log::logged("Port " + std::to_string(p.index) + ": Cannot process ptime 25"));
}

TEST_F(call_leg_dialog_test, sdp_peer_values_out_of_range_stay_unset) {
    call_port& p = port();
    // 70000 does not fit a port number and the address in the next SDP has an octet of 300. Each
    // leaves the RTP address unset, and nothing is cut down to a value that would send media to a
    // stranger.
    process_sdp(p, p.offer, sdp::from_text(sip_test::crlf("v=0\nc=IN IP4 10.0.0.9\nt=0 0\nm=audio 70000 RTP/AVP 0\n")),
                carrier(sip_transport_udp));
    EXPECT_TRUE(media_state_of(p).audio_rtp.is_unset());
    process_sdp(p, p.offer, sdp::from_text(sip_test::crlf("v=0\nc=IN IP4 10.0.0.300\nt=0 0\nm=audio 4000 RTP/AVP 0\n")),
                carrier(sip_transport_udp));
    EXPECT_TRUE(media_state_of(p).audio_rtp.is_unset());
    // 65535 is a valid RTP port, but the RTCP port one above it would be 65536. RTCP stays unset
    // while RTP is used.
    process_sdp(p, p.offer, sdp::from_text(sip_test::crlf("v=0\nc=IN IP4 10.0.0.9\nt=0 0\nm=audio 65535 RTP/AVP 0\n"
                                                 "a=ptime:30\n")),
                carrier(sip_transport_udp));
    EXPECT_EQ(media_state_of(p).audio_rtp.port, 65535);
    EXPECT_TRUE(media_state_of(p).audio_rtcp.is_unset());
    EXPECT_EQ(media_state_of(p).ptime, 30);
}

TEST_F(call_leg_dialog_test, hold_by_zero_address_except_webrtc) {
    // There is no direction line, so the zero address alone says hold, and the stored SDP is given
    // the direction sendonly. A browser writes the zero address as a placeholder until ICE has
    // found the real one, so on a WebRTC leg it means nothing and the default sendrecv stays.
    const char* text = "v=0\nc=IN IP4 0.0.0.0\nt=0 0\nm=audio 4000 RTP/AVP 0\n";
    call_port& p = port();
    process_sdp(p, p.offer, sdp::from_text(sip_test::crlf(text)), carrier(sip_transport_udp));
    EXPECT_EQ(p.offer.remote_sdp.audio_direction(), "sendonly");
    call_port& w = port("w@pbx");
    w.webrtc = true;
    process_sdp(w, w.offer, sdp::from_text(sip_test::crlf(text)), carrier(sip_transport_udp));
    EXPECT_EQ(w.offer.remote_sdp.audio_direction(), "sendrecv");
}

TEST_F(call_leg_dialog_test, sdes_only_over_encrypted_signalling) {
    struct row {
        sip_transport transport;
        bool websocket;
        const char* key;
        const char* suite;
        bool taken;
    };
    // The key is taken only when the signalling that carries it is encrypted. The third row has
    // TLS as its transport but came over a tcp connection, so it is refused; the last one is a
    // websocket over a tls connection and is taken. The fourth row has the right connection but a
    // suite that is not supported.
    const row rows[] = {
        {sip_transport_udp, false, "", "AES_CM_128_HMAC_SHA1_80", false},
        {sip_transport_tcp, false, "", "AES_CM_128_HMAC_SHA1_80", false},
        {sip_transport_tls, true, "tcp:4", "AES_CM_128_HMAC_SHA1_80", false},
        {sip_transport_tls, false, "tls:4", "AES_CM_128_HMAC_SHA1_0", false},
        {sip_transport_tls, false, "tls:4", "AES_CM_128_HMAC_SHA1_80", true},
        {sip_transport_tls, true, "tls:4", "AES_CM_128_HMAC_SHA1_32", true},
    };
    for (const row& r : rows) {
        call_port& p = port();
        // After the key come its lifetime and, behind the second bar, the MKI with its length,
        // 1:4, which is kept as one text.
        std::string text = std::string("v=0\nc=IN IP4 10.0.0.9\nt=0 0\nm=audio 4000 RTP/SAVP 0\na=crypto:1 ") +
                           r.suite + " inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz|2^20|1:4\n";
        sip_message m = carrier(r.transport);
        m.websocket = r.websocket;
        m.connection_key = str(r.key);
        process_sdp(p, p.offer, sdp::from_text(sip_test::crlf(text)), m);
        EXPECT_EQ(!p.offer.security.get().remote_audio_crypto.remote_key.empty(), r.taken) << r.suite << " " << r.key;
        if (r.taken) {
            EXPECT_EQ(p.offer.security.get().remote_audio_crypto.mki, "1:4");
            EXPECT_FALSE(p.offer.security.get().remote_audio_crypto.key_unchanged);
            // The same SDP once more, as a refresh of the session would bring it: the key is
            // marked as unchanged, so that a running SRTP context need not be set up again.
            process_sdp(p, p.offer, sdp::from_text(sip_test::crlf(text)), m);
            EXPECT_TRUE(p.offer.security.get().remote_audio_crypto.key_unchanged);
        }
        call_ports_shutdown();
    }
}

TEST_F(call_leg_dialog_test, answer_picks_the_first_remote_voice_codec) {
    call_port& p = port();
    // With nothing received from the peer, building the local SDP makes an offer, state 3. The
    // response then counts as its answer and leads to state 2.
    build_local_sdp(p, p.offer);
    EXPECT_EQ(p.offer.offer_state, 3);
    // Format 101 is telephone events and no voice, so the choice falls on the next one, 8, which
    // is PCMA. Our own order would have put PCMU first.
    process_sdp(p, p.offer, sdp::from_text(sip_test::crlf("v=0\nc=IN IP4 10.0.0.9\nt=0 0\nm=audio 4000 RTP/AVP 101 8 0\n"
                                                 "a=rtpmap:101 telephone-event/8000\n")),
                carrier(sip_transport_udp, true));
    EXPECT_EQ(p.offer.offer_state, 2);
    EXPECT_EQ(p.offer.codecs.send_codec, int(codec_pcma));
}

TEST_F(call_leg_dialog_test, real_offers_give_addresses_and_a_send_codec) {
    // Port 0 in a row means that the port is not compared. The 9 of the browser's offer is the
    // placeholder port that WebRTC uses before ICE has run.
    struct row {
        const char* file;
        bool webrtc;
        int port;
    };
    const row rows[] = {{"sipp_offer.sdp", false, 6000},
                        {"baresip_offer.sdp", false, 0},
                        {"linphone_offer.sdp", false, 0},
                        {"webrtc_offer.sdp", true, 9}};
    for (const row& r : rows) {
        call_port& p = port();
        p.webrtc = r.webrtc;
        str text = sip_test::read_fixture(std::string("../sdp/") + r.file);
        ASSERT_FALSE(text.empty()) << r.file;
        process_sdp(p, p.offer, sdp::from_text(text), carrier(sip_transport_udp));
        EXPECT_EQ(p.offer.offer_state, 1) << r.file;
        EXPECT_FALSE(media_state_of(p).audio_rtp.is_unset()) << r.file;
        if (r.port) {
            EXPECT_EQ(media_state_of(p).audio_rtp.port, r.port) << r.file;
        }
        if (r.webrtc) {
            // RTCP of the browser's offer shares the RTP address, since both go over one port.
            EXPECT_EQ(media_state_of(p).audio_rtcp, media_state_of(p).audio_rtp);
            EXPECT_FALSE(p.offer.security.get().remote_ice_ufrag.empty());
            EXPECT_FALSE(media_state_of(p).bundle);   // one media identifier only
            EXPECT_EQ(p.offer.remote_sdp.audio_direction(), "sendrecv");
        }
        build_local_sdp(p, p.offer);
        // An SDP built after a received offer is its answer, hence 4 and not 3. A send codec of -1
        // would mean that no codec was common to both sides.
        EXPECT_EQ(p.offer.offer_state, 4) << r.file;
        EXPECT_NE(p.offer.codecs.send_codec, -1) << r.file;
        EXPECT_FALSE(p.offer.codecs.send_map.empty()) << r.file;
        call_ports_shutdown();
    }
}

TEST_F(call_leg_dialog_test, exchange_offer_hold_resume_and_forward) {
    call_port& a = port("a@pbx");
    call_port& b = port("b@pbx");
    a.state_code = b.state_code = 200;
    // Both legs are connected, tied to each other and in state 4, with no exchange under way. A
    // leg that still waits for an answer could not take an offer passed on to it.
    a.offer.peer_port = b.index;
    b.offer.peer_port = a.index;
    b.offer.offer_state = 4;
    a.offer.offer_state = 4;
    auto reinvite = [&](const char* direction, const char* formats) {
        std::string body = std::string("v=0\r\no=- 1 2 IN IP4 10.0.0.9\r\ns=-\r\nc=IN IP4 10.0.0.9\r\nt=0 0\r\n") +
                           "m=audio 4000 RTP/AVP " + formats + "\r\na=" + direction + "\r\n";
        std::string text = "INVITE sip:100@pbx SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.9;branch=z9hG4bKr\r\n"
                           "From: <sip:200@x>;tag=f\r\nTo: <sip:100@pbx>;tag=ours\r\nCall-ID: a@pbx\r\n"
                           "CSeq: 7 INVITE\r\nContent-Type: application/sdp\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n" + body;
        sip_message m = sip_message::from_text(str(text.data(), int(text.size())), sip_transport_udp);
        // exchange_offer answers the INVITE the port received last, so the message has to be
        // stored before the call.
        a.last_invite_received = m;
        process_sdp(a, a.offer, m.body_parts.at(0).sdps.at(0), m);
        return m;
    };
    std::string prefix = "Port " + std::to_string(a.index) + ": ";
    // The codec is the same and only the direction changes, so the system answers itself: the
    // peer's sendonly gets recvonly, and leg b is not asked.
    EXPECT_TRUE(exchange_offer(a, reinvite("sendonly", "0")));
    EXPECT_TRUE(test_log::logged(prefix + "Hold call"));
    EXPECT_TRUE(media_state_of(a).trunk_hold);
    EXPECT_EQ(a.offer.local_sdp.audio_direction(), "recvonly");
    EXPECT_TRUE(exchange_offer(a, reinvite("sendrecv", "0")));
    EXPECT_TRUE(test_log::logged(prefix + "Resume call"));
    EXPECT_FALSE(media_state_of(a).trunk_hold);
    // A different codec cannot be settled on this leg alone. The offer is passed on, and leg b
    // goes to state 3, its own offer sent and not yet answered.
    EXPECT_TRUE(exchange_offer(a, reinvite("sendrecv", "8")));
    EXPECT_TRUE(test_log::logged(prefix + "Forward offer"));
    EXPECT_EQ(b.offer.offer_state, 3);
}

TEST_F(call_leg_dialog_test, trunk_t38_reinvite_refused_when_t38_is_off) {
    call_port& a = port("a@pbx");
    call_port& b = port("b@pbx");
    // The T.38 switch is a column of the trunks table, so a real row is made and its number serves
    // as the key of the trunk record loaded from it.
    int row = trunks::rows.new_row(false);
    trunks::rows.set(row, trunks::t38_enabled, str("false"), false, false);
    trunk_load_row(str(row), {{str("reinvite"), str("")}});
    a.trunk_id = str(row);
    a.state_code = b.state_code = 200;
    a.connect_time = usec_time::now();
    a.offer.peer_port = b.index;
    b.offer.offer_state = 4;
    a.offer.offer_state = 4;
    // The trunk's audio in force.
    a.offer.remote_sdp = sdp::from_text(str("v=0\r\no=- 1 1 IN IP4 10.0.0.9\r\ns=-\r\nc=IN IP4 10.0.0.9\r\nt=0 0\r\n"
                                      "m=audio 4000 RTP/AVP 0\r\n"));
    std::string body = "v=0\r\nc=IN IP4 10.0.0.9\r\nt=0 0\r\nm=image 4000 udptl t38\r\n";
    std::string text = "INVITE sip:100@pbx SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.9;branch=z9hG4bKt\r\n"
                       "From: <sip:200@x>;tag=f\r\nTo: <sip:100@pbx>;tag=ours\r\nCall-ID: a@pbx\r\nCSeq: 8 INVITE\r\n"
                       "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    sip_message m = sip_message::from_text(str(text.data(), int(text.size())), sip_transport_udp);
    a.offer.linked_ports.insert(b.index);   // the fax engine does not take it
    process_sdp(a, a.offer, m.body_parts.at(0).sdps.at(0), m);
    // False means that the offer was not taken and that the caller has to refuse it. The SDP with
    // the image medium has by then been read into the leg, so the session before has to be put
    // back.
    EXPECT_FALSE(exchange_offer(a, m));
    // The refusal changes nothing: the trunk's audio session stays in force.
    EXPECT_TRUE(peer_offer_refused(a, a.offer));
    EXPECT_EQ(a.offer.offer_state, 4);
    ASSERT_TRUE(a.offer.remote_sdp.has_media("audio"));
    EXPECT_FALSE(a.offer.remote_sdp.has_media("image"));
    EXPECT_FALSE(peer_offer_refused(a, a.offer));
    // The table is shared with other tests and the fixture does not empty it.
    trunks::rows.delete_row(row);
}

TEST_F(call_leg_dialog_test, cancel_and_extra_header_templates) {
    call_port& caller = port("in@pbx");
    caller.last_invite_received = sip_message::from_text(sip_test::crlf(
        "INVITE sip:100@pbx SIP/2.0\nVia: SIP/2.0/UDP 10.0.0.9;branch=z9hG4bKi\nFrom: <sip:200@x>;tag=f\n"
        "To: <sip:100@pbx>\nCall-ID: in@pbx\nCSeq: 1 INVITE\nX-Account: 4711\nContent-Length: 0\n\n"));
    call_port& p = port();
    // The {invite ...} templates read headers from the INVITE of the linked leg; without this link
    // there would be no message to copy from.
    p.offer.linked_ports.insert(caller.index);
    p.set_target(routes({"<sip:200@10.0.0.9>"}), str(), str());
    // The first line copies X-Account, whose name is matched without regard to case; the second
    // names a header the caller did not send, so nothing is written for it. A Contact line
    // replaces the leg's own contact, and a plain line is sent as it stands.
    p.sent_headers.edit().extra_headers =
        str("{invite x-account}\n{invite X-Missing}\nContact: <sip:pilot@10.0.0.1>\nX-Plain: yes\nno colon");
    p.send_invite();
    // The test network sends nowhere and the INVITE fails at once; the
    // CANCEL is built as while the INVITE still waits for its answer.
    p.invite_pending = true;
    p.send_cancel();
    sip_message invite, cancel;
    // INVITE and CANCEL have the same CSeq, so their order in the list says nothing; they are told
    // apart by the method.
    for (const sip_message& m : sent()) (m.method == sip_method_invite ? invite : cancel) = m;
    EXPECT_EQ(invite.get_header(str("x-account"), str()), "4711");
    EXPECT_EQ(invite.get_header(str("X-Missing"), str()), "");
    EXPECT_EQ(invite.get_header(str("X-Plain"), str()), "yes");
    ASSERT_EQ(invite.contact.size(), 1u);
    EXPECT_EQ(s(invite.contact[0].uri.to_text()), "sip:pilot@10.0.0.1");
    EXPECT_EQ(cancel.method, "CANCEL");
    // A CANCEL is matched to its INVITE by CSeq and branch, so both must be the INVITE's. It has
    // no To tag, because the INVITE had none, and neither the Contact nor the extra headers are
    // repeated in it.
    EXPECT_EQ(cancel.cseq, invite.cseq);
    EXPECT_TRUE(cancel.invite_branch);
    EXPECT_TRUE(cancel.contact.empty());
    EXPECT_TRUE(cancel.to.tag.empty());
    EXPECT_EQ(cancel.get_header(str("x-account"), str()), "");
}

TEST_F(call_leg_dialog_test, caller_id_update_rules_follow_the_setting) {
    // Rules are separated by semicolons, each a method, a colon and a part of the user agent's
    // name. Spaces around the parts and the case of letters do not matter: "SNOM" matches snom720,
    // and the star takes the rest. An empty user agent matches no rule, not even the star, and
    // gets the default "update".
    ctrl_write_setting(setting_no_cid_update, str("none: SNOM ; info:*"));
    EXPECT_EQ(cid_update_method(str("snom720/10.1")), "none");
    EXPECT_EQ(cid_update_method(str("Yealink T46")), "info");
    EXPECT_EQ(cid_update_method(str()), "update");
    // Now no rule names the snom, so it falls back to the default as well.
    ctrl_write_setting(setting_no_cid_update, str("update:yealink"));
    EXPECT_EQ(cid_update_method(str("snom720")), "update");

    call_port& p = port();
    p.state_code = 200;
    // UPDATE may be sent because the peer has said that it supports it and the rule above picks it
    // for this phone.
    p.offer.peer_update = true;
    p.remote_user_agent = str("Yealink T46");
    p.remote_party.tag = str("r");
    p.route_sets[str("r")].routes = routes({"<sip:200@10.0.0.9>"});
    send_cid(p, str("\"Front desk\" <sip:300@pbx>"), true);
    // The identity is the same as the one just sent, so the second call sends nothing and one
    // message is expected.
    send_cid(p, str("\"Front desk\" <sip:300@pbx>"), true);
    std::vector<sip_message> out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].method, "UPDATE");
    EXPECT_EQ(out[0].get_header(str("P-Asserted-Identity"), str()), "\"Front desk\" <sip:300@pbx>");
}

TEST_F(call_leg_dialog_test, media_update_is_update_or_reinvite) {
    ctrl_write_setting(setting_support_update, str("true"));
    // The method depends on what the peer supports: UPDATE if it takes one, else a re-INVITE. Both
    // must carry the SDP, since without it the peer would learn nothing of the change.
    for (bool update : {true, false}) {
        call_port& p = port();
        p.state_code = 200;
        p.offer.peer_update = update;
        p.remote_party.tag = str("r");
        p.route_sets[str("r")].routes = routes({"<sip:200@10.0.0.9>"});
        build_local_sdp(p, p.offer);
        p.send_media_update();
        std::vector<sip_message> out = sent();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].method, update ? "UPDATE" : "INVITE");
        EXPECT_FALSE(out[0].body_parts.empty());
        pending_packets.clear();
        call_ports_shutdown();
    }
    // A leg that ended with 486 has no session to update, so nothing may go out.
    call_port& ended = port();
    ended.state_code = 486;
    ended.send_media_update();
    EXPECT_TRUE(sent().empty());
}

// The commands of one type posted so far.
std::vector<media_fields> posted(media_command type) {
    // posted_commands hands over what has gathered and empties it, so commands of other types are
    // lost with this call. A test that needs two types from one step has to read the list once and
    // sort it itself. For the same reason a call with its result thrown away serves to clear the
    // list.
    std::vector<media_fields> out;
    for (auto& [tag, fields] : media_test::posted_commands())
        if (tag == int(type)) out.push_back(fields);
    return out;
}

TEST_F(call_leg_dialog_test, target_of_a_registration_takes_its_flow_or_tunnel) {
    struct row {
        const char* name;
        bool nat;
        sip_transport transport;
        const char* connection;
        const char* contact;
        const char* proxy;        // outbound_proxy afterwards
        const char* connection_after;
        bool proxy_all;
        bool webrtc;
    };
    // Behind NAT over UDP the proxy becomes the address the registration came from, not the
    // private one in its contact, and further requests go by it too. Over TCP the open connection
    // is reused and the given proxy stays. A ttc connection is kept even without NAT, while a
    // plain TCP one is not. The wrtc mark in the contact makes the leg a WebRTC one.
    const row rows[] = {
        {"nat over udp", true, sip_transport_udp, "udp:1", "<sip:100@10.0.0.7:5062>", "sip:192.0.2.7:5062;transport=udp",
         "udp:1", true, false},
        {"nat over tcp", true, sip_transport_tcp, "tcp:4", "<sip:100@10.0.0.7>", "sip:proxy.example", "tcp:4", false,
         false},
        {"tunnel", false, sip_transport_tcp, "ttc:9:x", "<sip:100@10.0.0.7>", "sip:proxy.example", "ttc:9:x", false,
         false},
        {"plain tcp", false, sip_transport_tcp, "tcp:4", "<sip:100@10.0.0.7>", "sip:proxy.example", "", false, false},
        {"browser", false, sip_transport_tls, "tls:5", "<sip:x@df7jal23ls0d.invalid;transport=ws;wrtc>",
         "sip:proxy.example", "", false, true},
    };
    for (const row& r : rows) {
        registrations_clear();
        sip_registration& reg = registration_get(str("reg@phone"));
        reg.call_id = str("reg@phone");
        reg.nat = r.nat;
        reg.transport = r.transport;
        reg.connection_key = str(r.connection);
        // The source differs from every contact in the table, so the proxy expected in the first
        // row can have come from nowhere else.
        reg.source = ip_port(ip_adr_from_text(str("192.0.2.7")), 5062);
        reg.user_agent = str("Phone/1.0");
        reg.route_set = routes({r.contact});
        call_port& p = port();
        p.set_target(routes({"<sip:100@10.0.0.7>"}), str("sip:proxy.example"), str("reg@phone"));
        EXPECT_EQ(p.registration, "reg@phone") << r.name;
        EXPECT_EQ(p.remote_user_agent, "Phone/1.0") << r.name;
        EXPECT_EQ(p.outbound_proxy, r.proxy) << r.name;
        EXPECT_EQ(p.connection_key, r.connection_after) << r.name;
        EXPECT_EQ(p.use_outbound_proxy, r.proxy_all) << r.name;
        EXPECT_EQ(p.webrtc, r.webrtc) << r.name;
        call_ports_shutdown();
    }
    EXPECT_TRUE(test_log::logged("Using outbound proxy sip:192.0.2.7:5062;transport=udp because of flow-label"));
    // A registration that is gone leaves the leg as the caller set it up.
    registrations_clear();
    call_port& p = port();
    p.set_target(routes({"<sip:100@10.0.0.7>"}), str("sip:proxy.example"), str("reg@phone"));
    EXPECT_TRUE(p.registration.empty());
    EXPECT_EQ(p.outbound_proxy, "sip:proxy.example");
    // The route set is stored under the empty tag, as no answer has come yet, and is not fixed.
    EXPECT_EQ(route_text(p, ""), "sip:100@10.0.0.7 ");
    registrations_clear();
}

TEST_F(call_leg_dialog_test, trunk_binding_posts_the_media_parameters) {
    // Commands to the media side travel through the thread pipes; they must exist before a port
    // posts its settings.
    ASSERT_TRUE(create_thread_pipes());
    ctrl_write_setting(setting_symmetrical_rtp, str("true"));
    ctrl_write_setting(setting_bursts, str("5/20"));
    ctrl_write_setting(setting_port_begin, str("40000"));
    ctrl_write_setting(setting_port_end, str("41000"));
    // Trunk 7 goes against the general settings: rfcrtp "true" turns symmetric RTP off although
    // the setting is on, and allow_ssrc_change "false" reaches the media port as
    // pass_through_allowed. Trunk 8 leaves these columns out and so keeps the general values.
    trunk_load_row(str("7"), {{str("name"), str("A")}, {str("analog"), str("true")}, {str("dtmf"), str("true")},
                              {str("allow_ssrc_change"), str("false")}, {str("rfcrtp"), str("true")},
                              {str("rtp_end"), str("30000")}});
    trunk_load_row(str("8"), {{str("name"), str("B")}, {str("rtp_begin"), str("20000")}});
    struct row {
        const char* trunk;
        const char* analog;
        const char* dtmf;
        const char* ssrc_change;
        const char* symmetric;
        int begin, end;
    };
    // The two ends of the port range are taken separately: trunk 7 names only the end and keeps
    // the general begin of 40000, trunk 8 names only the begin and keeps the end of 41000. The
    // first row is a leg without a trunk, which still gets its settings posted.
    const row rows[] = {
        {"", "false", "false", "true", "true", 40000, 41000},
        {"7", "true", "true", "false", "false", 40000, 30000},
        {"8", "false", "false", "true", "true", 20000, 41000},
    };
    for (const row& r : rows) {
        call_port& p = port();
        (void)posted(media_command::port_settings);
        p.set_trunk(str(r.trunk));
        std::vector<media_fields> out = posted(media_command::port_settings);
        ASSERT_EQ(out.size(), 1u) << r.trunk;
        const media_fields& f = out[0];
        EXPECT_EQ(f.number(media_field::port_index, -1), p.index);
        EXPECT_EQ(f.text(media_field::detect_tones), r.analog) << r.trunk;
        EXPECT_EQ(f.text(media_field::inband_dtmf_as_events), r.dtmf) << r.trunk;
        EXPECT_EQ(f.text(media_field::pass_through_allowed), r.ssrc_change) << r.trunk;
        EXPECT_EQ(f.text(media_field::symmetric_rtp), r.symmetric) << r.trunk;
        EXPECT_EQ(f.text(media_field::bursts), "5/20") << r.trunk;
        EXPECT_EQ(p.offer.port_begin, r.begin) << r.trunk;
        EXPECT_EQ(p.offer.port_end, r.end) << r.trunk;
        call_ports.clear();
        call_port_index.clear();
    }
    // The loopback pseudo-trunk and a trunk that does not exist post nothing.
    for (const char* key : {"lo", "99"}) {
        call_port& p = port();
        (void)posted(media_command::port_settings);
        p.set_trunk(str(key));
        EXPECT_TRUE(posted(media_command::port_settings).empty()) << key;
        EXPECT_EQ(p.trunk_id, key);
        call_ports_shutdown();
    }
    // Without a trunk the general setting decides alone, so switching it off must show in the
    // command.
    ctrl_write_setting(setting_symmetrical_rtp, str("false"));
    call_port& p = port();
    (void)posted(media_command::port_settings);
    p.set_trunk(str());
    std::vector<media_fields> out = posted(media_command::port_settings);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].text(media_field::symmetric_rtp), "false");
}

TEST_F(call_leg_dialog_test, received_sdp_reaches_the_media_port) {
    ASSERT_TRUE(create_thread_pipes());
    call_port& p = port();
    // A bridged leg: its T.38 media is the other leg's, not the fax engine's.
    p.offer.linked_ports.insert(port("other@pbx").index);
    (void)media_test::posted_commands();
    process_sdp(p, p.offer, sdp::from_text(sip_test::crlf(
                       "v=0\nc=IN IP4 10.0.0.9\nt=0 0\nm=audio 4000 RTP/AVP 0\na=sendonly\n"
                       "m=video 5000 RTP/AVP 96\nc=IN IP4 10.0.0.10\na=rtcp-mux\nm=image 6000 udptl t38\n")),
                carrier(sip_transport_udp));
    // One command for each medium, in the order of the SDP. Audio has no rtcp-mux, so its RTCP
    // port is one above, 4001. Video has it and uses 5000 for both, at the address of its own c=
    // line. The image medium gives its port 6000 twice. The direction goes along with the audio
    // only.
    std::vector<media_fields> out = posted(media_command::remote_addresses);
    ASSERT_EQ(out.size(), 3u);
    str nine = ip_adr_from_text(str("10.0.0.9")), ten = ip_adr_from_text(str("10.0.0.10"));
    EXPECT_EQ(out[0].number(media_field::port_index, -1), p.index);
    EXPECT_EQ(out[0].text(media_field::media_kind), "audio");
    EXPECT_EQ(out[0].text(media_field::remote_rtp_address), nine);
    EXPECT_EQ(out[0].number(media_field::remote_rtp_port, 0), 4000);
    EXPECT_EQ(out[0].text(media_field::remote_rtcp_address), nine);
    EXPECT_EQ(out[0].number(media_field::remote_rtcp_port, 0), 4001);
    EXPECT_EQ(out[0].text(media_field::direction), "sendonly");
    EXPECT_EQ(out[1].text(media_field::media_kind), "video");
    EXPECT_EQ(out[1].text(media_field::remote_rtp_address), ten);
    EXPECT_EQ(out[1].number(media_field::remote_rtcp_port, 0), 5000);
    EXPECT_FALSE(out[1].has(media_field::direction));
    EXPECT_EQ(out[2].text(media_field::media_kind), "image");
    EXPECT_EQ(out[2].number(media_field::remote_rtp_port, 0), 6000);
    EXPECT_EQ(out[2].number(media_field::remote_rtcp_port, 0), 6000);
    // The last RTP port has no RTCP port: only RTP goes; an unusable port sends nothing.
    process_sdp(p, p.offer, sdp::from_text(sip_test::crlf("v=0\nc=IN IP4 10.0.0.9\nt=0 0\nm=audio 65535 RTP/AVP 0\n")),
                carrier(sip_transport_udp));
    out = posted(media_command::remote_addresses);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].number(media_field::remote_rtp_port, 0), 65535);
    // The field is left out, not sent as 0, so the receiver can tell that there is no RTCP
    // address. Port 0 in the next SDP refuses the medium, and then no command is posted at all.
    EXPECT_FALSE(out[0].has(media_field::remote_rtcp_port));
    process_sdp(p, p.offer, sdp::from_text(sip_test::crlf("v=0\nc=IN IP4 10.0.0.9\nt=0 0\nm=audio 0 RTP/AVP 0\n")),
                carrier(sip_transport_udp));
    EXPECT_TRUE(posted(media_command::remote_addresses).empty());
}

TEST_F(call_leg_dialog_test, sdes_keys_reach_the_media_port_once_and_are_cleared) {
    ASSERT_TRUE(create_thread_pipes());
    sip_message tls = carrier(sip_transport_tls);
    tls.connection_key = str("tls:4");
    const char* key = "WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz";
    // Audio and video have different suites and only the audio has an MKI, so a mix-up of the two
    // media would show in the checks below.
    std::string secured = std::string("v=0\nc=IN IP4 10.0.0.9\nt=0 0\nm=audio 4000 RTP/SAVP 0\n"
                                      "a=crypto:1 AES_CM_128_HMAC_SHA1_32 inline:") + key + "|2^20|1:4\n"
                          "m=video 5000 RTP/SAVP 96\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + key + "\n";
    call_port& p = port();
    (void)media_test::posted_commands();
    // Without an own key nothing goes: the media port would refuse half a pair.
    process_sdp(p, p.offer, sdp::from_text(sip_test::crlf(secured)), tls);
    EXPECT_TRUE(posted(media_command::audio_srtp_keys).empty());
    // 30 bytes are what AES_CM_128 needs for SRTP: 16 of key and 14 of salt. The peer's key, 40
    // characters in base64, decodes to the same length.
    p.offer.security.edit().remote_audio_crypto.local_key = str("abcdefghijklmnopqrstuvwxyz0123");
    p.offer.security.edit().remote_video_crypto.local_key = str("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123");
    process_sdp(p, p.offer, sdp::from_text(sip_test::crlf(secured)), tls);
    std::vector<media_fields> audio, video;
    // Both kinds are picked from a single read, because a second read would find the list already
    // empty.
    for (auto& [tag, f] : media_test::posted_commands()) {
        if (tag == int(media_command::audio_srtp_keys)) audio.push_back(f);
        if (tag == int(media_command::video_srtp_keys)) video.push_back(f);
    }
    ASSERT_EQ(audio.size(), 1u);
    ASSERT_EQ(video.size(), 1u);
    EXPECT_EQ(audio[0].number(media_field::port_index, -1), p.index);
    EXPECT_EQ(audio[0].text(media_field::receive_key), p.offer.security.get().remote_audio_crypto.remote_key);
    EXPECT_EQ(audio[0].text(media_field::receive_key).length(), 30);
    EXPECT_EQ(audio[0].text(media_field::send_key), p.offer.security.get().remote_audio_crypto.local_key);
    // The suite is sent as two bytes, 0 and 2 for HMAC_SHA1_32 and 0 and 1 for HMAC_SHA1_80. The
    // first is a NUL, so the length has to be given for the text not to end there.
    EXPECT_EQ(audio[0].text(media_field::crypto_suite), str("\0\2", 2));
    EXPECT_EQ(audio[0].text(media_field::mki), "1:4");
    EXPECT_EQ(video[0].text(media_field::crypto_suite), str("\0\1", 2));
    EXPECT_TRUE(test_log::logged("Port " + std::to_string(p.index) + ": Set SRTP AES_CM_128_HMAC_SHA1_32 for audio"));
    // The same keys again are not sent again.
    process_sdp(p, p.offer, sdp::from_text(sip_test::crlf(secured)), tls);
    for (auto& [tag, f] : media_test::posted_commands())
        EXPECT_TRUE(tag != int(media_command::audio_srtp_keys) && tag != int(media_command::video_srtp_keys));
    // A plain offer after SRTP clears the keys of both media, once.
    const char* plain = "v=0\nc=IN IP4 10.0.0.9\nt=0 0\nm=audio 4000 RTP/AVP 0\nm=video 5000 RTP/AVP 96\n";
    // An offer without crypto lines means that the media are plain from now on. Keys left in the
    // media port would make it try to decrypt plain packets.
    process_sdp(p, p.offer, sdp::from_text(sip_test::crlf(plain)), tls);
    std::vector<std::pair<int, media_fields>> all = media_test::posted_commands();
    int cleared = 0;
    for (auto& [tag, f] : all) {
        if (tag != int(media_command::audio_srtp_keys) && tag != int(media_command::video_srtp_keys)) continue;
        cleared++;
        // Clearing is a key command with an empty key and no suite field, one for audio and one
        // for video, hence the count of two.
        EXPECT_TRUE(f.text(media_field::receive_key).empty());
        EXPECT_FALSE(f.has(media_field::crypto_suite));
    }
    EXPECT_EQ(cleared, 2);
    EXPECT_TRUE(test_log::logged("Port " + std::to_string(p.index) + ": Clear SRTP for video"));
    // Nothing is set any more, so a second plain offer posts no further clearing.
    process_sdp(p, p.offer, sdp::from_text(sip_test::crlf(plain)), tls);
    EXPECT_TRUE(posted(media_command::audio_srtp_keys).empty());
}

}  // namespace

namespace {

// The Call-ID is the one port() uses by default, so the message belongs to that leg. The branch
// contains the CSeq, which makes every call of this function a new transaction and not a repeat of
// the one before.
sip_message reinvite_with(const std::string& body, int cseq) {
    std::string text = "INVITE sip:100@pbx SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.9;branch=z9hG4bKf" + std::to_string(cseq) +
                       "\r\nFrom: <sip:200@x>;tag=f\r\nTo: <sip:100@pbx>;tag=ours\r\nCall-ID: leg@pbx\r\nCSeq: " +
                       std::to_string(cseq) + " INVITE\r\nContent-Type: application/sdp\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\n\r\n" + body;
    return sip_message::from_text(str(text.data(), int(text.size())), sip_transport_udp);
}

// The session and the image medium name different addresses, so a test can tell which of the two
// was used; the one of the medium must win.
const std::string t38_offer =
    "v=0\r\no=- 7 7 IN IP4 192.0.2.1\r\ns=-\r\nc=IN IP4 192.0.2.1\r\nt=0 0\r\nm=image 4000 udptl t38\r\n"
    "c=IN IP4 192.0.2.7\r\na=T38FaxVersion:0\r\na=T38MaxBitRate:14400\r\n";

}  // namespace

// A peer's T.38 offer on a leg that bridges nothing starts a reception: the
// next file name, the offer answered 200 "Ok" with its own image media, the
// peer's media-level address to the media port and the key G to the call.
TEST_F(call_leg_dialog_test, t38_offer_starts_a_fax_and_is_answered_by_the_fax_engine) {
    ASSERT_TRUE(create_thread_pipes());
    // The answer is sent over UDP and kept for sent() only if there is a socket to send it from.
    ASSERT_GT(sip_test::open_sip_udp_port(), 0);
    // The counter belongs to the process and may have moved in an earlier test; fax-1.pdf is
    // expected only after a reset.
    fax_file_counter_reset();
    call_port& p = port();
    p.local_party.display_name = str("Sales");
    p.state_code = 200;
    // State 4 with an audio SDP is a call in progress, so the T.38 offer comes as a change of a
    // running session. The copy taken next shows later that the audio SDP was not overwritten.
    p.offer.offer_state = 4;
    p.offer.remote_sdp = sdp::from_text(sip_test::crlf("v=0\nc=IN IP4 10.0.0.9\nt=0 0\nm=audio 4000 RTP/AVP 0\n"));
    sdp audio = p.offer.remote_sdp;
    (void)media_test::posted_commands();
    media_test::asked().clear();
    sip_message m = reinvite_with(t38_offer, 9);
    p.last_invite_received = m;
    // Reading the SDP starts the fax and sends the answer. exchange_offer then has nothing left to
    // do and returns true, which its caller takes as settled.
    take_sdp(p, m.body_parts.at(0).sdps.at(0), m);
    EXPECT_TRUE(exchange_offer(p, m));
    EXPECT_TRUE(test_log::logged("Port " + std::to_string(p.index) + ": T38 offer triggers FAX"));
    EXPECT_TRUE(p.offer.other_media.get().fax_started);
    EXPECT_TRUE(p.offer.remote_sdp == audio);   // the T.38 SDP is the fax engine's
    std::vector<std::pair<int, media_fields>> commands = media_test::posted_commands();
    std::vector<int> order;
    for (auto& [tag, f] : commands) {
        if (tag == int(media_command::start_t38_fax)) {
            EXPECT_EQ(s(f.text(media_field::fax_file_name)), "fax-1.pdf");
            EXPECT_EQ(s(f.text(media_field::remote_party)), "Sales");
        }
        if (tag == int(media_command::t38_remote_address)) {
            EXPECT_EQ(f.text(media_field::destination_address), ip_adr_from_text(str("192.0.2.7")));
            EXPECT_EQ(f.number(media_field::destination_port, 0), 4000);
        }
        if (tag == int(media_command::start_t38_fax) || tag == int(media_command::t38_remote_address))
            order.push_back(tag);
        EXPECT_NE(tag, int(media_command::remote_addresses));
    }
    // The start has to come first: the address command is meant for a T.38 session that must exist
    // by then.
    EXPECT_EQ(order, (std::vector<int>{int(media_command::start_t38_fax), int(media_command::t38_remote_address)}));
    std::vector<sip_message> out = sent();
    ASSERT_EQ(out.size(), 1u);   // one answer: exchange_offer adds none
    EXPECT_EQ(out[0].status, 200);
    EXPECT_EQ(s(out[0].reason), "Ok");
    // A sent answer keeps its SDP as the text that went out.
    ASSERT_EQ(out[0].body_parts.at(0).contents.size(), 1u);
    const sdp answer = sdp::from_text(out[0].body_parts[0].contents[0]);
    ASSERT_EQ(answer.media.size(), 1u);
    EXPECT_EQ(s(answer.media[0].type), "image");
    EXPECT_EQ(s(answer.media[0].port), "{x-pre-tport}");
    // The offer's lines but its connection line, which names the peer.
    std::vector<str> expected = m.body_parts.at(0).sdps.at(0).media[0].attributes;
    std::erase_if(expected, [](const str& line) { return line.starts_with(str("c=")); });
    EXPECT_EQ(answer.media[0].attributes, expected);
    EXPECT_EQ(media_test::asked(), (std::vector<std::string>{"dtmf " + std::to_string(p.index) + " G"}));

    // The same offer again: no second start, no new address, no key.
    media_test::asked().clear();
    // A new CSeq, so this is a real second re-INVITE and not a retransmission. It is logged as a
    // re-INVITE, since the fax is running and the address has not changed.
    sip_message again = reinvite_with(t38_offer, 10);
    p.last_invite_received = again;
    take_sdp(p, again.body_parts.at(0).sdps.at(0), again);
    EXPECT_TRUE(test_log::logged("Port " + std::to_string(p.index) + ": Received FAX Re-INVITE"));
    for (auto& [tag, f] : media_test::posted_commands()) {
        EXPECT_NE(tag, int(media_command::start_t38_fax));
        EXPECT_NE(tag, int(media_command::t38_remote_address));
    }
    EXPECT_TRUE(media_test::asked().empty());

    // The next call's fax takes the next file name.
    call_port& q = port("next@pbx");
    q.state_code = 200;
    process_sdp(q, q.offer, sdp::from_text(str(t38_offer.data(), int(t38_offer.size()))), carrier(sip_transport_udp));
    bool second = false;
    for (auto& [tag, f] : media_test::posted_commands())
        if (tag == int(media_command::start_t38_fax)) second = s(f.text(media_field::fax_file_name)) == "fax-2.pdf";
    EXPECT_TRUE(second);
}

// The peer's answer to our T.38 offer: its address once; the same again is only logged.
TEST_F(call_leg_dialog_test, t38_answer_gives_the_peer_address_once) {
    ASSERT_TRUE(create_thread_pipes());
    call_port& p = port();
    p.state_code = 200;
    // State 3 says that an offer of ours is out, so the image SDP is taken as its answer and does
    // not start a reception as an offer would.
    p.offer.offer_state = 3;
    (void)media_test::posted_commands();
    sdp answer = sdp::from_text(str(t38_offer.data(), int(t38_offer.size())));
    process_sdp(p, p.offer, answer, carrier(sip_transport_udp, true));
    EXPECT_TRUE(test_log::logged("Port " + std::to_string(p.index) + ": Received FAX answer"));
    std::vector<media_fields> out = posted(media_command::t38_remote_address);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].number(media_field::destination_port, 0), 4000);
    EXPECT_FALSE(p.offer.other_media.get().fax_started);
    // The first answer moved the state on; it is set back so that the same SDP is once more read
    // as an answer. The address is equal to the one already sent, so no command follows.
    p.offer.offer_state = 3;
    process_sdp(p, p.offer, answer, carrier(sip_transport_udp, true));
    EXPECT_TRUE(posted(media_command::t38_remote_address).empty());
    EXPECT_TRUE(test_log::logged("Port " + std::to_string(p.index) + ": Received FAX Re-INVITE"));
}

TEST_F(call_leg_dialog_test, t38_address_of_the_last_udptl_image_media) {
    struct row {
        const char* what;
        const char* sdp;
        const char* address;
        int port;
    };
    // The rows differ in how a c= line below the medium is treated. One with all its words
    // replaces the session's address, whatever its types are, and if it names no usable address
    // the result is empty and does not fall back. One with just two words is passed over and the
    // session's address stays. Media that are not udptl are skipped, and of several the last is
    // used.
    const row rows[] = {
        {"session address", "v=0\nc=IN IP4 192.0.2.1\nt=0 0\nm=image 4000 udptl t38\n", "192.0.2.1", 4000},
        {"media-level address", "v=0\nc=IN IP4 192.0.2.1\nt=0 0\nm=image 4000 udptl t38\nc=IN IP4 192.0.2.7\n",
         "192.0.2.7", 4000},
        {"not udptl", "v=0\nc=IN IP4 192.0.2.1\nt=0 0\nm=image 4000 RTP/AVP t38\n", "", 0},
        {"last one wins",
         "v=0\nc=IN IP4 192.0.2.1\nt=0 0\nm=image 4000 udptl t38\nm=image 5000 udptl t38\n", "192.0.2.1", 5000},
        {"port out of range", "v=0\nc=IN IP4 192.0.2.1\nt=0 0\nm=image 70000 udptl t38\n", "", 0},
        {"media line naming no address", "v=0\nc=IN IP4 192.0.2.1\nt=0 0\nm=image 4000 udptl t38\nc=IN IP4 nowhere\n",
         "", 0},
        {"media line of other types", "v=0\nc=IN IP4 192.0.2.1\nt=0 0\nm=image 4000 udptl t38\nc=X Y 192.0.2.7\n",
         "192.0.2.7", 4000},
        {"media line of two words", "v=0\nc=IN IP4 192.0.2.1\nt=0 0\nm=image 4000 udptl t38\nc=IN IP4\n",
         "192.0.2.1", 4000},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        ip_port a = fax_t38_address(sdp::from_text(sip_test::crlf(r.sdp)));
        // An empty text in the row stands for no address, which comes with port 0.
        EXPECT_EQ(a.adr, *r.address ? ip_adr_from_text(str(r.address)) : str());
        EXPECT_EQ(a.port, r.port);
    }
}

// Identity goes with the Date it was signed at, SIPREC metadata as a second
// body part, the ring tone by the WebRTC agent name; a re-INVITE carries
// neither Identity nor Date.
TEST_F(call_leg_dialog_test, invite_carries_ring_tone_identity_date_and_recording_metadata) {
    // The ring tones come from a hook that the test fills; it is taken back at the end, since
    // other tests share it.
    ring_tone_entries.provide(sip_test::ring_tones);
    call_port& p = port();
    p.set_target(routes({"<sip:200@10.0.0.9>"}), str(), str());
    p.sent_headers.edit().ring_tone = str("vip");
    p.webrtc = true;
    p.sent_headers.edit().identity = str("eyJhbGciOiJFUzI1NiJ9.e30.c2ln;info=<https://cert.example/x.pem>");
    // The signature in Identity covers the time of signing, so the Date header must show this very
    // time, 07:04:09, and not the time of sending. The start time of the recording is 240 s later
    // and must appear in the metadata as 07:08:09.
    p.sent_headers.edit().identity_date = 1709622249;
    p.siprec.edit().session.session_id = str("leg@pbx");
    p.siprec.edit().start_time = format_rfc3339_utc(1709622489);
    EXPECT_FALSE(p.own_invite);
    p.send_invite();
    // The peer's own requests on the dialog are not challenged from now on.
    EXPECT_TRUE(p.own_invite);
    // The second INVITE on the same leg is a re-INVITE. It has the higher CSeq and is therefore
    // the later one in the list.
    p.send_invite();
    std::vector<sip_message> out = sent();
    ASSERT_EQ(out.size(), 2u);
    const sip_message& first = out[0];
    EXPECT_EQ(s(first.get_header(str("Date"), str())), s(format_http_date(1709622249)));
    EXPECT_EQ(s(first.get_header(str("Date"), str())), "Tue, 05 Mar 2024 07:04:09 GMT");
    EXPECT_FALSE(first.get_header(str("Identity"), str()).empty());
    EXPECT_EQ(s(first.get_header(str("Alert-Info"), str())), "<http://pbx.example/ring.wav>;from=sip:100@pbx.example");
    // The SDP comes first and the recording metadata second; the order is part of what is checked
    // here.
    ASSERT_EQ(first.body_parts.size(), 2u);
    EXPECT_EQ(s(first.body_parts[1].content_type), "application/rs-metadata+xml");
    EXPECT_NE(s(first.body_parts[1].contents.at(0)).find("<start-time>2024-03-05T07:08:09Z</start-time>"),
              std::string::npos);
    EXPECT_EQ(out[1].get_header(str("Identity"), str()), "");
    EXPECT_EQ(out[1].get_header(str("Date"), str()), "");
    // Without a session id the INVITE carries its SDP alone.
    p.siprec.edit().clear();
    p.send_invite();
    out = sent();
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[2].body_parts.size(), 1u);
    ring_tone_entries.provide(nullptr);
}


// A fax over T.38 started on a call: T.38 takes the audio stream's port
// (command 20) unless t38_newport is "true", our re-INVITE offers exactly the
// T.38 media, and the start command names the station and the tenant. A
// second start only renames the file.
// Our switch to T.38 re-INVITEs with a T.38 offer on the audio port (a port
// of its own with t38_newport "true"); the audio goes on until the peer
// takes it: with the answer T.38 takes over the audio port and the T.38 fax
// starts. A peer that refuses the switch (488) or never answers it (the
// transaction's 408) leaves the call's audio as it was, and the fax to
// receive starts in the audio with the same file and station; a fax to send
// (no file) cannot go in the audio: the call ends.
ip_port connection_local(int) { return ip_port(ip_adr_from_text(str("127.0.0.1")), 5060); }

TEST_F(call_leg_dialog_test, a_t38_fax_start_offers_t38_and_starts_the_fax_by_the_answer) {
    ASSERT_TRUE(create_thread_pipes());
    // The peer is reached over a TCP connection that takes every message.
    stream_test::open(7, connection_local(7), ip_port());
    struct outcome_case {
        const char* newport;
        int answer;   // the status the peer answers the re-INVITE with
        bool sending = false;
    };
    // 200 takes the switch, 488 refuses it, and 408 stands for no answer at all. The first two are
    // run with T.38 on the audio port and on a port of its own. The last case sends a fax, for
    // which the audio is no way out.
    const outcome_case cases[] = {{"false", 200}, {"true", 200}, {"false", 488}, {"true", 488}, {"false", 408},
                                  {"false", 488, true}};
    int n = 0;
    for (const outcome_case& c : cases) {
        SCOPED_TRACE(std::string(c.newport) + " " + std::to_string(c.answer));
        ctrl_write_setting(setting_t38_newport, str(c.newport));
        bool newport = c.newport[0] == 't';
        // A Call-ID of its own for every case, so that sent() finds the messages of this case
        // alone although the earlier ports still exist.
        std::string id = "fax" + std::to_string(n++) + "@pbx";
        call_port& p = port(id.c_str());
        p.local_party.display_name = str("Sales");
        p.domain_id = 3;
        p.state_code = 200;
        p.connect_time = usec_time::now();
        p.offer.media_ports[str("audio")] = 40000;
        p.remote_party.tag = str("r");
        p.route_sets[str("r")].routes = routes({"<sip:200@10.0.0.9;transport=tcp>"});
        p.connection_key = str("tcp:7");
        // The call's audio as agreed: the peer's PCMU offer, our answer.
        p.offer.remote_sdp = sdp::from_text(str("v=0\r\no=- 1 1 IN IP4 10.0.0.9\r\ns=-\r\nc=IN IP4 10.0.0.9\r\nt=0 0\r\n"
                                          "m=audio 4000 RTP/AVP 0\r\n"));
        // A received offer that make_answer turns into a finished exchange. The text of that
        // answer is kept, because a refused switch must lead back to exactly this session.
        p.offer.offer_state = 1;
        make_answer(p, p.offer, p.offer.remote_sdp);
        const std::string audio_answer = s(p.offer.local_sdp.to_text());
        (void)media_test::posted_commands();
        start_t38_fax(p, str(c.sending ? "" : "recordings/msg1.pdf"));
        // Offered, and nothing of the fax started yet.
        EXPECT_TRUE(posted(media_command::t38_on_audio_ports).empty());
        EXPECT_TRUE(posted(media_command::start_t38_fax).empty());
        EXPECT_TRUE(posted(media_command::start_audio_fax).empty());
        if (!newport) {
            // The offer names the audio port for the image medium. Audio still uses it, and the
            // media side is told to move it over only when the peer agrees.
            EXPECT_EQ(p.offer.media_ports[str("image")], 40000);
        }
        std::vector<sip_message> out = sent(id.c_str());
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(s(out[0].method), "INVITE");
        // The message sent keeps its SDP as text, so it is parsed again here. The image medium is
        // alone in it; the audio is not offered next to it.
        const sdp offer = sdp::from_text(out[0].body_parts.at(0).contents.at(0));
        ASSERT_EQ(offer.media.size(), 1u);
        EXPECT_EQ(s(offer.media[0].type), "image");
        EXPECT_EQ(s(offer.media[0].proto), "udptl");
        EXPECT_EQ(offer.media[0].attributes.size(), 4u);
        EXPECT_EQ(p.offer.offer_state, 3);
        // A second start before the answer renames the fax to come.
        if (!c.sending) {
            // The re-INVITE is still unanswered, so the second start replaces the file name kept
            // for the fax. The messages sent stay at one, and the start command later names
            // msg2.pdf.
            start_t38_fax(p, str("recordings/msg2.pdf"));
            EXPECT_TRUE(test_log::logged("Port " + std::to_string(p.index) + ": Set FAX filename to recordings/msg2.pdf "));
            EXPECT_EQ(sent(id.c_str()).size(), 1u);
        }
        (void)media_test::posted_commands();
        sip_message response = sip_message::make_response(c.answer, str(c.answer == 200 ? "OK" : "Refused"), out[0]);
        response.to.tag = str("r");
        if (c.answer == 200) {
            std::string body = "v=0\r\no=- 1 2 IN IP4 10.0.0.9\r\ns=-\r\nc=IN IP4 10.0.0.9\r\nt=0 0\r\n"
                               "m=image 5000 udptl t38\r\n";
            response.body_parts.push_back(sip_body_part(str(body.c_str()), str("application/sdp")));
            // A parsed message has both the text of the body and the SDP read from it. This
            // response is put together by hand, so both have to be filled in, or the port would
            // find no answer in it.
            response.body_parts.back().sdps.push_back(sdp::from_text(str(body.c_str())));
            response.content_type = str("application/sdp");
        }
        // Marks the 408 as made by our own transaction when its time ran out, not as a status the
        // peer has sent.
        if (c.answer == 408) response.local_origin = true;
        p.receive_response(response);
        std::vector<media_fields> starts, audio_starts;
        int moves = 0;
        for (auto& [tag, f] : media_test::posted_commands()) {
            if (tag == int(media_command::t38_on_audio_ports)) moves++;
            if (tag == int(media_command::start_t38_fax)) starts.push_back(f);
            if (tag == int(media_command::start_audio_fax)) audio_starts.push_back(f);
        }
        if (c.sending) {
            // A fax to send cannot go on in the audio, so neither start command may appear, and
            // the call is marked to be hung up.
            EXPECT_TRUE(starts.empty());
            EXPECT_TRUE(audio_starts.empty());
            EXPECT_EQ(moves, 0);
            EXPECT_TRUE(test_log::logged("Port " + std::to_string(p.index) +
                                         ": T38 refused with 488, the FAX cannot be sent in the audio stream"));
            EXPECT_TRUE(p.hangup_pending);
            continue;
        }
        // With 200 the T.38 start is expected, with a refusal the audio one. File, station and
        // tenant must be the same in both, since they were given before the outcome was known.
        const std::vector<media_fields>& fax = c.answer == 200 ? starts : audio_starts;
        ASSERT_EQ(fax.size(), 1u);
        EXPECT_EQ(s(fax[0].text(media_field::remote_party)), "Sales");
        EXPECT_EQ(s(fax[0].text(media_field::fax_file_name)), "recordings/msg2.pdf");
        EXPECT_EQ(fax[0].number(media_field::tenant, 0), 3);
        if (c.answer == 200) {
            // The audio port is taken over just in the case where T.38 shares it; with a port of
            // its own there is nothing to move.
            EXPECT_EQ(moves, newport ? 0 : 1);
            EXPECT_TRUE(audio_starts.empty());
            EXPECT_EQ(p.offer.offer_state, 2);
            continue;
        }
        // Refused: the session of the audio answer again, its version past
        // the refused offer's, and no T.38 at all.
        EXPECT_EQ(moves, 0);
        EXPECT_TRUE(starts.empty());
        EXPECT_EQ(p.offer.offer_state, 4);
        // The version is compared with the one of the refused offer, as a session's version must
        // not go backwards. It is then set to the audio answer's in a copy, so that the text
        // comparison covers all the other lines.
        EXPECT_EQ(s(p.offer.local_sdp.session_version), s(offer.session_version));
        sdp in_force = p.offer.local_sdp;
        in_force.session_version = sdp::from_text(str(audio_answer.c_str())).session_version;
        EXPECT_EQ(s(in_force.to_text()), audio_answer);
        // The entry for the image medium goes when it was the audio port, and stays when a port
        // was reserved for T.38 alone.
        EXPECT_EQ(p.offer.media_ports.count(str("image")), newport ? 1u : 0u);
        EXPECT_TRUE(test_log::logged("Port " + std::to_string(p.index) + ": T38 refused with " +
                                     std::to_string(c.answer) + ", receiving the FAX in the audio stream"));
        EXPECT_FALSE(p.hangup_pending);
    }
    // The setting is global and would otherwise keep the last value of the loop's cases for tests
    // that run later.
    ctrl_write_setting(setting_t38_newport, str("false"));
    stream_test::clear();
}

// Re-offers on an established call whose far end refuses them (or never
// answers): the call stays in the media state it had, not in silence. Phone
// A (leg a, PCMU) talks to phone B (leg b, PCMU); each row is a fresh call.
// Hold and resume of A are answered by the system itself and reach no far
// end. A codec change of A is passed on to B: B's refusal (or no answer) is
// A's 488, and both legs keep the PCMU session. The system's own switch of
// a to T.38 (a fax) refused by A keeps a's audio and starts the fax in it.
TEST_F(call_leg_dialog_test, refused_re_offers_leave_the_media_as_they_were) {
    ASSERT_TRUE(create_thread_pipes());
    stream_test::open(7, connection_local(7), ip_port());
    struct reoffer_case {
        const char* what;
        const char* direction;   // of A's re-INVITE; empty: the system's T.38 switch
        const char* formats;
        int answer;              // of the far end: 0 none asked, 408 no answer
        const char* a_direction; // of a's SDP afterwards
        const char* a_remote;    // formats of A's SDP in force on a afterwards
        bool a_refused;          // A's re-INVITE answered 488
    };
    // The second column may hold several directions, which are sent one after the other: a resume
    // needs a hold before it. An empty one selects the system's own T.38 switch. Format 8 is the
    // codec change, and in every row the formats afterwards must be "0", the PCMU the call began
    // with.
    const reoffer_case cases[] = {
        {"hold", "sendonly", "0", 0, "a=recvonly", "0", false},
        {"resume", "sendonly sendrecv", "0", 0, "a=sendrecv", "0", false},
        {"codec change refused", "sendrecv", "8", 488, "a=sendrecv", "0", true},
        {"codec change unanswered", "sendrecv", "8", 408, "a=sendrecv", "0", true},
        {"T.38 refused", "", "", 488, "a=sendrecv", "0", false},
        {"T.38 unanswered", "", "", 408, "a=sendrecv", "0", false},
    };
    int n = 0;
    for (const reoffer_case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string a_id = "a" + std::to_string(n) + "@pbx", b_id = "b" + std::to_string(n) + "@pbx";
        // The number is raised in this call, after the two Call-IDs were built from it, so they
        // match the ones connected_legs makes.
        auto [pa, pb] = connected_legs(n++);
        call_port& a = *pa;
        call_port& b = *pb;
        ASSERT_EQ(a.offer.offer_state, 4);
        ASSERT_EQ(b.offer.offer_state, 2);
        // Taken before anything happens, as the measure for the session of leg b at the end of the
        // row.
        const std::string b_local = s(b.offer.local_sdp.to_text());
        const int a_send = a.offer.codecs.send_codec, b_send = b.offer.codecs.send_codec;
        ASSERT_EQ(a_send, codec_pcmu);
        ASSERT_EQ(b_send, codec_pcmu);
        // The far end to be asked: phone B for an offer passed on, phone A itself when the system
        // wants to switch leg a to T.38.
        call_port* refusing = &b;
        int cseq = 1;
        if (c.direction[0]) {
            // A's re-INVITEs in turn (a resume after its hold).
            for (const str& direction : str_split(str(c.direction), ' ', -1)) {
                // The call was set up with CSeq 1, so the first re-INVITE has 2. The same number
                // is used as the SDP version, which therefore rises too. After the loop cseq holds
                // the number of the last re-INVITE, by which the refusal is found.
                cseq++;
                sip_message re = message("INVITE sip:100@pbx SIP/2.0", a_id, cseq, audio(s(direction).c_str(), c.formats, cseq));
                a.last_invite_received = re;
                process_sdp(a, a.offer, re.body_parts.at(0).sdps.at(0), re);
                EXPECT_TRUE(exchange_offer(a, re));
            }
        } else {
            refusing = &a;
            start_t38_fax(a, str("recordings/fax.pdf"));
        }
        // Read before the refusal is played. For a T.38 switch the list of leg a ends in the
        // re-INVITE that went to phone A.
        std::vector<sip_message> out = sent(refusing == &b ? b_id.c_str() : a_id.c_str());
        if (c.answer == 0) {
            // Answered by the system: B hears of nothing.
            EXPECT_TRUE(sent(b_id.c_str()).empty());
        } else {
            ASSERT_FALSE(out.empty());
            const sip_message& reinvite = out.back();
            ASSERT_EQ(s(reinvite.method), "INVITE");
            // The offer is out and unanswered. It must be in this state for the response to be
            // read as its outcome.
            EXPECT_EQ(refusing->offer.offer_state, 3);
            (void)media_test::posted_commands();
            sip_message refusal = sip_message::make_response(c.answer, str("Refused"), reinvite);
            refusal.to.tag = str("f");
            refusal.local_origin = c.answer == 408;
            // The response goes in on the leg that was refused. For an offer passed on, the same
            // call also has to lead to the 488 on leg a, since nothing else is called from here.
            refusing->receive_response(refusal);
        }
        // The media state afterwards.
        EXPECT_EQ(s(a.offer.local_sdp.audio_direction().empty() ? str() : str("a=") + a.offer.local_sdp.audio_direction()),
                  c.a_direction);
        EXPECT_EQ(formats_of(a.offer.remote_sdp), c.a_remote);
        EXPECT_EQ(formats_of(a.offer.local_sdp), "0");
        // Both legs are back in the states the row began with, 4 and 2, so either can be offered
        // something new again.
        EXPECT_EQ(a.offer.offer_state, 4);
        EXPECT_EQ(b.offer.offer_state, 2);
        EXPECT_EQ(a.offer.codecs.send_codec, a_send);
        EXPECT_EQ(b.offer.codecs.send_codec, b_send);
        // The version may have moved on with the refused offer, so it is set to the old one in a
        // copy; any other difference would show that a part of the refused offer was left behind.
        sdp b_now = b.offer.local_sdp;
        b_now.session_version = sdp::from_text(str(b_local.c_str())).session_version;
        EXPECT_EQ(s(b_now.to_text()), b_local);
        bool a_got_488 = false;
        // The answer is looked for by the CSeq of the last re-INVITE, so the answer to another
        // request on this leg is not counted.
        for (const sip_message& m : sent(a_id.c_str()))
            if (!m.is_request && m.status == 488 && int(m.cseq) == cseq) a_got_488 = true;
        EXPECT_EQ(a_got_488, c.a_refused);
        EXPECT_FALSE(a.hangup_pending);
        EXPECT_FALSE(b.hangup_pending);
        // The fax goes on in the audio, so exactly one audio start is expected and the audio port
        // is not given to T.38.
        if (!c.direction[0]) {
            EXPECT_EQ(posted(media_command::start_audio_fax).size(), 1u);
            EXPECT_TRUE(posted(media_command::t38_on_audio_ports).empty());
        }
    }
    stream_test::clear();
}

// A codec change of phone A (leg a, PCMU) passed on to phone B (leg b, PCMU)
// by re-INVITE or UPDATE, whatever B answers: A is answered with its own
// codec and the media engine codes between the two, or A is refused with
// 488 and both keep the session; never a 200 that B cannot carry. An answer
// that leaves b without audio (no voice codec, the stream refused with port
// 0) gets b an offer of its own codecs, and A's answer waits for b's; should
// b's own codecs fail too, A gets 488 and b its session before again. An
// offer no leg could answer within is refused 488 and passed on to nobody.
TEST_F(call_leg_dialog_test, a_codec_change_the_other_leg_does_not_take_keeps_the_audio) {
    ASSERT_TRUE(create_thread_pipes());
    stream_test::open(7, connection_local(7), ip_port());
    struct change_case {
        const char* what;
        const char* method;      // that carries A's offer
        const char* formats;     // of A's offer
        const char* lines;
        const char* b_answer;    // formats of B's answer; empty: B is not asked
        int b_port;              // of B's answer's audio (0 refuses it)
        const char* b_lines;
        const char* b_again;     // formats of B's answer to b's own codecs; nullptr: b offered none
        int b_again_port;
        int a_send;              // a's send codec afterwards
        bool a_refused;          // A's offer answered 488
    };
    const char* events = "a=rtpmap:101 telephone-event/8000\r\n";
    const char* opus = "a=rtpmap:96 opus/48000/2\r\n";
    // B can answer in four ways. It takes the codec; it answers another voice codec, and the media
    // engine converts between the legs; it answers events alone or port 0, and b is then offered
    // its own codecs; or it refuses those as well, and A gets its 488. In the iLBC rows no codec
    // of the offer can be coded here, so B is not asked at all. The outcome does not depend on the
    // method A used.
    const change_case cases[] = {
        {"B takes the codec", "INVITE", "8 101", events, "8 101", 4000, events, nullptr, 0, codec_pcma, false},
        {"B answers a codec it was not offered", "INVITE", "8", "", "0", 4000, "", nullptr, 0, codec_pcma, false},
        {"B answers the events alone", "INVITE", "8 101", events, "101", 4000, events, "0", 4000, codec_pcma, false},
        {"B refuses the stream", "INVITE", "96", opus, "96", 0, opus, "0", 4000, codec_opus, false},
        {"B refuses its own codecs too", "INVITE", "96", opus, "96", 0, opus, "0", 0, codec_pcmu, true},
        {"UPDATE, B takes the codec", "UPDATE", "8 101", events, "8 101", 4000, events, nullptr, 0, codec_pcma, false},
        {"UPDATE, B answers the events alone", "UPDATE", "8 101", events, "101", 4000, events, "0", 4000, codec_pcma,
         false},
        {"UPDATE, B refuses the stream", "UPDATE", "96", opus, "96", 0, opus, "0", 4000, codec_opus, false},
        {"UPDATE, B refuses its own codecs too", "UPDATE", "8", "", "8", 0, "", "0", 0, codec_pcmu, true},
        {"no codec of the offer is coded", "INVITE", "97", "a=rtpmap:97 iLBC/8000\r\n", "", 0, "", nullptr, 0,
         codec_pcmu, true},
        {"UPDATE, no codec of the offer is coded", "UPDATE", "97", "a=rtpmap:97 iLBC/8000\r\n", "", 0, "", nullptr, 0,
         codec_pcmu, true},
    };
    // B's answer to b's last request, its audio on that port.
    auto b_answers = [](call_port& b, const std::string& b_id, const sip_message& request, const char* formats,
                            int audio_port, const char* lines, int version) {
        std::string body = audio("sendrecv", formats, version, lines);
        // The 12 characters are the length of "m=audio 4000"; only the port changes, so the rest
        // of the SDP stays valid.
        if (audio_port != 4000) body.replace(body.find("m=audio 4000"), 12, "m=audio " + std::to_string(audio_port));
        sip_message ok = message("SIP/2.0 200 OK", b_id, int(request.cseq), body, s(request.method).c_str());
        // message() writes our own tag into To, as for a request. In a response to us the peer's
        // tag belongs there, and the leg knows B by the tag f.
        ok.to.tag = str("f");
        b.receive_response(ok);
    };
    // A's final answer to its offer (CSeq 2); 0 while none.
    auto a_final = [](const call_port& a, const char* method) {
        // Answers are kept under the CSeq and the method of the request, for example "2 INVITE". A
        // provisional one such as 100 counts as no answer yet.
        auto it = a.answers.find(str("2 ") + str(method));
        return it == a.answers.end() || it->second->status < 200 ? 0 : it->second->status;
    };
    int n = 0;
    for (const change_case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string a_id = "a" + std::to_string(n) + "@pbx", b_id = "b" + std::to_string(n) + "@pbx";
        auto [pa, pb] = connected_legs(n++);
        call_port& a = *pa;
        call_port& b = *pb;
        ASSERT_EQ(b.offer.codecs.send_codec, codec_pcmu);
        const std::string b_before = formats_of(b.offer.local_sdp);

        std::string first = std::string(c.method) + " sip:100@pbx SIP/2.0";
        sip_message offer = message(first, a_id, 2, audio("sendrecv", c.formats, 2, c.lines), c.method);
        // For an INVITE the three steps are called one by one. An UPDATE goes through
        // receive_request, which needs an active dialog and a request already authenticated by its
        // connection.
        if (std::string(c.method) == "INVITE") {
            a.last_invite_received = offer;
            process_sdp(a, a.offer, offer.body_parts.at(0).sdps.at(0), offer);
            EXPECT_TRUE(exchange_offer(a, offer));
        } else {
            // The whole way of a request in the dialog.
            a.dialog_active = true;
            offer.transport_authenticated = true;
            a.receive_request(offer, false);
        }
        std::vector<sip_message> to_b = sent(b_id.c_str());
        if (!c.b_answer[0]) {
            EXPECT_TRUE(to_b.empty());
        } else {
            ASSERT_EQ(to_b.size(), 1u);
            // Leg b is asked by INVITE even when A's offer came in an UPDATE. A's request has to
            // stay open meanwhile, because its answer depends on what B says.
            ASSERT_EQ(s(to_b[0].method), "INVITE");
            // The offer went on: A is answered with B's answer, not before.
            EXPECT_EQ(a_final(a, c.method), 0);
            b_answers(b, b_id, to_b[0], c.b_answer, c.b_port, c.b_lines, 2);
            const sip_message* again = nullptr;
            // The list is read again, sorted by CSeq, so the first entry is still the offer passed
            // on. A later INVITE with a higher CSeq is b's second offer, the one of its own
            // codecs.
            to_b = sent(b_id.c_str());
            for (const sip_message& m : to_b)
                if (m.is_request && m.method == sip_method_invite && m.cseq > to_b[0].cseq) again = &m;
            EXPECT_EQ(again != nullptr, c.b_again != nullptr);
            if (again) {
                // Its own list, which B's codec is on; A still waits.
                EXPECT_EQ(b.offer.offer_state, 3);
                // The spaces on both sides make the search match 0 as a whole format and not as a
                // digit inside 101.
                EXPECT_NE((" " + formats_of(b.offer.local_sdp) + " ").find(" 0 "), std::string::npos) << formats_of(b.offer.local_sdp);
                EXPECT_EQ(a_final(a, c.method), 0);
                // A copy, because again points into to_b, and that vector is filled anew when b's
                // own codecs are refused too.
                sip_message own = *again;
                b_answers(b, b_id, own, c.b_again, c.b_again_port, "", 3);
                if (c.b_again_port == 0) {
                    // b's own codecs failed too: its session before goes again.
                    to_b = sent(b_id.c_str());
                    // A third INVITE has gone out with the session b had before all this. B takes
                    // it as version 4, which brings b back to state 2 and PCMU.
                    ASSERT_GT(to_b.back().cseq, own.cseq);
                    EXPECT_EQ(b.offer.offer_state, 3);
                    EXPECT_EQ(formats_of(b.offer.local_sdp), b_before);
                    b_answers(b, b_id, to_b.back(), "0", 4000, "", 4);
                }
                EXPECT_EQ(b.offer.offer_state, 2);
                EXPECT_EQ(b.offer.codecs.send_codec, codec_pcmu);
            }
        }
        // By now all of B's answers are in, so A must have its final answer: 200 if b ended up
        // with some audio of its own accord, 488 if it needed its old session back or could not be
        // asked.
        EXPECT_EQ(a_final(a, c.method), c.a_refused ? 488 : 200);
        EXPECT_EQ(a.offer.codecs.send_codec, c.a_send);
        // A's answer names only codecs of its offer; a refusal keeps PCMU.
        EXPECT_EQ(formats_of(a.offer.remote_sdp), c.a_refused ? "0" : c.formats);
        if (!c.a_refused) {
            // The first two characters hold the first format, "8 " or "96". A's answer has to
            // begin with the codec A put first, also where b speaks PCMU.
            EXPECT_EQ(formats_of(a.offer.local_sdp).substr(0, 2), std::string(c.formats).substr(0, 2));
        }
        EXPECT_EQ(a.offer.offer_state, 4);
        EXPECT_FALSE(a.hangup_pending);
        EXPECT_FALSE(b.hangup_pending);
    }
    stream_test::clear();
}

// An answer in the ACK of our offer (the peer's re-INVITE came without one)
// that refuses the audio: the session before is offered again, once.
TEST_F(call_leg_dialog_test, an_ack_that_refuses_the_audio_gets_the_session_again) {
    ASSERT_TRUE(create_thread_pipes());
    stream_test::open(7, connection_local(7), ip_port());
    auto [pa, pb] = connected_legs(0);
    call_port& a = *pa;
    const std::string a_before = s(a.offer.local_sdp.to_text());
    // Without a body the re-INVITE asks us to make the offer. It goes out in our 200, so the leg
    // is in state 3 until the ACK brings the peer's answer.
    sip_message bare = message("INVITE sip:100@pbx SIP/2.0", "a0@pbx", 2, "");
    a.reinvite_done = true;
    a.dialog_active = true;
    bare.transport_authenticated = true;
    a.receive_request(bare, false);
    ASSERT_EQ(a.offer.offer_state, 3);
    std::string refused = audio("sendrecv", "0", 2);
    // Port 0 refuses the audio stream. The ACK is the last message of the exchange and cannot be
    // answered, so the session can be put right only by a new re-INVITE.
    refused.replace(refused.find("m=audio 4000"), 12, "m=audio 0");
    sip_message ack = message("ACK sip:100@pbx SIP/2.0", "a0@pbx", 2, refused, "ACK");
    ack.transport_authenticated = true;
    a.receive_request(ack, false);
    std::vector<sip_message> out = sent("a0@pbx");
    ASSERT_FALSE(out.empty());
    EXPECT_TRUE(out.back().is_request);
    EXPECT_EQ(s(out.back().method), "INVITE");
    EXPECT_EQ(a.offer.offer_state, 3);
    sdp again = a.offer.local_sdp;
    // The new offer is the session as it was, with just the version moved on. The copy takes the
    // old version so that the rest can be compared as text.
    again.session_version = sdp::from_text(str(a_before.c_str())).session_version;
    EXPECT_EQ(s(again.to_text()), a_before);
    EXPECT_TRUE(test_log::logged("Port " + std::to_string(a.index) +
                                 ": The leg's answers left it without audio, offering the session again"));
    EXPECT_FALSE(a.hangup_pending);
    stream_test::clear();
}

// Our re-offer meets the peer's (491): until ours goes again the session in
// force stands, so the peer's own offer meanwhile is read and answered as an
// offer; after the wait ours goes again, as it was, one version on.
TEST_F(call_leg_dialog_test, an_offer_that_met_the_peer_s_waits_without_taking_the_session) {
    ASSERT_TRUE(create_thread_pipes());
    stream_test::open(7, connection_local(7), ip_port());
    call_port& a = port("glare@pbx");
    a.state_code = 200;
    a.connect_time = usec_time::now();
    a.connection_key = str("tcp:7");
    a.remote_party.tag = str("f");
    a.route_sets[str("f")].routes = routes({"<sip:200@10.0.0.9;transport=tcp>"});
    a.offer.media_ports[str("audio")] = 40000;
    // Offers of the peer that differ only in version and formats; the version has to rise for the
    // second one to be a change.
    auto offer_text = [](int version, const char* formats) {
        return "v=0\r\no=- 1 " + std::to_string(version) + " IN IP4 10.0.0.9\r\ns=-\r\nc=IN IP4 10.0.0.9\r\nt=0 0\r\n"
               "m=audio 4000 RTP/AVP " + formats + "\r\na=sendrecv\r\n";
    };
    a.offer.remote_sdp = sdp::from_text(str(offer_text(1, "0").c_str()));
    a.offer.offer_state = 1;
    make_answer(a, a.offer, a.offer.remote_sdp);
    // Our own offer, by re-INVITE.
    make_offer(a, a.offer, sdp());
    const std::string ours = s(a.offer.local_sdp.to_text());
    a.send_media_update();
    std::vector<sip_message> out = sent("glare@pbx");
    ASSERT_EQ(out.size(), 1u);
    // 491 means that both sides sent an offer at the same time. Ours is set aside for a while and
    // the timer armed, and the leg goes back to 4, the session that is in force.
    sip_message pending = sip_message::make_response(491, str("Request Pending"), out[0]);
    pending.to.tag = str("f");
    a.receive_response(pending);
    ASSERT_TRUE(a.glare_timer.is_armed());
    EXPECT_EQ(a.offer.offer_state, 4);
    // The peer's offer in the wait is an offer, answered as one.
    sdp theirs = sdp::from_text(str(offer_text(2, "8 0").c_str()));
    std::string text = "INVITE sip:100@pbx SIP/2.0\r\nVia: SIP/2.0/TCP 10.0.0.9;branch=z9hG4bKg\r\n"
                       "From: <sip:200@x>;tag=f\r\nTo: <sip:100@pbx>;tag=ours\r\nCall-ID: glare@pbx\r\n"
                       "CSeq: 9 INVITE\r\nContent-Length: 0\r\n\r\n";
    sip_message invite = sip_message::from_text(str(text.data(), int(text.size())), sip_transport_tcp);
    // The INVITE has no body here; the SDP is handed over by itself and the message only tells
    // that it came in a request. State 1 shows that it was read as an offer. In state 3 it would
    // have been taken for the answer to ours.
    process_sdp(a, a.offer, theirs, invite);
    EXPECT_EQ(a.offer.offer_state, 1);
    make_answer(a, a.offer, a.offer.remote_sdp);
    EXPECT_EQ(a.offer.offer_state, 4);
    str answered_version = a.offer.local_sdp.session_version;
    // The wait over: our offer again.
    call_port_glare_retry(str(unsigned(a.generation)), a.index);
    EXPECT_EQ(a.offer.offer_state, 3);
    // The peer's offer was answered in between and used up a version, so ours goes out one above
    // that answer and not one above its own first sending.
    EXPECT_EQ(s(a.offer.local_sdp.session_version), s(str_increment_trailing_number(answered_version)));
    sdp again = a.offer.local_sdp;
    again.session_version = sdp::from_text(str(ours.c_str())).session_version;
    EXPECT_EQ(s(again.to_text()), ours);
    out = sent("glare@pbx");
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(s(out.back().method), "INVITE");
    EXPECT_GT(out.back().cseq, out.front().cseq);
    stream_test::clear();
}

// The counter of the peers' T.38 faxes starts again with the process: a name
// whose file exists is passed over, so a restart overwrites no earlier fax.
TEST_F(call_leg_dialog_test, a_fax_file_name_that_exists_is_passed_over) {
    ASSERT_TRUE(create_thread_pipes());
    fax_file_counter_reset();
    { std::ofstream("fax-1.pdf") << "%PDF-1.3\n"; }
    call_port& p = port();
    p.state_code = 200;
    p.offer.offer_state = 4;
    (void)media_test::posted_commands();
    sip_message m = reinvite_with(t38_offer, 9);
    p.last_invite_received = m;
    process_sdp(p, p.offer, m.body_parts.at(0).sdps.at(0), m);
    std::vector<std::string> names;
    for (auto& [tag, f] : media_test::posted_commands())
        if (tag == int(media_command::start_t38_fax)) names.push_back(s(f.text(media_field::fax_file_name)));
    // With the counter reset the first name would be fax-1.pdf. It is taken, so the next number is
    // tried, and one start is posted, not one for each name.
    EXPECT_EQ(names, (std::vector<std::string>{"fax-2.pdf"}));
    // Removed so that a test which expects fax-1.pdf is not pushed on to the next number.
    std::remove("fax-1.pdf");
}


namespace {

std::vector<std::string> written;   // what the legs wrote on their connection
// Stands in for the function that writes on a connection and keeps each text in written. Empty
// writes are left out, since they carry no message.
void capture_written(int, const ip_port&, const str& data) {
    if (!data.empty()) written.push_back(s(data));
}

}  // namespace

// A codec change of phone A that leg a passes on to leg b, by re-INVITE or
// UPDATE, the whole way of a request in the dialog: the INVITE is answered
// 100 once, by the SIP side as it comes (an UPDATE gets none), and b sends
// the offer on. The media engine, handed each leg read-only, changed their
// offers alone: the dialog fields it once wrote itself stay as the SIP side
// left them.
TEST_F(call_leg_dialog_test, an_offer_passed_on_is_tried_once_and_changes_only_the_offers) {
    ASSERT_TRUE(create_thread_pipes());
    stream_test::open(7, connection_local(7), ip_port());
    // A 100 Trying is checked by what was written on the connection, because the list of pending
    // packets is used here only for what goes to B.
    tunnel_server_send.provide(capture_written);
    struct pass_case {
        const char* method;
        size_t tryings;
    };
    const pass_case cases[] = {{"INVITE", 1}, {"UPDATE", 0}};
    int n = 0;
    for (const pass_case& c : cases) {
        SCOPED_TRACE(c.method);
        std::string a_id = "a" + std::to_string(n + 20) + "@pbx", b_id = "b" + std::to_string(n + 20) + "@pbx";
        auto [pa, pb] = connected_legs(20 + n++);
        call_port& a = *pa;
        call_port& b = *pb;
        // Cleared after the legs are set up, so that what is counted belongs to the request below.
        written.clear();
        a.dialog_active = true;
        // Taken before the request is received; the same fields are compared afterwards, so a
        // change made while passing on the offer shows up whatever the values were.
        const bool a_active = a.active, b_active = b.active, b_trying = b.trying_sent;
        sip_message offer = message(std::string(c.method) + " sip:100@pbx SIP/2.0", a_id, 2,
                                    audio("sendrecv", "8", 2), c.method);
        offer.transport_authenticated = true;
        a.receive_request(offer, false);
        size_t tryings = 0;
        // Counts a text when it starts with the 100 status line and names this request by CSeq and
        // method, so neither the INVITE to B nor another answer is counted.
        for (const std::string& text : written)
            if (text.rfind("SIP/2.0 100 Trying\r\n", 0) == 0 &&
                text.find("\r\nCSeq: 2 " + std::string(c.method) + "\r\n") != std::string::npos)
                tryings++;
        EXPECT_EQ(tryings, c.tryings);
        std::vector<sip_message> to_b = sent(b_id.c_str());
        ASSERT_EQ(to_b.size(), 1u);
        EXPECT_EQ(s(to_b[0].method), "INVITE");
        EXPECT_EQ(b.offer.offer_state, 3);
        // Leg b offers exactly the codec A asked for, and a stays in state 1: its offer is read
        // but not answered, since B has not said anything yet.
        EXPECT_EQ(formats_of(b.offer.local_sdp), "8");
        EXPECT_EQ(formats_of(a.offer.remote_sdp), "8");
        EXPECT_EQ(a.offer.offer_state, 1);
        EXPECT_EQ(a.active, a_active);
        EXPECT_EQ(b.active, b_active);
        EXPECT_EQ(b.trying_sent, b_trying);
        // Neither leg may be ending, be due for an audit or have a cancel timer made: passing on
        // an offer concerns the offers and nothing else of the dialog.
        EXPECT_FALSE(a.ending.made());
        EXPECT_FALSE(b.ending.made());
        EXPECT_FALSE(a.audit_pending || b.audit_pending);
        EXPECT_FALSE(a.cancel_timer.is_made() || b.cancel_timer.is_made());
    }
    // The hook is process-wide, so it is taken back before the connection is closed, and later
    // tests do not write into this list.
    tunnel_server_send.provide(nullptr);
    stream_test::clear();
}

}  // namespace call_leg_dialog_test
