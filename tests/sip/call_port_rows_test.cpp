// The call port's SIP side against stand-in rows: an INVITE's offer goes to
// the media row's match_codecs (before the call is admitted) and
// process_sdp, the events row hears of the new call, and the answer that
// goes out carries the SDP the stand-in built; a re-offer on hold is judged,
// answered with the stand-in's SDP and reported; an offer the stand-in's
// verdict refuses is answered 488. The media row is handed each leg
// read-only with its own offer, the one thing it writes. A row is registered once: a second
// registration is refused and the first stays; a field left out does
// nothing.
#include "calls/call_facts.h"
#include "core/str.h"
#include "media/port_media_state.h"
#include "net/ip_port.h"
#include "sip/call_ports.h"
#include "sip/call_port_interface.h"
#include "sip/leg_control.h"
#include "call_port_fixture.h"
#include "sip_test_util.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <string>
#include <type_traits>
#include <vector>

namespace call_port_rows_test {

namespace {

using call_port_fixture::finals;
using call_port_fixture::first_line;
using call_port_fixture::request;
using call_port_fixture::to_tag_of;
using sip_test::s;

std::vector<std::string>& sent = call_port_fixture::sent_texts();  // what the leg sent on its connection
std::vector<std::string> asked;  // what the stand-in rows were asked, in order
bool offers_taken = true;        // the stand-in judge_offer_codecs's verdict: take or refuse


const char* own_sdp =
    "v=0\r\no=stand-in 7 7 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 4000 RTP/AVP 8\r\n"
    "a=rtpmap:8 PCMA/8000\r\na=sendrecv\r\n";

// PCMA alone is what the stand-in media engine codes.
void match(const sdp_media& media, payload_type_map& map) {
    asked.push_back("match_codecs");
    for (const str& f : media.formats)
        if (f == "8") map.add(8, 8);
}
// The stand-in media row reads the leg as const and writes only the offer it
// is handed; each call notes whether that offer was the leg's own.
int foreign_offers = 0;   // calls whose offer was not the leg's
void note_offer(const call_port& leg, const call_port_offer& offer) {
    if (&offer != &leg.offer) foreign_offers++;
}
sdp_taken take_sdp(const call_port& leg, call_port_offer& offer, const sdp& description, const sip_message&) {
    note_offer(leg, offer);
    asked.push_back("process_sdp " + s(description.audio_direction()));
    offer.remote_sdp = description;
    offer.offer_state = 1;
    return sdp_taken::leg;
}
offer_verdict judge_codecs(const call_port& leg, call_port_offer& offer) {
    note_offer(leg, offer);
    asked.push_back("judge_offer_codecs");
    return offers_taken ? offer_verdict::take : offer_verdict::refuse;
}
void build(const call_port& leg, call_port_offer& offer) {
    note_offer(leg, offer);
    asked.push_back("build_local_sdp");
    offer.local_sdp = sdp::from_text(str(own_sdp));
    offer.codecs.add(8, 8);
}
bool peer_refused(const call_port& leg, call_port_offer& offer) {
    note_offer(leg, offer);
    asked.push_back("peer_offer_refused");
    return true;
}
void admit(const incoming_call& info) {
    asked.push_back("inbound_call_authentication");
    call_port_admit(0, str("127.0.0.0/8"), info.call_id, str(), {}, false, false, false, false, 0);
}
std::vector<int> offered;
void new_call(incoming_call& info) {
    asked.push_back("raise_new_call");
    offered.push_back(info.call_id.to_int());
}
void hold(int, const str& direction) { asked.push_back("report_hold_direction " + s(direction)); }

std::string body_of(const std::string& text) {
    size_t at = text.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : text.substr(at + 4);
}

class call_port_rows_test : public call_port_fixture::stage {
protected:
    void SetUp() override {
        stage::SetUp();
        asked.clear();
        offered.clear();
        offers_taken = true;
        foreign_offers = 0;
        media.row = {
            .build_local_sdp = build,
            .process_sdp = take_sdp,
            .judge_offer_codecs = judge_codecs,
            .match_codecs = match,
            .peer_offer_refused = peer_refused,
        };
        media.apply();
        events.row = {
            .inbound_call_authentication = admit,
            .raise_new_call = new_call,
            .report_hold_direction = hold,
            .call_object = call_facts_port_call_object,
            .leg = call_facts_port_leg,
        };
        events.apply();
    }

    // A request of the caller's dialog with an offer whose audio goes the direction.
    static std::string offer(const std::string& method, int cseq, const std::string& direction,
                             const std::string& to_tag = "") {
        return request(method, cseq, "rows-1", to_tag,
                       "v=0\no=caller 1 " + std::to_string(cseq) +
                           " IN IP4 127.0.0.1\ns=-\nc=IN IP4 127.0.0.1\nt=0 0\nm=audio 5000 RTP/AVP 0 8\n"
                           "a=rtpmap:8 PCMA/8000\na=" + direction + "\n");
    }
    static std::string ack(int cseq, const std::string& to_tag) { return request("ACK", cseq, "rows-1", to_tag); }
};

// A call port needs nothing of the media engine's own state: with a media row
// that only takes offers and builds ours (no media_setup, so no state of the
// media engine's is made for the port), an INVITE is admitted and answered,
// its ACK taken and the caller's BYE answered, and no state of the media
// engine's exists for the port at any step.
class call_port_without_media_test : public call_port_rows_test {
protected:
    void SetUp() override {
        call_port_rows_test::SetUp();
        media.row = {.build_local_sdp = build, .judge_offer_codecs = judge_codecs};
        media.apply();
        held_before = media_states_held();
    }
    int held_before = 0;
};

}  // namespace

TEST_F(call_port_rows_test, an_offer_goes_through_the_media_row_and_its_answer_goes_out) {
    receive(offer("INVITE", 1, "sendrecv"));
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(asked, (std::vector<std::string>{"match_codecs", "inbound_call_authentication",
                                               "process_sdp sendrecv", "raise_new_call"}));
    // Call control answers: the stand-in's SDP is the answer.
    asked.clear();
    sent.clear();
    call_answer_record record;
    record.code = 200;
    call_port_set_code(str(offered[0]), str(), str(), str("Ok"), str(), str(), record);
    ASSERT_EQ(finals().size(), 1u);
    EXPECT_EQ(first_line(finals()[0]), "SIP/2.0 200 Ok");
    EXPECT_EQ(body_of(finals()[0]), own_sdp);
    // The INVITE held until the dialog was active goes through once more:
    // the leg, connected now, answers its offer (the answer built as it goes
    // out), and the answer of the connect builds once more and goes no
    // second time.
    EXPECT_EQ(asked, (std::vector<std::string>{"process_sdp sendrecv", "build_local_sdp",
                                               "report_hold_direction sendrecv", "build_local_sdp"}));
    std::string tag = to_tag_of(finals()[0]);
    receive(ack(1, tag));

    // The caller holds the call: the re-offer is judged, answered by the leg
    // with the stand-in's SDP (no other leg to pass it to) and reported.
    asked.clear();
    sent.clear();
    receive(offer("INVITE", 2, "sendonly", tag));
    EXPECT_EQ(asked, (std::vector<std::string>{"process_sdp sendonly", "judge_offer_codecs", "build_local_sdp",
                                               "report_hold_direction sendonly"}));
    ASSERT_EQ(finals().size(), 1u);
    EXPECT_EQ(first_line(finals()[0]), "SIP/2.0 200 Ok");
    EXPECT_EQ(body_of(finals()[0]), own_sdp);
    receive(ack(2, tag));

    // A re-offer the media engine's verdict refuses: 488, and the direction
    // in force is reported again.
    asked.clear();
    sent.clear();
    offers_taken = false;
    receive(offer("INVITE", 3, "sendrecv", tag));
    ASSERT_EQ(finals().size(), 1u);
    EXPECT_EQ(first_line(finals()[0]), "SIP/2.0 488 Not Acceptable Here");
    EXPECT_EQ(asked, (std::vector<std::string>{"process_sdp sendrecv", "judge_offer_codecs",
                                               "report_hold_direction sendrecv"}));
}

// What the media row writes of a leg is the offer it is handed, the leg's own:
// each field takes the leg read-only (a write to the dialog would not
// compile), and through an INVITE, its answer, a hold and a refused
// re-offer every offer handed over was the leg's, and the port carries what
// the row wrote into it.
static_assert(std::is_same_v<decltype(call_port_media::build_local_sdp), void (*)(const call_port&, call_port_offer&)>);
static_assert(std::is_same_v<decltype(call_port_media::process_sdp),
                             sdp_taken (*)(const call_port&, call_port_offer&, const sdp&, const sip_message&)>);
static_assert(std::is_same_v<decltype(call_port_media::judge_offer),
                             offer_verdict (*)(const call_port&, call_port_offer&, bool)>);
static_assert(std::is_same_v<decltype(call_port_media::judge_answer),
                             offer_verdict (*)(const call_port&, call_port_offer&)>);
TEST_F(call_port_rows_test, the_media_row_writes_only_the_offer_it_is_handed) {
    receive(offer("INVITE", 1, "sendrecv"));
    ASSERT_EQ(offered.size(), 1u);
    call_answer_record record;
    record.code = 200;
    call_port_set_code(str(offered[0]), str(), str(), str("Ok"), str(), str(), record);
    ASSERT_EQ(finals().size(), 1u);
    std::string tag = to_tag_of(finals()[0]);
    receive(ack(1, tag));
    receive(offer("INVITE", 2, "sendonly", tag));
    receive(ack(2, tag));
    offers_taken = false;
    receive(offer("INVITE", 3, "sendrecv", tag));
    EXPECT_EQ(foreign_offers, 0);
    const call_port* port = call_port_find(offered[0]);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(s(port->offer.local_sdp.session_name), "-");
    EXPECT_EQ(s(port->offer.local_sdp.origin_user), "stand-in");
    EXPECT_EQ(port->offer.codecs.codec_of(8), 8);
}

// An offer with no codec the media row codes is refused before the call is
// admitted: the media row alone was asked.
TEST_F(call_port_rows_test, an_offer_the_media_row_codes_nothing_of_is_refused_at_once) {
    std::string pcmu_only = offer("INVITE", 1, "sendrecv");
    pcmu_only.replace(pcmu_only.find("RTP/AVP 0 8"), 11, "RTP/AVP 0  ");
    receive(pcmu_only);
    ASSERT_EQ(finals().size(), 1u);
    EXPECT_EQ(first_line(finals()[0]), "SIP/2.0 488 Not Acceptable");
    EXPECT_EQ(asked, std::vector<std::string>{"match_codecs"});
    EXPECT_TRUE(offered.empty());
}

bool no_ports(const call_port& leg, call_port_offer& offer, sdp&) {
    note_offer(leg, offer);
    asked.push_back("media_ports_unavailable");
    return true;
}
bool no_audio_ports(const call_port& leg, call_port_offer& offer) {
    note_offer(leg, offer);
    asked.push_back("audio_ports_unavailable");
    return true;
}

struct refused_for_ports_case {
    const char* what;
    bool callee_placed;   // a callee's leg is placed for the call, else call control answers it
};

// Media ports the caller's SDP would name cannot be had: the call is refused
// 503 with a Warning that says why, never answered with an SDP that carries
// nothing, and the port ends. So it is when call control answers the call,
// and when it places a callee's leg for it: the caller's ports are had before
// the callee's leg is, and that leg's INVITE never goes (it fails as one
// refused 503), so nobody is rung for a call that could not carry its audio.
TEST_F(call_port_rows_test, a_call_whose_media_ports_cannot_be_had_is_refused_503) {
    const refused_for_ports_case cases[] = {{"answered", false}, {"a callee's leg placed", true}};
    media.row.media_ports_unavailable = no_ports;
    media.row.audio_ports_unavailable = no_audio_ports;
    media.apply();
    for (const refused_for_ports_case& c : cases) {
        SCOPED_TRACE(c.what);
        call_ports_shutdown();
        offered.clear();
        receive(offer("INVITE", 1, "sendrecv"));
        ASSERT_EQ(offered.size(), 1u);
        sent.clear();
        asked.clear();
        int callee = -1;
        if (c.callee_placed) {
            outbound_leg leg;
            leg.call_id = str("rows-callee");
            leg.destinations = str("<sip:202@127.0.0.1:5070;transport=tcp>");
            leg.from = str("<sip:201@127.0.0.1>");
            leg.to = str("<sip:202@127.0.0.1>");
            leg.connection_id = str("tcp:7");
            leg.connected_leg = str(offered[0]);
            callee = call_port_create_outbound(leg);
        } else {
            call_answer_record record;
            record.code = 200;
            call_port_set_code(str(offered[0]), str(), str(), str("Ok"), str(), str(), record);
        }
        ASSERT_EQ(finals().size(), 1u);
        EXPECT_EQ(first_line(finals()[0]), "SIP/2.0 503 Service Unavailable");
        EXPECT_NE(finals()[0].find("\r\nWarning: 399 127.0.0.1 \"No media ports available\"\r\n"), std::string::npos)
            << finals()[0];
        EXPECT_TRUE(body_of(finals()[0]).empty());
        // Asked once, for the caller's SDP or, ahead of it, its audio; never
        // for the callee's SDP.
        EXPECT_EQ(std::count(asked.begin(), asked.end(), "media_ports_unavailable"), c.callee_placed ? 0 : 1);
        EXPECT_EQ(std::count(asked.begin(), asked.end(), "audio_ports_unavailable"), c.callee_placed ? 1 : 0);
        call_port* port = call_port_find(offered[0]);
        ASSERT_NE(port, nullptr);
        EXPECT_FALSE(port->active);
        EXPECT_EQ(port->state_code, 503);
        if (!c.callee_placed) continue;
        for (const std::string& text : sent) EXPECT_NE(text.rfind("INVITE ", 0), 0u) << "the callee was sent " << text;
        call_port* placed = call_port_find(callee);
        ASSERT_NE(placed, nullptr);
        EXPECT_TRUE(placed->ending.get().no_media_ports);
        EXPECT_FALSE(placed->invite_pending);
        EXPECT_TRUE(placed->cancel_timer.is_armed()) << "the callee's leg fails as one refused 503";
    }
}

int first_release = 0, second_release = 0;
void release_first(int) { first_release++; }
void release_second(int) { second_release++; }

TEST_F(call_port_rows_test, a_row_is_registered_once_and_an_empty_field_does_nothing) {
    call_port_media_withdraw();
    EXPECT_FALSE(call_port_media_registered());
    ASSERT_TRUE(call_port_media_register({.release = release_first}));
    EXPECT_FALSE(call_port_media_register({.release = release_second}));
    EXPECT_TRUE(test_log::logged(
        "The call port row call_port_media is registered already: the second registration is refused"));
    port_media().release(4);
    EXPECT_EQ(first_release, 1);
    EXPECT_EQ(second_release, 0);
    // Every field it left out answers as nothing had been asked.
    call_port& port = call_ports.at(allocate_call_port(str("rows-empty")));
    port_media().close_media(port, port.offer, str("bye"));
    EXPECT_EQ(port_media().judge_offer(port, port.offer, true), offer_verdict::take);
    EXPECT_EQ(port_media().process_sdp(port, port.offer, sdp(), sip_message()), sdp_taken::leg);
    call_port_events_withdraw();
    EXPECT_EQ(port_events().call_object(port.index), 0);
    EXPECT_TRUE(s(port_events().leg_registration(str("rows-empty"))).empty());
}

TEST_F(call_port_without_media_test, a_dialog_runs_with_no_media_state) {
    receive(request("INVITE", 1, "bare-1"));
    ASSERT_EQ(offered.size(), 1u);
    call_port* port = call_port_find(offered[0]);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(media_state_find(*port), nullptr) << "no media_setup, no state";

    call_answer_record record;
    record.code = 200;
    call_port_set_code(str(offered[0]), str(), str(), str("Ok"), str(), str(), record);
    ASSERT_EQ(finals().size(), 1u);
    EXPECT_EQ(first_line(finals()[0]), "SIP/2.0 200 Ok");
    std::string tag = to_tag_of(finals()[0]);
    receive(request("ACK", 1, "bare-1", tag));
    EXPECT_TRUE(port->dialog_active);
    EXPECT_EQ(media_state_find(*port), nullptr);

    sent.clear();
    receive(request("BYE", 2, "bare-1", tag));
    ASSERT_EQ(finals().size(), 1u);
    EXPECT_EQ(first_line(finals()[0]), "SIP/2.0 200 Ok");
    EXPECT_NE(finals()[0].find("\r\nCSeq: 2 BYE\r\n"), std::string::npos) << finals()[0];
    EXPECT_FALSE(port->active) << "the port ended";
    EXPECT_EQ(media_states_held(), held_before) << "the whole dialog made no state of the media engine's";
}

}  // namespace call_port_rows_test
