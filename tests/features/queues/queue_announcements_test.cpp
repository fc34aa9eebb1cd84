// What a caller hears on entering a queue: the prompt slots and their flags,
// the waiting-time estimate from the recent waits, the music level under the
// announcement, and the composed announcement itself.
#include "config/columns/acds.h"
#include "config/columns/mohs.h"
#include "config/columns/srvflags.h"
#include "features/queues/queue_announcements.h"
#include "features/queues/queue_entry.h"
#include "features/queues/queue_events.h"
#include "tests/features/queues/queue_fixture.h"
#include "calls/call_records.h"
#include <gtest/gtest.h>

namespace queue_announcements_test {

namespace {

const char* flag_state = "false";
str flag_state_of(int) { return str(flag_state); }

class queue_announcements_test : public queue_test {
protected:
    void SetUp() override {
        queue_test::SetUp();
        service_flag_state_text.provide(flag_state_of);
    }
    void TearDown() override {
        service_flag_state_text.provide(nullptr);
        flag_state = "false";
        queue_test::TearDown();
    }
    std::string lastwait() { return test_log::text(acd_setting(queue, acds::lastwait)); }
    // "seconds:time" of a wait measured that many seconds before now.
    std::string wait_entry(int seconds, int64_t ago) {
        return std::to_string(seconds) + ":" +
               test_log::text(usec_time(queue_fixture::wall().v - uint64_t(ago) * 1000000).to_text());
    }
};

TEST_F(queue_announcements_test, the_estimate_averages_the_recent_waits) {
    queue_set("lastwait", (wait_entry(600, 3 * 3600) + " " + wait_entry(30, 600) + "  " + wait_entry(90, 60)).c_str());
    bool found = false;
    EXPECT_EQ(acd_estimate_wait_time(queue, queue_fixture::wall(), found), 60);
    EXPECT_TRUE(found);
    EXPECT_TRUE(logged("[ACD 300] Estimated waiting time based on 30s, 90s is 60s"));
    EXPECT_TRUE(logged("[ACD 300] Ignore waiting duration 600s because it is 10800s ago"));
    queue_set("lastwait", "45 nonsense");
    EXPECT_EQ(acd_estimate_wait_time(queue, queue_fixture::wall(), found), 0);
    EXPECT_FALSE(found);
    EXPECT_TRUE(logged("[ACD 300] No data available for estimating waiting time"));
}

TEST_F(queue_announcements_test, recent_waits_keep_four) {
    for (int i = 1; i <= 6; i++) {
        acd_record_wait_time(queue, i * 10, queue_fixture::wall());
        advance_ms(1000);
    }
    EXPECT_EQ(lastwait(), "30:1709640002.000000 40:1709640003.000000 50:1709640004.000000 60:1709640005.000000");
}

TEST_F(queue_announcements_test, wait_prompts_round_to_minutes) {
    EXPECT_EQ(test_log::text(acd_wait_time_prompt((89 + 30) / 60, str("en"))),
              "$a/pb_wait_time1.wav $a/bi_1.wav $a/pb_wait_time3.wav");
    EXPECT_EQ(test_log::text(acd_wait_time_prompt((90 + 30) / 60, str("en"))),
              "$a/pb_wait_time1.wav $a/bi_2.wav $a/pb_wait_time2.wav");
}

TEST_F(queue_announcements_test, music_gain_under_the_announcement) {
    struct {
        const char* muting;
        int volume, gain;
    } cases[] = {
        {"50", 100, 32768}, {"", 100, 8192}, {"40000", 100, 65536}, {"33000", 50, 32768},
        {"-5", 100, 0},     {"", 50, 4096},  {"100", 100, 65536},
    };
    for (const auto& c : cases)
        EXPECT_EQ(acd_announcement_gain(str(c.muting), c.volume), c.gain) << c.muting << " " << c.volume;
}

TEST_F(queue_announcements_test, slots_are_silent_while_their_flag_is_on) {
    add_account(srvflags::rows, "srvflags", {"closed"});
    queue_set("wavfile0", "recordings/welcome.wav");
    EXPECT_EQ(test_log::text(acd_prompt_slot(tenant, queue, 0)), "recordings/welcome.wav");
    queue_set("flag0", "closed");
    EXPECT_EQ(test_log::text(acd_prompt_slot(tenant, queue, 0)), "recordings/welcome.wav");
    flag_state = "true";
    EXPECT_TRUE(acd_prompt_slot(tenant, queue, 0).empty());
    queue_set("flag0", "nothing");
    EXPECT_EQ(test_log::text(acd_prompt_slot(tenant, queue, 0)), "recordings/welcome.wav");
    EXPECT_TRUE(acd_prompt_slot(tenant, queue, 3).empty());
}

TEST_F(queue_announcements_test, the_whole_entry_announcement_over_the_music) {
    int music = mohs::rows.new_row(false);
    mohs::rows.set(music, mohs::type, str("file"), false, false);
    mohs::rows.set(music, mohs::file, str("music.wav"), false, false);
    mohs::rows.set(music, mohs::volume, str("80"), false, false);
    queue_set("moh", std::to_string(music).c_str());
    queue_set("wavfile0", "recordings/welcome.wav");
    queue_set("readrec", "always");
    queue_set("readwait", "1");
    queue_set("lastwait", wait_entry(90, 60).c_str());
    queue_set("readpos", "true");
    queue_set("offer_callback", "#");
    int ahead = add_queued_call("waiting", 8);
    cobjs.set_named(ahead, str("i7"), usec_time(queue_fixture::wall().v - 5000000).to_text());
    int waiting = add_queued_call("waiting", 9);
    cobjs.set_named(waiting, str("i7"), usec_time(queue_fixture::wall().v - 4000000).to_text());
    int call = add_queued_call("");
    cobjs.set(call, cobj_col::language, str("de"));
    {
        acd_call view(*cobjs.record(call));
        acd_incoming_call(view);
    }
    EXPECT_EQ(cell(call, "is"), "init");
    ASSERT_EQ(queue_fixture::answers().size(), 1u);
    const queue_fixture::answer& a = queue_fixture::answers()[0];
    EXPECT_EQ(a.code, 200);
    EXPECT_EQ(a.port, "7");
    EXPECT_FALSE(a.loop);
    EXPECT_TRUE(a.notify_end);
    EXPECT_EQ(a.files,
              "space10 recordings/welcome.wav space10 audio_de/bi_recording2.wav space10 audio_de/bi_recording3.wav "
              "space10 audio_de/pb_wait_time1.wav audio_de/bi_2.wav audio_de/pb_wait_time2.wav space10 "
              "audio_de/mb_leave_callback_number.wav audio_de/bi_press_pound.wav space10 audio_de/pb_there_are.wav "
              "audio_de/bi_2.wav audio_de/pb_callers_ahead.wav");
    ASSERT_EQ(queue_fixture::musics().size(), 1u);
    EXPECT_EQ(queue_fixture::musics()[0].source, "audio_moh/music.wav");
    EXPECT_EQ(queue_fixture::musics()[0].target, 80 * 8192 / 100);
    EXPECT_EQ(queue_fixture::musics()[0].step, -128);
    EXPECT_TRUE(logged("[ACD 300] Estimated waiting time based on 90s is 90s"));
}

TEST_F(queue_announcements_test, callback_offer_conditions) {
    queue_set("offer_callback", "1");
    // The primary agents are there, or their absence alone makes the offer.
    int agent = add_extension({"201"});
    queue_set("all_agents", "201");
    add_registration(agent);
    struct {
        const char* announce;
        int waiting;
        const char* expected;
    } cases[] = {
        {"", 2, "space10 audio_en/bi_press_1.wav"},
        {"", 1, ""},
        {"false", 2, ""},
        {"call-3", 3, ""},
        {"call-3", 4, "space10 audio_en/bi_press_1.wav"},
    };
    for (const auto& c : cases) {
        cobjs.clear();
        legs.clear();
        queue_fixture::answers().clear();
        queue_set("announce_callback", c.announce);
        for (int i = 0; i < c.waiting; i++) add_queued_call("waiting", 20 + i);
        int call = add_queued_call("");
        {
            acd_call view(*cobjs.record(call));
            view.entry_announcement(str());
        }
        ASSERT_EQ(queue_fixture::answers().size(), 1u) << c.announce;
        EXPECT_EQ(queue_fixture::answers()[0].files, c.expected) << c.announce << " " << c.waiting;
    }
    EXPECT_TRUE(logged("[ACD 300] Don't announce callback because the number of calls 3 is less than 4"));
}

}  // namespace

}  // namespace queue_announcements_test
