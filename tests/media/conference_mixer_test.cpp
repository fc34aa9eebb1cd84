/*
 * Drives conference mixers by hand, one tick at a time, and checks what each port would hear.
 * Ports are created and moved in and out of rooms by commands sent through the loop harness, while
 * audio goes straight into the mixer with add_frame. A call of mix_tick then leaves the mixed
 * frames in the ports' input slots, where heard takes them out again. The scheduler reads a pinned
 * time that moves only when a test changes it, so deadlines can be compared exactly.
 */
#include "core/clock.h"
#include "core/timer.h"
#include "media/audio_cache.h"
#include "media/codec_registry.h"
#include "media/conference_mixer.h"
#include "media/media_port.h"
#include "media_loop_harness.h"
#include "media_test_util.h"
#include <gtest/gtest.h>

namespace conference_mixer_test {

using namespace media_harness;
using media_test::s;

namespace {

// Low byte first, two's complement: -1000 is 0xFC18 and becomes the bytes 18 FC.
str le16(int v) {
    str out;
    out += char(v & 0xFF);
    out += char((v >> 8) & 0xFF);
    return out;
}

// All 80 samples (160 bytes) are equal, so checking sample 0 of a mix is enough.
str constant(int value) {
    str out;
    for (int i = 0; i < 80; i++) out += le16(value);
    return out;
}

// Reverses le16; the int16_t cast brings the sign back, turning 64536 (0xFC18) into -1000.
int sample(const str& text, int i) { return int16_t(uint16_t(text.at(2 * i) | (text.at(2 * i + 1) << 8))); }

uint64_t now_us = 7000000000;
usec_time pinned() { return usec_time(now_us); }

class conference_mixer_test : public media_test::media_dir_test {
protected:
    loop_harness h;
    void SetUp() override {
        media_dir_test::SetUp();
        h.open();
        // A test may have advanced the time, so each one starts again from the same value.
        now_us = 7000000000;
        scheduler_set_test_source(pinned);
    }
    // The loop closes before the base fixture is torn down, the reverse of SetUp, so it never
    // outlives what the base set up.
    void TearDown() override {
        h.close();
        scheduler_set_test_source(nullptr);
        media_dir_test::TearDown();
    }
    // The port must exist before the conference command names it. The index is also the key under
    // which the mixer keeps the member.
    rtp_port& join(int index, int conference) {
        h.send(C::create_port, port_field(index));
        h.send(C::conference, port_field(index) + field(F::port_conference, conference));
        return *media_port_at(index);
    }
    // The frame the mixer handed to the port in its conference slot.
    static str heard(rtp_port& p) {
        int i = p.find_input_slot(p.id, 2);
        if (i < 0) return str();
        media_input_slot& slot = p.inputs[i];
        // Equal positions mean an empty ring. The empty string returned then has no samples, so
        // call sample only when a frame is expected.
        if (slot.read_pos == slot.write_pos) return str();
        str f = slot.frame(slot.read_pos);
        // Consumes the frame, so the next call sees the following tick; the position wraps at
        // media_input_frames.
        slot.read_pos = (slot.read_pos + 1) % media_input_frames;
        return f;
    }
};

TEST_F(conference_mixer_test, mix_minus_and_clamp) {
    rtp_port& a = join(1, 5);
    rtp_port& b = join(2, 5);
    rtp_port& c = join(3, 5);
    conference_mixer* m = conference_mixer_find(5);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->members.size(), 3u);
    m->add_frame(1, constant(20000));
    m->add_frame(2, constant(15000));
    m->add_frame(3, constant(-1000));
    m->set_recording(str("r"), str("rec/conf.wav"), 1, 0, false);
    m->mix_tick();
    // Each member hears the total of 34000 minus its own input: 34000 - 20000 = 14000 for a, 19000
    // for b. For c it is 35000, which would wrap to -30536 in 16 bits.
    EXPECT_EQ(sample(heard(a), 0), 14000);
    EXPECT_EQ(sample(heard(b), 0), 19000);
    EXPECT_EQ(sample(heard(c), 0), 32767) << "clamped, not wrapped";
    // A member without a frame hears the others unchanged.
    m->add_frame(1, constant(100));
    m->mix_tick();
    EXPECT_EQ(sample(heard(a), 0), 0);
    // Exactly 100 also shows that the first tick used up its frames and nothing of them is mixed
    // again.
    EXPECT_EQ(sample(heard(b), 0), 100);
}

TEST_F(conference_mixer_test, echo_gate_rejects_quiet_input_under_loud_output) {
    join(1, 6);
    conference_mixer* m = conference_mixer_find(6);
    conference_member& member = m->members[1];
    // Set directly in place of a loud mix having been played to the member.
    member.level_out = 20000;
    member.gate = 2048;
    m->add_frame(1, constant(100));
    EXPECT_EQ(member.queued(), 0);
    // One rejected frame lowers the gate by one integer step, here from 2048 to 2047.
    EXPECT_EQ(member.gate, 2048 * 2047 / 2048);
    member.gate = 1024;
    m->add_frame(1, constant(100));
    // Another step would give 1024 * 2047 / 2048 = 1023, so the lower bound takes effect.
    EXPECT_EQ(member.gate, 1024) << "never below 1024";
    member.level_out = 0;
    m->add_frame(1, constant(100));
    // With no output the same quiet frame passes; a count of 1 confirms that both earlier ones
    // were dropped.
    EXPECT_EQ(member.queued(), 1);
}

TEST_F(conference_mixer_test, at_most_six_frames_queued) {
    join(1, 7);
    conference_mixer* m = conference_mixer_find(7);
    // Only the count is checked, not which of the ten frames are kept.
    for (int i = 0; i < 10; i++) m->add_frame(1, constant(5000 + i));
    EXPECT_EQ(m->members[1].queued(), 6);
    m->add_frame(1, str('x', 100));
    EXPECT_EQ(m->members[1].queued(), 6);
}

TEST_F(conference_mixer_test, late_clock_fires_at_once_and_continues) {
    join(1, 8);
    conference_mixer* m = conference_mixer_find(8);
    int64_t start = int64_t(now_us);
    EXPECT_EQ(m->next_tick, start + 20000);
    // The tick was due at start + 20000, so it is now 80000 microseconds late.
    now_us += 100000;
    m->schedule_clock();
    EXPECT_EQ(m->next_tick, int64_t(now_us)) << "missed ticks are not made up";
    m->schedule_clock();
    // The time has not moved since, so the normal 20000 step is counted from the late tick.
    EXPECT_EQ(m->next_tick, int64_t(now_us) + 20000);
}

TEST_F(conference_mixer_test, play_queue_and_last_leave) {
    join(1, 9);
    join(2, 9);
    conference_mixer* m = conference_mixer_find(9);
    m->play(str("space1 dtmf:1:10"));
    EXPECT_EQ(s(m->source.source_name()), "space");
    // The first item starts at once and leaves the pending list; later play calls append to that
    // list.
    EXPECT_EQ(s(m->pending_sources), "dtmf:1:10");
    m->play(str("dtmf:2:10"));
    EXPECT_EQ(s(m->pending_sources), "dtmf:1:10 dtmf:2:10");
    // Eleven ticks are enough to finish the first item and start the next. Key code 1 shows that
    // the queue runs in order.
    for (int i = 0; i < 11; i++) m->mix_tick();
    EXPECT_EQ(s(m->source.source_name()), "dtmf");
    EXPECT_EQ(m->source.key_code(), 1);
    m->set_recording(str("r"), str("rec/c.wav"), 7, 0, false);
    // Conference 0 means leaving the room.
    h.send(C::conference, port_field(1) + field(F::port_conference, 0));
    EXPECT_NE(conference_mixer_find(9), nullptr);
    h.send(C::conference, port_field(2) + field(F::port_conference, 0));
    // From here on m is no longer used; the room is looked up anew by number.
    EXPECT_EQ(conference_mixer_find(9), nullptr) << "the last leave removes the mixer";
    bool finished = false;
    for (const event_seen& e : h.events()) finished |= e.tag == int(E::file_finish);
    EXPECT_TRUE(finished) << "and closes its recording";
    join(1, 9);
    EXPECT_TRUE(conference_mixer_find(9)->recordings.empty()) << "a fresh mixer";
}

TEST_F(conference_mixer_test, deleted_port_leaves) {
    join(1, 10);
    join(2, 10);
    // No leave command is sent: deleting the port has to end its membership too.
    h.send(C::delete_port, port_field(1));
    ASSERT_NE(conference_mixer_find(10), nullptr);
    EXPECT_EQ(conference_mixer_find(10)->members.size(), 1u);
    h.send(C::delete_port, port_field(2));
    EXPECT_EQ(conference_mixer_find(10), nullptr);
}

TEST_F(conference_mixer_test, listeners_get_each_frame) {
    h.send(C::create_port, port_field(1));
    h.send(C::create_port, port_field(2));
    h.send(C::create_port, port_field(3));
    rtp_port& p = *media_port_at(1);
    p.add_listener(3);
    p.add_listener(2);
    send_to_listeners(p, constant(42));
    for (int x : {2, 3}) {
        rtp_port& l = *media_port_at(x);
        // Listener audio is found under the sending port's id with kind 1, whereas heard looks for
        // kind 2.
        int i = l.find_input_slot(1, 1);
        ASSERT_GE(i, 0);
        EXPECT_EQ(l.inputs[i].fill_level(), 1) << x;
    }
}

}  // namespace

TEST_F(conference_mixer_test, mute_all_leaves_out_members_without_the_moderator_flag) {
    rtp_port& chair = join(1, 11);
    // Repeating the conference command for the room the port is already in, now with
    // conference_accepted, makes it the moderator.
    h.send(C::conference, port_field(1) + field(F::port_conference, 11) + field(F::conference_accepted, str("true")));
    rtp_port& a = join(2, 11);
    rtp_port& b = join(3, 11);
    conference_mixer* m = conference_mixer_find(11);
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(m->members[1].moderator);
    EXPECT_FALSE(m->members[2].moderator);
    h.send(C::conference_mute_all, field(F::conference_id, 11) + field(F::muted, str("true")));
    EXPECT_TRUE(m->mute_all);
    m->add_frame(1, constant(500));
    m->add_frame(2, constant(1000));
    m->add_frame(3, constant(1500));
    m->mix_tick();
    EXPECT_EQ(sample(heard(a), 0), 500) << "only the moderator is heard";
    EXPECT_EQ(sample(heard(b), 0), 500);
    // The moderator's own 500 is subtracted and the muted 1000 and 1500 never enter the sum, which
    // leaves 0.
    EXPECT_EQ(sample(heard(chair), 0), 0);
    h.send(C::conference_mute_all, field(F::conference_id, 11) + field(F::muted, str("false")));
    m->add_frame(1, constant(500));
    m->add_frame(2, constant(1000));
    m->add_frame(3, constant(1500));
    m->mix_tick();
    // Unmuted, the others count again: 1000 + 1500.
    EXPECT_EQ(sample(heard(chair), 0), 2500);
    // A room without members ignores the flag.
    h.send(C::conference_mute_all, field(F::conference_id, 99) + field(F::muted, str("true")));
    // The command must not create a room as a side effect.
    EXPECT_EQ(conference_mixer_find(99), nullptr);
}

TEST_F(conference_mixer_test, two_rooms_do_not_hear_each_other) {
    rtp_port& a = join(1, 12);
    join(2, 12);
    rtp_port& c = join(3, 13);
    join(4, 13);
    conference_mixer_find(12)->add_frame(2, constant(700));
    conference_mixer_find(13)->add_frame(4, constant(900));
    // Both rooms tick before either result is read, and the differing values 700 and 900 would
    // make a leak between them show.
    conference_mixer_find(12)->mix_tick();
    conference_mixer_find(13)->mix_tick();
    EXPECT_EQ(sample(heard(a), 0), 700);
    EXPECT_EQ(sample(heard(c), 0), 900);
}

}  // namespace conference_mixer_test
