// A call port's audio streams: the stream command, "ts" audio collected into
// one WAV image for the transcription hook, the detail-log window and the
// one sender of datagrams from the media port.
#include "media/media_streaming.h"
#include "media_test_util.h"
#include "calls/call_records.h"
#include "media/port_media_state.h"
#include <string>

namespace media_streaming_test {

using media_test::call_logged;
using media_test::s;

namespace {

// Holds copies of what the hook was given, so a test can look at them after the call has returned.
struct hook_call {
    int domain;
    std::string call, number, call_id;
    uint64_t start;
    std::string wav;
};
std::vector<hook_call> hook_calls;

// Stands in for the transcription and only records; the list is global because the hook is a plain
// function, and SetUp empties it for each test.
void fake_analyze(int domain, const str& call, const str& number, const str& call_id, uint64_t start, const str& wav) {
    hook_calls.push_back({domain, s(call), s(number), s(call_id), start, s(wav)});
}

class media_streaming_test : public media_test::media_dir_test {
protected:
    // The pipes are created after the base SetUp, which closes them in reset_runtime(). The hook
    // in force is kept in saved, so that TearDown can put it back.
    void SetUp() override {
        media_test::media_dir_test::SetUp();
        hook_calls.clear();
        saved = stream_transcription_analyze.current();
        stream_transcription_analyze.provide(fake_analyze);
        ASSERT_TRUE(create_thread_pipes());
        (void)media_test::posted_commands();
    }
    void TearDown() override {
        stream_transcription_analyze.provide(saved);
        media_test::media_dir_test::TearDown();
    }
    decltype(stream_transcription_analyze.current()) saved;

    // Links the port to a call through a leg: the leg names the port by its index as text and the
    // call by its row. The call's text, "call-text-1", differs from the port's own call_id, so a
    // test can tell which of the two was passed on.
    call_port& leg_with_call(int index, const char* call_id) {
        call_port& p = media_test::call_port_at(index, call_id);
        int call = cobjs.new_row();
        cobjs.set(call, cobj_col::call_id, str("call-text-1"));
        int leg = legs.new_row();
        legs.set(leg, leg_col::port_key, str(index));
        legs.set(leg, leg_col::call, call);
        return p;
    }
};

TEST_F(media_streaming_test, stream_commands_by_codec_name) {
    call_port& p = leg_with_call(3, "stream-a");
    // Both linear names give format 1 and differ in the rate; 255 is sent when the name gives no
    // codec. An unknown name is logged but the command still goes out, while an empty name goes
    // out with neither log line.
    struct {
        const char* codec;
        int format, rate;
        bool unknown_line, start_line;
    } cases[] = {
        {"pcm16", 1, 24000, false, true},
        {"linear", 1, 8000, false, true},
        {"ulaw", 7, 8000, false, true},
        {"alaw", 255, 8000, true, true},
        {"", 255, 8000, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codec);
        // Both logs are emptied for each case, or the line about alaw would still be found in the
        // case with the empty name.
        media_test::call_log().clear();
        log_clear();
        start_media_stream(p, str("js"), str(c.codec), 500, false);
        bool found = false;
        for (auto& [tag, f] : media_test::posted_commands()) {
            if (tag != int(media_command::media_stream)) continue;
            found = true;
            EXPECT_EQ(s(f.text(media_field::stream_name)), "js");
            // The default of -1 matches no expected value, so a field left out of the command
            // fails the check.
            EXPECT_EQ(f.number(media_field::codec, -1), c.format);
            EXPECT_EQ(f.number(media_field::stream_sample_rate, -1), c.rate);
            EXPECT_EQ(f.number(media_field::stream_interval, -1), 500);
        }
        EXPECT_TRUE(found);
        EXPECT_EQ(test_log::logged("Unknown codec alaw for stream, use ulaw, linear or pcm16"), c.unknown_line);
        EXPECT_EQ(call_logged(std::string("Starting to stream media on codec ") + c.codec), c.start_line);
    }
    EXPECT_EQ(s(media_state_of(p).call_text), "call-text-1");
}

TEST_F(media_streaming_test, transcription_audio_goes_on_as_one_wav) {
    call_port& p = leg_with_call(4, "stream-b");
    start_media_stream(p, str("ts"), str("linear"), 1000, true);
    // Times are in microseconds, so the chunks below are one second apart.
    usec_time t0 = usec_time::from_seconds(1700000000);
    collect_stream_audio(p, str(char(1), 160), false, t0);
    collect_stream_audio(p, str(char(2), 160), false, usec_time(t0.value() + 1000000));
    // Two chunks without an utterance end are held back; the third carries the end and releases
    // all of them in one call.
    EXPECT_TRUE(hook_calls.empty());
    collect_stream_audio(p, str(char(3), 160), true, usec_time(t0.value() + 2000000));
    ASSERT_EQ(hook_calls.size(), 1u);
    EXPECT_EQ(hook_calls[0].call, "call-text-1");
    EXPECT_EQ(hook_calls[0].call_id, "stream-b");
    EXPECT_EQ(hook_calls[0].start, t0.value()) << "the time of the first chunk";
    // A 44-byte header and three chunks of 160 bytes. Byte 44 + 160 is the first of the second
    // chunk, which shows that the order is kept.
    ASSERT_EQ(hook_calls[0].wav.size(), 44u + 480u);
    EXPECT_EQ(hook_calls[0].wav.substr(0, 4), "RIFF");
    EXPECT_EQ(hook_calls[0].wav[44 + 160], 2);

    // Without an utterance end the audio goes on after a minute.
    for (int i = 0; i <= 60; i++) collect_stream_audio(p, str(char(4), 80), false, usec_time(t0.value() + uint64_t(10 + i) * 1000000));
    // The 61 chunks come at 10 to 70 s. The last is 60 s after the first, sets off the hand-over
    // and is part of it: 61 * 80 = 4880 bytes. A single further call shows that nothing went out
    // earlier.
    ASSERT_EQ(hook_calls.size(), 2u);
    EXPECT_EQ(hook_calls[1].wav.size(), 44u + 61u * 80u);
    EXPECT_TRUE(call_logged("Transcription audio goes on after 60 s without an utterance end"));

    // This port has no leg and thus no call, so even an utterance end does not reach the hook.
    call_port& lone = media_test::call_port_at(5, "stream-c");
    collect_stream_audio(lone, str(char(5), 160), true, t0);
    EXPECT_EQ(hook_calls.size(), 2u) << "no call text: the audio stays with the port";
}

TEST_F(media_streaming_test, detail_lines_stop_ten_seconds_after_the_connect) {
    call_port& p = leg_with_call(6, "stream-d");
    usec_time connect(5000000000ULL);
    p.start_time = connect;
    // The order of these calls matters. 9.4 s after the connect is still allowed and 9.6 s is not;
    // from then on the port stays refused, even for a time only 1 s after the connect.
    EXPECT_TRUE(call_port_detail_log_allowed(p, usec_time(connect.value() + 9400000)));
    EXPECT_FALSE(call_port_detail_log_allowed(p, usec_time(connect.value() + 9600000)));
    EXPECT_FALSE(call_port_detail_log_allowed(p, usec_time(connect.value() + 1000000)));
    int lines = 0;
    for (const std::string& t : media_test::call_log()) lines += t == "Starting to suppress detail log messages";
    // Two refusals leave one line: it is written when the suppression starts, not for each message
    // held back.
    EXPECT_EQ(lines, 1);
}

TEST_F(media_streaming_test, datagrams_leave_through_command_6) {
    call_port& p = leg_with_call(7, "stream-e");
    // An IPv6 destination, so that the log line must put the address in brackets before the port.
    ip_port to(ip_adr_from_text(str("::1")), 40000);
    send_media_packet(p, str("stun bytes"), to);
    int n = 0;
    for (auto& [tag, f] : media_test::posted_commands()) {
        if (tag != int(media_command::send_datagram)) continue;
        n++;
        EXPECT_EQ(s(f.text(media_field::payload)), "stun bytes");
        EXPECT_EQ(f.text(media_field::destination_address), to.adr);
        EXPECT_EQ(f.number(media_field::destination_port, 0), 40000);
    }
    // Counted rather than just found, so a datagram posted twice would fail.
    EXPECT_EQ(n, 1);
    EXPECT_TRUE(call_logged("Send 10 bytes to [::1]:40000"));
}

}  // namespace

}  // namespace media_streaming_test
