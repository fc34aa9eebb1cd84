// A call port needs nothing of the media engine's own state: with a media row
// that only takes offers and builds ours (no media_setup, so no state of the
// media engine's is made for the port), an INVITE is admitted and answered, its ACK taken and
// the caller's BYE answered, and no state of the media engine's exists for
// the port at any step.
#include "calls/call_facts.h"
#include "core/str.h"
#include "media/port_media_state.h"
#include "sip/call_port_interface.h"
#include "sip/call_ports.h"
#include "sip/leg_control.h"
#include "sip/sdp.h"
#include "call_port_fixture.h"
#include "sip_test_util.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace call_port_without_media_test {

namespace {

using call_port_fixture::first_line;

std::vector<std::string>& sent = call_port_fixture::sent_texts();
std::vector<int> offered;

void admit(const incoming_call& info) {
    call_port_admit(0, str("127.0.0.0/8"), info.call_id, str(), {}, false, false, false, false, 0);
}
void new_call(incoming_call& info) { offered.push_back(info.call_id.to_int()); }
// The media row's fields: an INVITE's offer (none here) is taken, and our
// offer is built into what the port shares, its local SDP and codecs.
bool taken(call_port&, const sip_message&) { return true; }
void build(call_port& port) {
    port.local_sdp = sdp::from_text(str("v=0\r\no=stand-in 7 7 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                                        "m=audio 4000 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\na=sendrecv\r\n"));
    port.codecs.add(8, 8);
}

std::string request(const std::string& method, int cseq, const std::string& to_tag) {
    return method + " sip:100@127.0.0.1 SIP/2.0\n"
                    "Via: SIP/2.0/TCP 127.0.0.1:5070;branch=z9hG4bK-bare-" + method + std::to_string(cseq) + "\n"
                    "From: <sip:200@127.0.0.1>;tag=caller1\n"
                    "To: <sip:100@127.0.0.1>" + (to_tag.empty() ? "" : ";tag=" + to_tag) + "\n"
                    "Call-ID: bare-1\n"
                    "CSeq: " + std::to_string(cseq) + " " + method + "\n"
                    "Contact: <sip:200@127.0.0.1:5070;transport=tcp>\n"
                    "Max-Forwards: 70\n"
                    "Content-Length: 0\n\n";
}

std::string to_tag_of(const std::string& text) {
    size_t tag = text.find(";tag=", text.find("\r\nTo: "));
    return text.substr(tag + 5, text.find("\r\n", tag) - tag - 5);
}

// The final answers sent, first lines.
std::vector<std::string> finals() {
    std::vector<std::string> out;
    for (const std::string& t : sent)
        if (t.rfind("SIP/2.0 ", 0) == 0 && t.compare(8, 1, "1") != 0) out.push_back(t);
    return out;
}

class call_port_without_media_test : public call_port_fixture::stage {
protected:
    void SetUp() override {
        stage::SetUp();
        offered.clear();
        media.row = {.build_local_sdp = build, .exchange_offer = taken};
        media.apply();
        events.row = {
            .inbound_call_authentication = admit,
            .raise_new_call = new_call,
            .call_object = call_facts_port_call_object,
            .leg = call_facts_port_leg,
        };
        events.apply();
        held_before = media_states_held();
    }
    int held_before = 0;
};

}  // namespace

TEST_F(call_port_without_media_test, a_dialog_runs_with_no_media_state) {
    receive(request("INVITE", 1, ""));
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
    receive(request("ACK", 1, tag));
    EXPECT_TRUE(port->dialog_active);
    EXPECT_EQ(media_state_find(*port), nullptr);

    sent.clear();
    receive(request("BYE", 2, tag));
    ASSERT_EQ(finals().size(), 1u);
    EXPECT_EQ(first_line(finals()[0]), "SIP/2.0 200 Ok");
    EXPECT_NE(finals()[0].find("\r\nCSeq: 2 BYE\r\n"), std::string::npos) << finals()[0];
    EXPECT_FALSE(port->active) << "the port ended";
    EXPECT_EQ(media_states_held(), held_before) << "the whole dialog made no state of the media engine's";
}

}  // namespace call_port_without_media_test
