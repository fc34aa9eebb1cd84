// The conference mixer's commands as the RTP thread reads them from the pipe,
// and what the control thread remembers of running recordings.
#include "calls/conference_mixer.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/tlv.h"
#include "media/media_engine.h"
#include "media/media_fields.h"
#include "media/media_protocol.h"
#include "tests/calls/calls_fixture.h"
#include "tests/common/rtp_commands.h"
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <utility>
#include <vector>

namespace conference_mixer_test {

namespace {

using test_log::text;

class conference_mixer_test : public calls_test {
protected:
    // A failed ASSERT_TRUE here is fatal, so GoogleTest skips the test body but still runs
    // TearDown; close_thread_pipes() is therefore also called after a creation that did not
    // succeed.
    void SetUp() override {
        calls_test::SetUp();
        ASSERT_TRUE(create_thread_pipes());
        posted();   // what was queued before the pipes existed is not this test's
    }
    // Reverse order of SetUp: the pipes, opened after the base fixture was ready, are closed
    // before it is taken down.
    void TearDown() override {
        close_thread_pipes();
        calls_test::TearDown();
    }
    // Reading takes the commands away: after a start and a stop with one call in between, the
    // second call returns the stop alone. A test that needs the start's fields has to keep the
    // returned vector.
    static std::vector<std::pair<int, media_fields>> posted() { return rtp_commands::posted(); }
};

TEST_F(conference_mixer_test, start_and_stop_carry_the_mixers_fields) {
    // The limit is copied from this setting when the recording starts, so it has to be stored
    // first; "3600" arrives as the number 3600 in recording_limit.
    settings_store_value(setting_max_rec_duration, str("3600"));
    EXPECT_FALSE(conference_is_recording(12));
    conference_start_recording(12, str("conference"), str("recordings/room12.wav"), str("linear"), true);
    EXPECT_TRUE(conference_is_recording(12));
    auto sent = posted();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first, int(media_command::conference_recording));
    const media_fields& f = sent[0].second;
    EXPECT_EQ(f.number(media_field::conference_id, 0), 12);
    EXPECT_EQ(text(f.text(media_field::recording_key)), "conference");
    EXPECT_EQ(text(f.text(media_field::recording_file)), "recordings/room12.wav");
    EXPECT_EQ(text(f.text(media_field::recording_format)), "linear");
    EXPECT_EQ(f.number(media_field::recording_limit, -1), 3600);
    EXPECT_TRUE(f.flag(media_field::append_to_file));

    // The stop hands back what the start stored, through its three output parameters; the mixer's
    // own command carries the conference number for the id check below.
    usec_time start;
    str format, file;
    ASSERT_TRUE(conference_stop_recording(12, start, format, file));
    EXPECT_FALSE(conference_is_recording(12));
    EXPECT_EQ(text(file), "recordings/room12.wav");
    EXPECT_EQ(text(format), "linear");
    EXPECT_GT(start.v, 0u);
    sent = posted();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first, int(media_command::conference_recordings_stop));
    EXPECT_EQ(sent[0].second.number(media_field::conference_id, 0), 12);
}

// One recording is remembered per conference: the second start for 7 overwrites "first.wav", so
// one stop returns "second.wav" and the next finds nothing and returns false.
TEST_F(conference_mixer_test, a_second_start_replaces_and_an_unknown_stop_changes_nothing) {
    conference_start_recording(7, str("conference"), str("first.wav"), str("gsm"), false);
    conference_start_recording(7, str("conference"), str("second.wav"), str("gsm"), false);
    // Throws away what the two starts sent, so that the count at the end covers the stops alone.
    posted();
    usec_time start;
    str format("untouched"), file("untouched");
    ASSERT_TRUE(conference_stop_recording(7, start, format, file));
    EXPECT_EQ(text(file), "second.wav");
    // The successful stop has overwritten both strings, so the marker is put back before checking
    // that a refused stop leaves its outputs alone.
    format = str("untouched");
    file = str("untouched");
    EXPECT_FALSE(conference_stop_recording(7, start, format, file));
    EXPECT_EQ(text(file), "untouched");
    EXPECT_EQ(text(format), "untouched");
    EXPECT_EQ(posted().size(), 1u);   // only the first stop reached the mixer
}

TEST_F(conference_mixer_test, an_empty_file_has_no_maximum_duration) {
    settings_store_value(setting_max_rec_duration, str("3600"));
    conference_start_recording(9, str("conference"), str(), str("linear"), false);
    auto sent = posted();
    ASSERT_EQ(sent.size(), 1u);
    // The fallback of -1 differs from the expected 0, so a command without the limit field would
    // not pass as one with limit zero, even though the setting says 3600.
    EXPECT_EQ(sent[0].second.number(media_field::recording_limit, -1), 0);
    EXPECT_FALSE(sent[0].second.flag(media_field::append_to_file));
    usec_time start;
    str format, file;
    // Ends the recording of conference 9, which is remembered outside the fixture and would
    // otherwise still count as running after this test.
    conference_stop_recording(9, start, format, file);
}

// The "$m" at the start of the prompt becomes the music directory, so "$m/dingdong.wav" reaches
// the mixer as "audio_moh/dingdong.wav"; the expansion is done before the command is posted.
TEST_F(conference_mixer_test, announcements_expand_the_prompt_for_the_mix) {
    conference_play_prompt(str(), 21, str("$m/dingdong.wav"));
    auto sent = posted();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first, int(media_command::conference_announcement));
    EXPECT_EQ(sent[0].second.number(media_field::conference_id, 0), 21);
    EXPECT_EQ(text(sent[0].second.text(media_field::announcement)), "audio_moh/dingdong.wav");
}

}  // namespace

}  // namespace conference_mixer_test
