// Control-thread media operations of a call port: the codec preference of a
// leg, the re-INVITE decision, and the RTP thread's load figures.
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "media/call_port_control.h"
#include "media/call_port_media.h"
#include "media/media_fields.h"
#include "media/media_protocol.h"
#include "media/port_media_state.h"
#include "sip/call_port_offers.h"
#include "media_loop_harness.h"
#include "media_test_util.h"

namespace call_port_control_test {

using test_log::logged;

namespace {

// Checks decisions about a call port by what they leave behind: the codec list in its offer, the
// SDP session version of the side chosen for a re-INVITE, load events in the event pipe, and burst
// commands for the media thread. Table rows set up ports in call_ports, run the operation and
// compare. The ports, the log and the settings are shared by the rows, so the re-INVITE tests drop
// the ports before each row, while the burst test keeps them and gives each row Call-IDs of its
// own.
class call_port_control_test : public media_test::media_dir_test {
protected:
    void SetUp() override {
        media_test::media_dir_test::SetUp();
        codec_registry_reset();
        codec_registry_init();
    }
};

TEST_F(call_port_control_test, codec_preference_of_a_leg) {
    const codec_list_rule completed = codec_list_rule::completed, as_listed = codec_list_rule::as_listed;
    struct {
        const char* names;
        // Caps the voice codecs, and the telephone events come on top: "opus" completed with limit
        // 3 gives 11, 5, 6 and then 1 and 4. With limit 0 the list stays empty, events included.
        int limit;
        codec_list_rule rule;
        // Numbers of the engine's own codecs, not RTP payload types: "18 0 8" cut at 2 gives 10
        // and 5, then event codec 1. Event codec 4 appears in the rows whose list holds 11, opus,
        // and 1 in those with another voice codec.
        std::vector<int> codecs;
    } cases[] = {
        // The named codecs first, then the engine's other voice codecs in the
        // default preference's order while the limit allows, then the
        // telephone events.
        {"alaw ulaw opus", 2, completed, {6, 5, 1}},
        {"opus", 10, completed, {11, 5, 6, 9, 10, 7, 8, 1, 4}},
        {"opus", 3, completed, {11, 5, 6, 1, 4}},
        {"g722 opus", 10, completed, {9, 11, 5, 6, 10, 7, 8, 1, 4}},
        {"ulaw  alaw", 10, completed, {5, 6, 11, 9, 10, 7, 8, 1, 4}},
        {"ilbc speex", 10, completed, {5, 6, 11, 9, 10, 7, 8, 1, 4}},
        {"g726-32", 1, completed, {8, 1}},
        {"ulaw", 0, completed, {}},
        // An operator's own list: those codecs, in its order, and the events.
        {"0", 256, as_listed, {5, 1}},
        {"9", 256, as_listed, {9, 1}},
        {"opus 0", 256, as_listed, {11, 5, 1, 4}},
        {"opus", 256, as_listed, {11, 4}},
        {"18 0 8", 2, as_listed, {10, 5, 1}},
        {"0 8 13", 256, as_listed, {5, 6, 12, 1}},
        // One that names no codec the engine knows is completed all the same.
        {"ilbc speex", 256, as_listed, {5, 6, 11, 9, 10, 7, 8, 1, 4}},
    };
    call_port& port = call_ports.at(allocate_call_port(str("c")));
    for (const auto& c : cases) {
        set_codec_preference(port, port.offer, str(c.names), c.limit, c.rule);
        EXPECT_EQ(port.offer.codecs.preference, c.codecs) << c.names << " " << int(c.rule);
    }
    EXPECT_TRUE(logged("Set codecs to alaw ulaw opus preference count 3"));
    EXPECT_TRUE(logged("Port " + std::to_string(port.index) +
                       ": No codec of \"ilbc speex\" is known, the other codecs are added"));
    codec_preference_parse(str("pcmu g729"));
    // With no names the leg takes the system's preference and the limit of 1 does not cut it: 5
    // and 10 for pcmu and g729, then the other voice codecs and both event codecs, nine in all.
    set_codec_preference(port, port.offer, str(), 1);
    EXPECT_EQ(port.offer.codecs.preference, (std::vector<int>{5, 10, 6, 11, 9, 7, 8, 1, 4}));
    EXPECT_TRUE(logged("Set codec preference count 9"));
    // An empty list is the system's, whatever the rule.
    set_codec_preference(port, port.offer, str(), 256, as_listed);
    EXPECT_EQ(port.offer.codecs.preference, (std::vector<int>{5, 10, 6, 11, 9, 7, 8, 1, 4}));
    codec_preference_parse(str());
}

TEST_F(call_port_control_test, reinvite_decisions) {
    struct {
        const char* label;
        const char* trunk_a;   // this port's trunk, the other's
        const char* trunk_b;
        int offer_a, offer_b;  // SDP states
        // The two rows with state 3 differ in this alone: with an offer still open the other side
        // is renegotiated if its peer takes UPDATE, otherwise neither side is.
        bool update_b;         // the other's peer supports UPDATE
        bool trunk_setting;
        const char* line;      // the deciding log line
        int renegotiated;      // 0 this port, 1 the other, -1 none
    } cases[] = {
        {"devices, neither answered", "", "", 0, 0, false, false, "Cannot perform Re-INVITE", -1},
        {"devices, this one answered", "", "", 4, 0, false, false, "Performing Re-INVITE", 1},
        {"devices, the other answered", "", "", 0, 4, false, false, "Performing Re-INVITE", 0},
        {"only the other on a trunk", "", "t", 1, 1, false, false, "Performing Re-INVITE", 0},
        {"only this on a trunk, offer out without UPDATE", "t", "", 0, 3, false, false,
         "Cannot send Re-INVITE (offer has already been sent and UA does not support UPDATE)", -1},
        {"only this on a trunk, offer out with UPDATE", "t", "", 0, 3, true, false, "Performing Re-INVITE", 1},
        {"both on trunks, setting off", "t", "u", 0, 0, false, false, "Cannot perform Re-INVITE", -1},
        {"both on trunks, setting on", "t", "u", 0, 0, false, true, "Performing Re-INVITE", 0},
    };
    for (const auto& c : cases) {
        call_ports_shutdown();
        // Several rows expect the same line, so one left from the row before would let this one
        // pass wrongly.
        log_clear();
        settings_store_value(setting_trunk_reinvite, str(c.trunk_setting ? "true" : "false"));
        int a = allocate_call_port(str("a"));
        int b = allocate_call_port(str("b"));
        call_port* ports[2] = {&call_ports.at(a), &call_ports.at(b)};
        ports[0]->trunk_id = str(c.trunk_a);
        ports[1]->trunk_id = str(c.trunk_b);
        ports[0]->offer.offer_state = c.offer_a;
        ports[1]->offer.offer_state = c.offer_b;
        ports[1]->offer.peer_update = c.update_b;
        // Both sides start at 9 and a renegotiated side moves to 10, so the loop below sees which
        // side was chosen and that the other was left alone. With -1 both must still be 9.
        for (call_port* p : ports) p->offer.local_sdp.session_version = str("9");
        set_peer((*ports[0]).offer, b);
        reinvite(*ports[0]);
        EXPECT_TRUE(logged(c.line)) << c.label;
        for (int i = 0; i < 2; i++)
            EXPECT_EQ(ports[i]->offer.local_sdp.session_version, str(i == c.renegotiated ? "10" : "9")) << c.label;
    }
    // No other side at all.
    call_ports_shutdown();
    call_port& lone = call_ports.at(allocate_call_port(str("lone")));
    reinvite(lone);
    EXPECT_TRUE(logged("Re-INVITE is not possible because there is no other side"));
}

TEST_F(call_port_control_test, can_reinvite_table) {
    struct {
        const char* label;
        int state, other_state;
        bool invite_out, other_exists;
        bool expected;
    } cases[] = {
        {"both answered", 200, 200, false, true, true},
        {"this not answered", 180, 200, false, true, false},
        {"other not answered", 200, 183, false, true, false},
        {"own INVITE in progress", 200, 200, true, true, false},
        {"other gone", 200, 0, false, false, true},
    };
    for (const auto& c : cases) {
        call_ports_shutdown();
        int a = allocate_call_port(str("a"));
        int b = allocate_call_port(str("b"));
        call_port& p = call_ports.at(a);
        p.state_code = c.state;
        call_ports.at(b).state_code = c.other_state;
        if (c.invite_out) p.last_invite_sent.edit().method = str("INVITE");
        // Index 50 belongs to no port, as just two were allocated after the shutdown. A peer that
        // is named but gone does not stand in the way, whereas the port below with no peer at all
        // is refused.
        set_peer(p.offer, c.other_exists ? b : 50);
        EXPECT_EQ(can_reinvite(p), c.expected) << c.label;
    }
    call_port& alone = call_ports.at(allocate_call_port(str("x")));
    alone.state_code = 200;
    EXPECT_FALSE(can_reinvite(alone));
}

// Load figures: windows of at least 200 ms, smoothed by 1/8, posted on change.
TEST_F(call_port_control_test, load_figures_from_fake_times) {
    media_harness::loop_harness h;
    h.open();
    uint64_t t = 1000000000ULL;
    // One turn of the media loop in made-up time: busy from the end of the last wait to the start
    // of the next, then idle until that wait ends. The time moves on to that end, so the turns
    // join without a gap.
    auto pass = [&](int busy_ms, int idle_ms) {
        usec_time previous_end(t);
        usec_time wait_start(t + uint64_t(busy_ms) * 1000);
        usec_time wait_end(t + uint64_t(busy_ms + idle_ms) * 1000);
        rtp_performance_statistics(previous_end, wait_start, wait_end);
        t += uint64_t(busy_ms + idle_ms) * 1000;
    };
    // Collects the load events that came since the last look: 899 is later expected alone, without
    // the 313 before it. The pipe is flushed before each look.
    auto loads = [&] {
        std::vector<int> out;
        for (const media_harness::event_seen& e : h.events())
            if (e.tag == int(media_event::load)) out.push_back(e.fields().number(media_field::media_load, -1));
        return out;
    };
    pass(50, 50);   // 100 ms: too short a window
    flush_event_pipe();
    EXPECT_TRUE(loads().empty());
    // With the turn before, 50 ms of 200 ms were busy, 2500 in hundredths of a percent. The 4 is
    // half the divisor, so the division rounds to nearest: 2504 / 8 = 313.
    pass(0, 100);   // the window reaches 200 ms: 25 % busy
    flush_event_pipe();
    EXPECT_EQ(loads(), std::vector<int>{313});   // (0 * 7 + 2500 + 4) / 8
    pass(100, 100);  // 50 %
    flush_event_pipe();
    EXPECT_EQ(loads(), std::vector<int>{899});   // (313 * 7 + 5000 + 4) / 8
    // A turn of no length adds nothing to the window and must not be divided by; the 200 ms of the
    // next one then fill it alone.
    pass(0, 0);      // nothing measured
    pass(0, 200);    // idle
    flush_event_pipe();
    EXPECT_EQ(loads(), std::vector<int>{787});   // (899 * 7 + 0 + 4) / 8
    h.close();
}

// The inbound burst setting reaches a leg's media port only where its scope
// word fits the leg, once per value; a value that did not fit is tried again
// at the next state change.
TEST_F(call_port_control_test, inbound_burst_goes_to_the_legs_it_names) {
    ASSERT_TRUE(create_thread_pipes());
    enum peer_kind { no_peer, phone_peer, trunk_peer, browser_peer, two_peers };
    struct {
        // A scope word, with parameters after a colon where there are any. The word has to match
        // in full: "allx" sends nothing.
        const char* value;
        bool webrtc;
        peer_kind peer;
        bool sent;
    } cases[] = {
        {"all", false, no_peer, true},
        {"all:min=3;max=5", false, no_peer, true},
        {"wrtc", true, no_peer, true},
        {"wrtc:max=20", false, no_peer, false},
        {"other-phone", false, phone_peer, true},
        {"other-phone:trigger=5", false, trunk_peer, false},
        {"other-phone", false, browser_peer, false},
        {"other-phone", false, two_peers, false},
        {"other-phone", false, no_peer, false},
        {"allx", false, no_peer, false},
        {"", true, no_peer, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        ctrl_write_setting(setting_inbound_burst, str(c.value));
        std::string prefix = "burst-" + std::to_string(n++);
        call_port& port = call_ports.at(allocate_call_port(str((prefix + "-a").c_str())));
        port.webrtc = c.webrtc;
        // For other-phone one linked port is needed: the rows with none and with two expect no
        // command.
        int peers = c.peer == no_peer ? 0 : c.peer == two_peers ? 2 : 1;
        for (int i = 0; i < peers; i++) {
            call_port& other = call_ports.at(allocate_call_port(str((prefix + "-b").c_str())));
            if (c.peer == trunk_peer) other.trunk_id = str("3");
            if (c.peer == browser_peer) other.webrtc = true;
            // Two peers get the same Call-ID but different indexes, and the set holds indexes, so
            // both count.
            port.offer.linked_ports.insert(other.index);
        }
        open_media_port(port);
        (void)media_test::posted_commands();
        // What the leg's every change of state code runs.
        for (int code : {100, 180, 200}) {
            port.state_code = code;
            port_media().post_state(port, port.offer);
        }
        std::vector<std::string> sent;
        for (auto& [tag, f] : media_test::posted_commands())
            if (tag == int(media_command::inbound_burst)) {
                EXPECT_EQ(f.number(media_field::port_index, -1), port.index);
                sent.push_back(media_test::s(f.text(media_field::inbound_bursts)));
            }
        if (c.sent) {
            // Three state changes but a single command: inbound_burst_applied remembers the value
            // sent, so 180 and 200 do not send it again.
            EXPECT_EQ(sent, std::vector<std::string>{c.value});
            EXPECT_EQ(media_state_of(port).inbound_burst_applied, str(c.value));
        } else {
            EXPECT_TRUE(sent.empty());
            EXPECT_TRUE(media_state_of(port).inbound_burst_applied.empty());
        }
    }
    // A new value is sent again at the next state change.
    ctrl_write_setting(setting_inbound_burst, str("all"));
    call_port& port = call_ports.at(allocate_call_port(str("burst-change")));
    open_media_port(port);
    port_media().post_state(port, port.offer);
    // The leg has "all" by now. The commands are read away after this write, so the one expected
    // below must come from the state change and not from the write.
    ctrl_write_setting(setting_inbound_burst, str("all:max=9"));
    (void)media_test::posted_commands();
    port.state_code = 180;
    port_media().post_state(port, port.offer);
    std::vector<std::string> sent;
    for (auto& [tag, f] : media_test::posted_commands())
        if (tag == int(media_command::inbound_burst)) sent.push_back(media_test::s(f.text(media_field::inbound_bursts)));
    EXPECT_EQ(sent, std::vector<std::string>{"all:max=9"});
}

}  // namespace

}  // namespace call_port_control_test
