// The media time-out of a call port on a pinned control clock: its 10 second
// floor, the hold time-out, the legs it spares (live registration, multicast,
// Teams trunk), the INFO probe of a trunk leg and its answers, the "No Media"
// hang-up, and the maximum call duration.
#include "config/columns/trunks.h"
#include "config/settings.h"
#include "core/clock.h"
#include "core/timer.h"
#include "media/call_port_media.h"
#include "media/codec_registry.h"
#include "media/media_hangup_timers.h"
#include "media_test_util.h"
#include "sip/message.h"
#include "sip/pending_packets.h"
#include "sip/registrations.h"
#include "sip/response_handling.h"
#include "sip/sdp.h"
#include "storage/table.h"
#include "tests/sip/sip_test_util.h"
#include <gtest/gtest.h>

namespace media_hangup_timers_test {

using media_test::s;

namespace {

// Runs the control timers on a clock that moves only when a test moves it, then reads what became
// of a call port from its ending record, its offer, the pending SIP packets and the log. The clock
// value is the shared state: the fixture installs it as the scheduler's source, and each advance
// moves it before running the timers that have come due. Tests that loop shut all call ports down
// at the end of a round, because the next round allocates a port under the same call id.
usec_time fake_now;
usec_time fake_clock() { return fake_now; }

class media_hangup_timers_test : public media_test::media_dir_test {
protected:
    void SetUp() override {
        media_dir_test::SetUp();
        codec_registry_init();
        pending_packets.clear();
        // Set before the clock is installed, so the scheduler never reads the value the previous
        // test left behind. It is 7,000 seconds in microseconds.
        fake_now = usec_time(7000000000ULL);
        scheduler_set_test_source(fake_clock);
        media_hangup_timers_register();
    }
    void TearDown() override {
        pending_packets.clear();
        registrations_clear();
        // The source is process-wide, so it is taken out here; otherwise the stopped clock would
        // still be in place for whatever runs next.
        scheduler_set_test_source(nullptr);
        media_dir_test::TearDown();
    }
    call_port& port(const char* call_id = "leg@pbx") {
        call_port& p = call_ports.at(allocate_call_port(str(call_id)));
        p.local_party = name_addr::from_text(str("<sip:100@pbx.example>;tag=ours"));
        p.remote_party = name_addr::from_text(str("<sip:200@pbx.example>;tag=theirs"));
        // The route set is keyed by the remote party's tag, so this key has to match the "theirs"
        // in the line above.
        p.route_sets[str("theirs")].routes = {name_addr::from_text(str("<sip:200@127.0.0.2:5090>"))};
        // Starts as true so that a test can see the hang-up turn it off.
        p.offer.sending_media = true;
        return p;
    }
    // Runs the control timers due in the next seconds.
    void advance_seconds(double seconds) {
        // The extra microsecond puts the clock just past a deadline instead of exactly on it: 9.5
        // seconds add 9,500,001, still short of a 10 second timer. The cast is unsigned, so the
        // clock can only be moved forward.
        fake_now.v += uint64_t(seconds * 1000000) + 1;
        control_timer_queue.run_due(fake_now);
    }
    // Returns copies of the messages still pending for the call id, so the result does not depend
    // on the packets staying in the table. A call id without packets gives an empty list.
    std::vector<sip_message> sent(const char* call_id = "leg@pbx") {
        std::vector<sip_message> out;
        const std::set<uint32_t>* ids = pending_packets.ids_of(str(call_id));
        if (!ids) return out;
        for (uint32_t id : *ids) out.push_back(*pending_packets.find(id)->message);
        return out;
    }
    // A filled end reason is the mark of an ended leg; the port object itself is still there to be
    // read.
    static bool ended(const call_port& p) { return !p.ending.get().end_reason.empty(); }
};

TEST_F(media_hangup_timers_test, no_media_hangs_up_after_the_time_out_with_a_floor_of_ten_seconds) {
    struct row {
        int seconds;
        int effective;
    } rows[] = {{5, 10}, {9, 10}, {10, 10}, {30, 30}};
    for (const row& r : rows) {
        call_port& p = port();
        call_port_set_media_timeout(p, p.offer, r.seconds);
        EXPECT_EQ(p.offer.rtp_timeout_seconds, r.effective) << r.seconds;
        // Half a second short of the effective time-out. For the 5 second row this is 9.5 seconds,
        // so a leg ended at the configured 5 would fail here.
        advance_seconds(r.effective - 0.5);
        EXPECT_FALSE(ended(p)) << r.seconds;
        // Activity re-arms: the time-out counts from the last report.
        call_port_restart_media_timeout(p, p.offer, false);
        // In the 10 second rows this is 19 seconds after the first arming, well past that
        // deadline. The leg survives only if the restart replaced the old deadline instead of
        // adding a second one.
        advance_seconds(r.effective - 0.5);
        EXPECT_FALSE(ended(p)) << r.seconds;
        // Completes the period counted from the restart: 9,500,001 and 500,001 microseconds make
        // 10,000,002, just over 10 seconds.
        advance_seconds(0.5);
        EXPECT_EQ(s(p.ending.get().end_reason), "oneway") << r.seconds;
        EXPECT_EQ(s(p.ending.get().reason), "Preemption;cause=3;text=\"No Media\"");
        EXPECT_FALSE(p.offer.sending_media);
        EXPECT_TRUE(test_log::logged("Port " + std::to_string(p.index) + ": Media timeout with lost registration"));
        call_ports_shutdown();
    }
}

TEST_F(media_hangup_timers_test, hold_uses_the_hold_time_out) {
    struct row {
        const char* direction;
        // Only the directions in which the remote side does not receive-and-send normally get the
        // long time-out; a missing direction attribute counts like sendrecv.
        int seconds;
    } rows[] = {{"", 120}, {"a=sendrecv\r\n", 120}, {"a=sendonly\r\n", 3600}, {"a=inactive\r\n", 3600}};
    for (const row& r : rows) {
        call_port& p = port();
        std::string text = std::string("v=0\r\no=- 1 1 IN IP4 127.0.0.2\r\ns=-\r\nc=IN IP4 127.0.0.2\r\nt=0 0\r\n") +
                           "m=audio 4000 RTP/AVP 0\r\n" + r.direction;
        p.offer.remote_sdp = sdp::from_text(str(text.c_str()));
        // No number of seconds is passed in: the time-out is chosen from the direction in the
        // remote SDP, which therefore has to be set first.
        call_port_media_established(p, p.offer);
        EXPECT_EQ(p.offer.rtp_timeout_seconds, r.seconds) << r.direction;
        EXPECT_TRUE(p.offer.rtp_hangup.is_armed());
        call_ports_shutdown();
    }
}

TEST_F(media_hangup_timers_test, legs_that_are_spared) {
    // A live registration keeps the leg until it goes; multicast and recording
    // legs and Teams trunks never end for missing media.
    call_port& p = port();
    p.registration = str("reg-1@phone");
    // The result is not used. The call is here so that the registration counts as live until it is
    // forgotten further down.
    registration_get(str("reg-1@phone"));
    call_port_set_media_timeout(p, p.offer, 10);
    advance_seconds(10);
    EXPECT_FALSE(ended(p));
    // The expiry arms the timer again, which is what lets a later expiry notice that the
    // registration has gone.
    EXPECT_TRUE(p.offer.rtp_hangup.is_armed());
    EXPECT_TRUE(test_log::logged("Port " + std::to_string(p.index) +
                                 ": No RTP received but registration still active"));
    registration_forget(str("reg-1@phone"));
    advance_seconds(10);
    EXPECT_EQ(s(p.ending.get().end_reason), "oneway");
    call_ports_shutdown();

    int teams = trunks::rows.new_row(false);
    trunks::rows.set(teams, trunks::teams, str("true"), false, false);
    for (const char* registration : {":mcast:", ":rec:", ""}) {
        call_port& q = port();
        q.registration = str(registration);
        // Only the entry without registration text gets the trunk, so each round tests one reason
        // for sparing the leg. The trunk id is the row number as text.
        if (!*registration) q.trunk_id = str(teams);
        call_port_set_media_timeout(q, q.offer, 10);
        // Three whole periods, because a leg spared at the first expiry must also be spared at the
        // later ones.
        for (int i = 0; i < 3; i++) advance_seconds(10);
        EXPECT_FALSE(ended(q)) << registration;
        EXPECT_TRUE(q.offer.rtp_hangup.is_armed()) << registration;
        // A spared leg is not probed either, which sets the Teams trunk apart from the ordinary
        // trunk in the next test.
        EXPECT_TRUE(sent().empty()) << registration;
        call_ports_shutdown();
    }
}

TEST_F(media_hangup_timers_test, a_trunk_leg_is_probed_with_info) {
    int row = trunks::rows.new_row(false);
    // The row has a name but no Teams mark, and that is enough for the leg to be probed instead of
    // spared.
    trunks::rows.set(row, trunks::name, str("carrier"), false, false);
    call_port& p = port();
    p.trunk_id = str(row);
    call_port_set_media_timeout(p, p.offer, 10);
    advance_seconds(10);
    std::vector<sip_message> out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].method, sip_method_info);
    EXPECT_TRUE(out[0].body_parts.empty());
    EXPECT_FALSE(p.offer.rtp_hangup.is_armed()) << "the answer decides";
    // Without a SIP socket in the test the transport answers the INFO itself,
    // as it does when the trunk never answers: the call ends.
    EXPECT_FALSE(p.audit_pending);
    EXPECT_EQ(s(p.ending.get().end_reason), "oneway");
    // The reason text tells this path from a hang-up without a probe, which says "No Media"; the
    // end reason is "oneway" in both.
    EXPECT_EQ(s(p.ending.get().reason), "Preemption;cause=3;text=\"Media Timeout\"");
}

TEST_F(media_hangup_timers_test, the_answer_to_the_probe_decides) {
    struct answer {
        int code;
        bool local;
        bool ends;
    } answers[] = {{200, false, false}, {415, false, false}, {481, false, true}, {408, false, true},
                   {404, false, true},  {503, true, true}};
    for (const answer& a : answers) {
        call_port& p = port();
        // These lines put the port by hand into the state a sent probe leaves: an answer awaited
        // and the timer off. The 10 seconds give the timer a period to run with if the answer
        // keeps the call.
        p.offer.rtp_timeout_seconds = 10;
        p.audit_pending = true;
        p.offer.rtp_hangup.cancel();
        sip_message info;
        info.method = sip_method_info;
        info.cseq = 9;
        info.cseq_method = sip_method_info;
        info.call_id = p.call_id;
        // The response is built from the request, so the call id and the CSeq method that tie it
        // to the INFO have to be filled in before.
        sip_message response = sip_message::make_response(a.code, str("x"), info);
        response.local_origin = a.local;
        p.receive_response(response);
        EXPECT_FALSE(p.audit_pending);
        if (a.ends) {
            EXPECT_EQ(s(p.ending.get().end_reason), "oneway") << a.code;
            EXPECT_EQ(s(p.ending.get().reason), "Preemption;cause=3;text=\"Media Timeout\"") << a.code;
        } else {
            EXPECT_FALSE(ended(p)) << a.code;
            EXPECT_TRUE(p.offer.rtp_hangup.is_armed()) << a.code << ": the timer runs again";
        }
        call_ports_shutdown();
    }
}

// One configured maximum and whether it should arm a timer; of the values used, only 30 does.
struct duration_case {
    int seconds;
    bool limited;
};

// A known maximum ends the leg when it is reached (an unanswered one with
// 580); 0 or less leaves the call unlimited.
TEST_F(media_hangup_timers_test, the_maximum_duration_ends_the_leg_only_when_positive) {
    const duration_case cases[] = {{0, false}, {-1, false}, {30, true}};
    for (const duration_case& c : cases) {
        SCOPED_TRACE(c.seconds);
        call_port& p = port();
        p.inbound = true;
        p.limit_duration(c.seconds);
        EXPECT_EQ(p.abs_timer.is_armed(), c.limited);
        // One second short of the maximum of 30. The next step brings the total to 30,000,002
        // microseconds, so the limit falls between the two checks.
        advance_seconds(29);
        EXPECT_FALSE(ended(p));
        advance_seconds(1);
        EXPECT_EQ(p.hangup_pending, c.limited);
        if (c.limited) {
            EXPECT_EQ(p.state_code, 580);
            EXPECT_EQ(s(p.ending.get().reason), "Preemption;cause=3;text=\"Maximum Call Duration\"");
            EXPECT_TRUE(test_log::logged("Port " + std::to_string(p.index) + ": Maximum call duration for leg@pbx"));
        } else {
            EXPECT_NE(p.state_code, 580);
        }
        call_ports_shutdown();
    }
}

TEST_F(media_hangup_timers_test, a_timer_of_a_port_that_is_gone_only_logs) {
    // The handlers are given a port index and must look it up, so a port that has gone leads to a
    // log line. None of these indexes was allocated here, and returning normally is part of what
    // is tested.
    call_port_rtp_hangup(4711);
    EXPECT_TRUE(test_log::logged("Call for RTP timeout not found"));
    call_port_abs_hangup(str("1"), 4712);
    EXPECT_TRUE(test_log::logged("Maximum call duration: Call 4712 not found"));
    resource_hangup(4713, 90, str("50"), 1);
    EXPECT_TRUE(test_log::logged("Resouce Exhaustion: Call 4713 not found"));
}

}  // namespace

}  // namespace media_hangup_timers_test
