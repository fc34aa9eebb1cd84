/*
 * Feeds encoded media events into dispatch_media_events and checks what comes of them in the log,
 * the call ports, the call objects and the audio cache. An event is a tagged item wrapped round
 * tagged fields; the helpers below build such items, and a test hands them over as the control
 * thread would get them from the pipe. Requests to the layers above are recorded as text lines in
 * asked(), and lines for a call's own log in call_log(), so tests compare those lists. The
 * handlers read two fake clocks that a test moves by hand, which makes ages, intervals and time
 * stamps exact. Tests of the audio path also run the media loop, after creating the thread pipes.
 */
#include "core/file.h"
#include "core/tlv.h"
#include "crypto/hash.h"
#include "media/media_fields.h"
#include "media/media_protocol.h"
#include "media/port_media_state.h"
#include "media_loop_harness.h"
#include "media_test_util.h"
#include "util/encoding.h"
#include "calls/call_originator.h"
#include "calls/call_records.h"

namespace media_events_test {

using media_test::asked;
using media_test::call_log;
using media_test::call_logged;
using media_test::s;
using test_log::logged;

namespace {

// Both clocks are plain globals because the handlers take function pointers, which cannot carry
// state. The scheduler clock measures ages and intervals; the wall clock supplies calendar time
// for the report. They stand still until a test assigns a new value.
usec_time fake_scheduler_now;
usec_time fake_wall_now;
usec_time fake_scheduler() { return fake_scheduler_now; }
usec_time fake_wall() { return fake_wall_now; }

using F = media_field;
using E = media_event;

str field(F code, const str& value) { return media_field_item(code, value); }
// This overload takes the text up to its first zero byte. Binary values go through the str
// overload with an explicit length instead, as the DTMF code bytes do.
str field(F code, const char* value) { return media_field_item(code, str(value)); }
// The cast picks the numeric form of media_field_item, so the value travels as a number and not as
// text.
str field(F code, int value) { return media_field_item(code, int32_t(value)); }
str event(E tag, const str& fields) { return media_event_item(tag, fields); }

class media_events_test : public media_test::media_dir_test {
protected:
    void SetUp() override {
        media_test::media_dir_test::SetUp();
        // In microseconds this is one million seconds, far enough from zero that tests can set a
        // start time some seconds in the past without wrapping below it.
        fake_scheduler_now = usec_time(1000000000000ULL);
        fake_wall_now = usec_time::from_seconds(1700000000);
        media_handlers_set_clocks(fake_scheduler, fake_wall);
    }

    // A call port with a leg and a call object, sending media.
    call_port& port_with_call(int index, const char* call_id, int* call_object = nullptr) {
        // The port alone is not tied to a call. The leg row makes the link: it names the port by
        // its index as text and the call by its row number, so the handlers can get from a port
        // index to the call object. Without the leg, lines and events of the port have no call to
        // go to.
        call_port& p = media_test::call_port_at(index, call_id);
        p.offer.sending_media = true;
        int call = cobjs.new_row();
        int leg = legs.new_row();
        legs.set(leg, leg_col::port_key, str(index));
        legs.set(leg, leg_col::call, call);
        if (call_object) *call_object = call;
        return p;
    }

    // The dispatcher takes its buffer by reference and removes what it has handled, so it works on
    // a copy here. An incomplete item at the end would vanish with that copy; a test of split
    // input must keep its own buffer.
    void dispatch(const str& bytes) {
        str buffer = bytes;
        dispatch_media_events(buffer);
    }
};

// The buffer first holds the whole first item and 5 bytes of the second. The dispatcher must
// handle the first, leave exactly those 5 bytes, and finish the second once the rest is appended.
// Handling the first item again would show up as a third line.
TEST_F(media_events_test, items_split_across_reads_are_handled_once_and_in_order) {
    str first = event(E::log_line, field(F::log_level, 3) + field(F::log_text, "first line"));
    str second = event(E::log_line, field(F::log_level, 3) + field(F::log_text, "second line"));
    str both = first + second;
    str buffer = both.left(first.length() + 5);
    dispatch_media_events(buffer);
    EXPECT_TRUE(logged("first line"));
    EXPECT_FALSE(logged("second line"));
    EXPECT_EQ(buffer.length(), 5);
    buffer += both.substr(first.length() + 5);
    dispatch_media_events(buffer);
    EXPECT_TRUE(buffer.empty());
    std::vector<std::string> lines = test_log::texts();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "second line");
    // An item with an unknown tag is skipped without a log line, so the count stays at 2.
    dispatch(tlv_encode('Z', field(F::log_text, "unknown tag")));   // a tag of no event
    EXPECT_EQ(test_log::texts().size(), 2u);
}

// Detail lines enter a call's log while its port is young and are later kept out of it. At an age
// of 5 s the level 7 line is in the call's log; at 15 s it goes to the general log instead, and
// the call's log gets one notice that details are being suppressed. The level 5 line still gets
// through at 15 s.
TEST_F(media_events_test, log_lines_of_a_call_and_the_detail_cut_off) {
    dispatch(event(E::log_line,
                   field(F::log_level, 4) + field(F::log_text, "no port") + field(F::log_extra, "extra")));
    EXPECT_TRUE(logged("no port"));
    EXPECT_EQ(log_buffer_global().records.back().category, log_media);
    EXPECT_EQ(s(log_buffer_global().records.back().attachment), "extra");

    call_port& p = port_with_call(12, "c1@h");
    p.start_time = usec_time(fake_scheduler_now.v - 5000000);
    dispatch(event(E::log_line,
                   field(F::port_index, 12) + field(F::log_level, 7) + field(F::log_text, "early detail")));
    EXPECT_TRUE(call_logged("Port 12: early detail"));
    fake_scheduler_now = usec_time(fake_scheduler_now.v + 10000000);
    dispatch(event(E::log_line,
                   field(F::port_index, 12) + field(F::log_level, 7) + field(F::log_text, "late detail")));
    EXPECT_TRUE(logged("late detail"));
    EXPECT_FALSE(call_logged("Port 12: late detail"));
    EXPECT_TRUE(call_logged("Starting to suppress detail log messages"));
    dispatch(event(E::log_line,
                   field(F::port_index, 12) + field(F::log_level, 5) + field(F::log_text, "important")));
    EXPECT_TRUE(call_logged("Port 12: important"));
    int suppress = 0;
    dispatch(event(E::log_line,
                   field(F::port_index, 12) + field(F::log_level, 8) + field(F::log_text, "later detail")));
    // The level 8 line is a second detail line after the cut-off. Counting the notices shows that
    // the port remembers having given it.
    for (const std::string& t : call_log()) suppress += t == "Starting to suppress detail log messages";
    EXPECT_EQ(suppress, 1);
}

// A line that a peer's packets cause comes bounded per port and place by the
// media thread, and names its place and peer: a call's port writes every one
// into the call's log; a port without a call, or the line of an earlier use
// of the index, goes out once per place and peer, and a stop tells the rest.
TEST_F(media_events_test, lines_a_peer_causes_are_limited_per_peer) {
    // The lines below are sent at level 5, so the category has to let that level through for the
    // general log to show them.
    log_set_level(log_media, str("5"));
    call_port& with_call = port_with_call(13, "c2@h");
    media_test::call_port_at(14, "c3@h");   // no leg: no call
    struct line {
        media_log_site site;
        const char* peer;
        const char* text;
    };
    // The first three lines share place and peer and differ only in the peer's port number, which
    // does not count as a different peer. The fourth changes the peer and the fifth the place.
    // That makes three groups, so three lines go out at once and two are held back when the limit
    // applies.
    const line sent[] = {
        {media_log_site::ignored_source, "192.0.2.5", "Ignoring media from 192.0.2.5:4000"},
        {media_log_site::ignored_source, "192.0.2.5", "Ignoring media from 192.0.2.5:4002"},
        {media_log_site::ignored_source, "192.0.2.5", "Ignoring media from 192.0.2.5:4004"},
        {media_log_site::ignored_source, "192.0.2.6", "Ignoring media from 192.0.2.6:4000"},
        {media_log_site::new_ssrc, "192.0.2.5", "Tuning to new SSRC from 192.0.2.5:4000"},
    };
    struct case_ {
        const char* name;
        int index;
        uint32_t generation;   // 0: the port's own
        std::vector<std::string> call_lines;
        std::vector<std::string> log_lines;   // then the summary
        // Null means that no line may reach the general log. Otherwise the summary quotes the last
        // line held back and counts the others: of the lines with 4002 and 4004, it shows 4004
        // "and 1 more".
        const char* summary;
    };
    // The third case uses the index of a port that does have a call, but with a generation that
    // differs from the port's. Its lines must then stay out of the call's log and also lose the
    // "Port 13:" prefix, since they do not belong to the present use of that index.
    const case_ cases[] = {
        {"a call's port", 13, 0,
         {"Port 13: Ignoring media from 192.0.2.5:4000", "Port 13: Ignoring media from 192.0.2.5:4002",
          "Port 13: Ignoring media from 192.0.2.5:4004", "Port 13: Ignoring media from 192.0.2.6:4000",
          "Port 13: Tuning to new SSRC from 192.0.2.5:4000"},
         {},
         nullptr},
        {"a port without a call", 14, 0,
         {},
         {"Port 14: Ignoring media from 192.0.2.5:4000", "Port 14: Ignoring media from 192.0.2.6:4000",
          "Port 14: Tuning to new SSRC from 192.0.2.5:4000"},
         "Port 14: Ignoring media from 192.0.2.5:4004 (and 1 more from 192.0.2.5 in the last "},
        {"an earlier use of a call's index", 13, with_call.generation + 1,
         {},
         {"Ignoring media from 192.0.2.5:4000", "Ignoring media from 192.0.2.6:4000",
          "Tuning to new SSRC from 192.0.2.5:4000"},
         "Ignoring media from 192.0.2.5:4004 (and 1 more from 192.0.2.5 in the last "},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases repeat the same peers and places. The limiter's memory is emptied first, so
        // that counts from one case cannot hold back the first lines of the next.
        log_limit_clear();
        log_clear();
        call_log().clear();
        for (const line& l : sent) {
            str fields = field(F::port_index, c.index);
            // The field is left out for generation 0, and a line without it counts as coming from
            // the port's present use.
            if (c.generation) fields += tlv_encode_uint(int(F::port_generation), c.generation);
            dispatch(event(E::log_line, fields + field(F::log_level, 5) + field(F::log_text, l.text) +
                                            field(F::log_site, int(l.site)) + field(F::log_source, l.peer)));
        }
        // This writes the pending summaries now, so the test need not wait for the limiter's
        // interval to end.
        log_limit_flush();
        EXPECT_EQ(call_log(), c.call_lines);
        std::vector<std::string> lines = test_log::texts();
        if (!c.summary) {
            EXPECT_TRUE(lines.empty()) << lines.front();
            continue;
        }
        ASSERT_EQ(lines.size(), c.log_lines.size() + 1);
        for (size_t i = 0; i < c.log_lines.size(); i++) EXPECT_EQ(lines[i], c.log_lines[i]);
        // rfind with position 0 tests for a prefix. The text after "in the last " depends on the
        // elapsed time and is not compared.
        EXPECT_EQ(lines.back().rfind(c.summary, 0), 0u) << lines.back();
    }
}

// Three ports exist and two of them send media. A load of exactly 8700 drops nothing, and 8720
// ends a-call. After 1.5 s a load of 9000 is ignored because the last drop is too recent; 1 s
// later, 2.5 s after the drop, the same load ends b-call. The port b is made before a, so creation
// order does not decide who goes first.
TEST_F(media_events_test, overload_drops_one_sending_call_at_most_every_two_seconds) {
    ctrl_write_setting(setting_performance_limit, str("50"));
    call_port& b = port_with_call(2, "b-call");
    call_port& a = port_with_call(1, "a-call");
    call_port& idle = port_with_call(3, "0-call");
    // A port that sends no media is passed over when a call is chosen, although the logged
    // last_numcalls of 3 still counts it.
    idle.offer.sending_media = false;
    // The threshold is 87 %: the usage (hundredths of a per cent) must pass
    // 8700, and is logged rounded to whole per cent.
    dispatch(event(E::load, field(F::media_load, 8700)));
    EXPECT_TRUE(a.ending.get().end_reason.empty());
    dispatch(event(E::load, field(F::media_load, 8720)));
    EXPECT_EQ(s(a.ending.get().end_reason), "resource");
    // Clearing the flag along with setting the end reason takes the dropped call out of the
    // choice, so the next overload moves on to another call.
    EXPECT_FALSE(a.offer.sending_media);
    EXPECT_EQ(s(a.ending.get().reason), "Preemption;cause=3;text=\"Resouce Exhaustion\"");
    EXPECT_TRUE(call_logged("Dropping call with media CPU usage 87, threshold 50, last_numcalls 3"));
    EXPECT_TRUE(idle.ending.get().end_reason.empty());
    fake_scheduler_now = usec_time(fake_scheduler_now.v + 1500000);
    dispatch(event(E::load, field(F::media_load, 9000)));
    EXPECT_TRUE(b.ending.get().end_reason.empty());
    fake_scheduler_now = usec_time(fake_scheduler_now.v + 1000000);
    dispatch(event(E::load, field(F::media_load, 9000)));
    EXPECT_EQ(s(b.ending.get().end_reason), "resource");
    // The last reported load is kept in hundredths of a per cent, without the rounding used for
    // the log line.
    EXPECT_EQ(media_thread_load(), 9000);
}

// The event stores the report and the returned text in the port, but the missing ACK holds the
// port. Clearing the flag and calling release_call_port_if_done only queues the port; the erase
// pass removes it, and after that the closing request with the returned text is on the list.
TEST_F(media_events_test, port_deletion_builds_the_report_and_waits_for_the_holds) {
    call_port& p = port_with_call(5, "call-5@h");
    p.local_party = name_addr::from_text(str("<sip:alice@example.com>"));
    p.remote_party = name_addr::from_text(str("\"Bob\" <sip:bob@example.com>"));
    p.ack_missing = true;
    // This value comes back in the report as "SVA=x" on the x-SIPmetrics line.
    p.ring_state = str("x");
    dispatch(event(E::port_deleted, field(F::port_index, 5) + field(F::returned_text, "returned") +
                                        field(F::session_lines, "s=-\r\n") + field(F::local_metrics, "JB:x\r\n")));
    call_port* again = call_port_find(5);
    ASSERT_NE(again, nullptr);
    std::string report = s(again->ending.get().vq_report);
    std::string from = "FromID:" + s(p.local_party.to_text_compact()) + "\r\nToID:" + s(p.remote_party.to_text_compact()) + "\r\n";
    // The report must begin with these lines in this order, hence the prefix test. The text after
    // them is searched for separately, because the session lines are followed by the metrics lines
    // and then by the local metrics from the event.
    EXPECT_EQ(report.rfind("VQSessionReport: CallTerm\r\nLocalMetrics:\r\nCallID:call-5@h\r\n" + from, 0), 0u) << report;
    EXPECT_NE(report.find("s=-\r\nx-UserAgent:Quilm-PBX/70.2.1\r\nx-SIPmetrics:SVA=x\r\nx-SIPterm:SDC=OK\r\nJB:x\r\n"),
              std::string::npos) << report;
    // The test sets no start time and the event carries no remote metrics, so both parts are left
    // out entirely and not written empty.
    EXPECT_EQ(report.find("Timestamps"), std::string::npos);
    EXPECT_EQ(report.find("RemoteMetrics:"), std::string::npos);
    EXPECT_EQ(s(again->ending.get().returned_text), "returned");
    EXPECT_TRUE(asked().empty());   // held until the ACK
    // The hold has to be cleared before the release call, which looks at the port's state at that
    // moment; clearing the flag does not release anything by itself.
    again->ack_missing = false;
    release_call_port_if_done(5);
    // Queued: the port stays usable until the loop's next erase pass.
    EXPECT_EQ(call_port_erase_queue().count(5), 1u);
    ASSERT_NE(call_port_find(5), nullptr);
    erase_pending_call_ports();
    EXPECT_EQ(call_port_find(5), nullptr);
    EXPECT_EQ(asked(), std::vector<std::string>{"port closed 5 returned"});
    dispatch(event(E::port_deleted, field(F::port_index, 5)));   // no port: dropped
    EXPECT_EQ(asked().size(), 1u);
}

TEST_F(media_events_test, report_with_start_time_and_remote_metrics) {
    // This port has no leg and no call, since the report is built from the port and the three
    // texts passed in.
    call_port& p = media_test::call_port_at(6, "c6");
    // The start is 65.4 s back on the scheduler clock, and the report turns that age into calendar
    // time by counting back from the wall clock. The stop is 22:13:20, and the start appears as
    // 22:12:15 in whole seconds.
    p.start_time = usec_time(fake_scheduler_now.v - 65400000);
    p.remote_user_agent = str("Phone/1");
    // With the flag off, the x-SIPmetrics line is dropped from the report.
    media_state_of(p).sip_metrics_on = false;
    str report = build_vq_session_report(p, str(), str(), str("RM\r\n"));
    std::string r = s(report);
    EXPECT_NE(r.find("Timestamps:START=2023-11-14T22:12:15Z STOP=2023-11-14T22:13:20Z\r\n"), std::string::npos) << r;
    EXPECT_EQ(r.find("x-SIPmetrics"), std::string::npos);
    EXPECT_NE(r.find("RemoteMetrics:\r\nx-UserAgent:Phone/1\r\nRM\r\n"), std::string::npos);
}

// Small numbers are event codes, so 10 gives the star and 16 the flash key. Codes that are already
// printable characters, such as 'F' or '#', stand for themselves.
TEST_F(media_events_test, dtmf_codes_to_keys) {
    struct row {
        int code;
        // A key of 0 is the zero character and means "no key". It differs from the digit '0',
        // which the next test gets for code 0.
        char key;
    } rows[] = {{1, '1'}, {10, '*'}, {11, '#'}, {12, 0}, {16, 'R'}, {31, 'S'}, {'F', 'F'}, {'7', '7'}, {'#', '#'}};
    for (auto& r : rows) EXPECT_EQ(dtmf_code_character(r.code), r.key) << r.code;
}

// RFC 4733 events from the media port reach the call as keys: 11 "#", 16
// the flash "R"; 12 (A) has no key and is dropped.
TEST_F(media_events_test, dtmf_events_reach_the_call_as_keys) {
    call_port& p = port_with_call(11, "c11");
    struct row {
        int code;
        // The number in the text is the port index, which happens to be 11 as well, and not the
        // code. Empty text means that nothing may be asked of the call.
        const char* heard;
    } rows[] = {{11, "dtmf 11 #"}, {16, "dtmf 11 R"}, {12, ""}, {0, "dtmf 11 0"}, {31, "dtmf 11 S"}, {'F', "dtmf 11 F"}};
    for (auto& r : rows) {
        asked().clear();
        p.deliver_dtmf(r.code);
        EXPECT_EQ(asked(), r.heard[0] ? std::vector<std::string>{r.heard} : std::vector<std::string>{}) << r.code;
    }
    // The same through the media thread's event, one code byte each.
    asked().clear();
    // The length is given because the codes are raw bytes: 11, 12 and 16. The middle one has no
    // key, and it must not stop the one after it from being delivered.
    dispatch(event(E::dtmf, field(F::port_index, 11) + field(F::dtmf_codes, str("\x0b\x0c\x10", 3))));
    EXPECT_EQ(asked(), (std::vector<std::string>{"dtmf 11 #", "dtmf 11 R"}));
}

TEST_F(media_events_test, packets_tones_and_rtp) {
    call_port& p = port_with_call(9, "c9");
    // Cancelled first so that the checks below see the effect of the event and not the arming from
    // the port's creation.
    p.offer.rtp_hangup.cancel();   // armed when the port was made
    // A timeout of 0 seconds turns the hang-up timer off, so arriving media must leave it
    // disarmed. With 30 seconds the same event arms it.
    p.offer.rtp_timeout_seconds = 0;
    dispatch(event(E::rtp_arrived, field(F::port_index, 9) + field(F::dtls_clean, "true")));
    EXPECT_FALSE(p.offer.rtp_hangup.is_armed());
    p.offer.rtp_timeout_seconds = 30;
    dispatch(event(E::rtp_arrived, field(F::port_index, 9)));
    EXPECT_TRUE(p.offer.rtp_hangup.is_armed());
    p.offer.rtp_hangup.cancel();

    dispatch(event(E::busy_tone, field(F::port_index, 9)));
    EXPECT_EQ(s(p.ending.get().end_reason), "busy");
    EXPECT_EQ(s(p.ending.get().reason), "Preemption;cause=3;text=\"Busy Tone\"");
    EXPECT_FALSE(p.offer.sending_media);
    bool tone_logged = false;
    // The rest of the line names the parties, so the comparison covers the beginning only.
    for (const std::string& line : call_log()) tone_logged |= line.rfind("Hangup tone detected on call from ", 0) == 0;
    EXPECT_TRUE(tone_logged);
    // The leg hangs up once; a second port shows the hang-up tone's reason.
    call_port& q = port_with_call(10, "c10");
    // Unlike the busy tone, which has a fixed end reason, this event brings its own text, and that
    // text becomes the end reason as it stands.
    dispatch(event(E::hangup_tone, field(F::port_index, 10) + field(F::returned_text, "Q.850;cause=16")));
    EXPECT_EQ(s(q.ending.get().end_reason), "Q.850;cause=16");
    EXPECT_TRUE(call_logged("Hangup tone because of \"Q.850;cause=16\""));

    // Pieces of kind "ts" are appended to the port's transcript, and the first piece also sets its
    // start time.
    dispatch(event(E::stream_audio,
                   field(F::port_index, 9) + field(F::stream_kind, "ts") + field(F::stream_audio, "abc")));
    EXPECT_EQ(s(media_state_of(p).transcript.get().transcription), "abc");
    EXPECT_FALSE(media_state_of(p).transcript.get().transcription_start.is_zero());
    dispatch(event(E::stream_audio, field(F::port_index, 9) + field(F::stream_kind, "ts") +
                                        field(F::stream_audio, "def") + field(F::flush_now, "true")));
    EXPECT_EQ(s(media_state_of(p).transcript.get().transcription), "abcdef") << "no stream started, no call text: kept";
    // With a call text set, the flush has somewhere to go and empties the transcript. The earlier
    // flush, without one, left "abcdef" in place so that no text was lost.
    media_state_of(p).call_text = str("c9-text");
    dispatch(event(E::stream_audio, field(F::port_index, 9) + field(F::stream_kind, "ts") +
                                        field(F::stream_audio, "g") + field(F::flush_now, "true")));
    EXPECT_TRUE(media_state_of(p).transcript.get().transcription.empty());
}

// Decodes the commands for one file, checks tag and cache name, and returns the flags while adding
// the content lengths to sizes. The caller passes an empty sizes vector, since it is not cleared
// here.
std::vector<std::string> piece_flags(const std::vector<str>& items, std::vector<int>& sizes) {
    std::vector<std::string> flags;
    // The item is copied on purpose, because decoding takes the bytes off the front of what it is
    // given.
    for (str item : items) {
        int tag = 0;
        str value;
        // gtest's ASSERT macros return from the function without a value, so a helper that returns
        // a vector has to use EXPECT.
        EXPECT_TRUE(tlv_decode_next(item, tag, value));
        EXPECT_EQ(tag, int(media_command::audio_cache_entry));
        media_fields f(value);
        EXPECT_EQ(s(f.text(F::cache_name)), "label");
        flags.push_back(s(f.text(F::cache_flags)));
        sizes.push_back(f.text(F::cache_content).length());
    }
    return flags;
}

// The first piece is marked "s", or "l" when the file is to be kept, and the last one "r"; pieces
// between have no flags. A file that fits in one piece carries both letters. 65281 bytes need a
// second piece of 1 byte, and an empty file still gives one empty piece, so the receiver sees a
// beginning and an end.
TEST_F(media_events_test, audio_files_go_in_pieces_of_65280_bytes) {
    struct row {
        int size;
        bool keep;
        std::vector<std::string> flags;
        std::vector<int> sizes;
    } rows[] = {
        {65280, false, {"sr"}, {65280}},
        {65281, false, {"s", "r"}, {65280, 1}},
        {3 * 65280 + 7, true, {"l", "", "", "r"}, {65280, 65280, 65280, 7}},
        {10, true, {"lr"}, {10}},
        {0, false, {"sr"}, {0}},
    };
    for (auto& r : rows) {
        write_file(str('a', r.size), str("moh.wav"));
        std::vector<str> items;
        ASSERT_TRUE(audio_file_commands(str("label"), str("moh.wav"), r.keep, items));
        std::vector<int> sizes;
        EXPECT_EQ(piece_flags(items, sizes), r.flags) << r.size;
        EXPECT_EQ(sizes, r.sizes) << r.size;
    }
    std::vector<str> none;
    EXPECT_FALSE(audio_file_commands(str("label"), str("missing.wav"), false, none));
}

// The request travels through the command pipe into the media thread's cache.
TEST_F(media_events_test, audio_request_reaches_the_media_cache) {
    ASSERT_TRUE(create_thread_pipes());
    audio_cache_clear();
    // At 195851 bytes the file makes four pieces, three full ones and one of 11 bytes, so the
    // cache has to join them in order.
    str content('x', 3 * 65280 + 11);
    write_file(content, str("moh.wav"));
    dispatch(event(E::audio_request, field(F::file_name, "moh.wav") + field(F::keep, "true")));
    EXPECT_TRUE(logged("Requesting audio file moh.wav"));
    str data;
    bool complete = false;
    // The lookup can succeed while pieces are still on their way, so the loop also waits for the
    // complete flag. The bound of 200 passes lets a failure end the test instead of hanging it.
    for (int i = 0; i < 200 && !(audio_cache_lookup(str("moh.wav"), data, complete) && complete); i++) {
        // Both ends of the pipe run on this one thread, so writing and reading must take turns.
        // The flush passes on commands still waiting, and the loop pass reads them into the cache.
        flush_command_pipe();
        media_loop_pass(20);
    }
    EXPECT_TRUE(complete);
    EXPECT_EQ(data, content);

    log_clear();
    dispatch(event(E::audio_request, field(F::file_name, "gone.wav") + field(F::keep, "false")));
    EXPECT_TRUE(logged("Could not open file gone.wav"));
}

// Without a speech service that takes the request, a missing prompt of a
// language folder is answered as a file that cannot be opened: an empty,
// complete entry in the cache, so that its playback ends at once.
TEST_F(media_events_test, missing_prompt_without_speech_is_answered_empty) {
    ASSERT_TRUE(create_thread_pipes());
    audio_cache_clear();
    speech_request.provide(nullptr);
    dispatch(event(E::audio_request, field(F::file_name, "audio_en/aa_missing.wav") + field(F::keep, "false")));
    EXPECT_TRUE(logged("Could not open file audio_en/aa_missing.wav"));
    // Starts as "x" so that the empty result checked below must come from the lookup and not from
    // an untouched variable.
    str data("x");
    bool complete = false;
    for (int i = 0; i < 50 && !(audio_cache_lookup(str("audio_en/aa_missing.wav"), data, complete) && complete); i++)
        media_loop_pass(20);
    EXPECT_TRUE(complete);
    EXPECT_TRUE(data.empty());
}

TEST_F(media_events_test, speech_names_use_the_synthesised_file) {
    ASSERT_TRUE(create_thread_pipes());
    audio_cache_clear();
    str text("Guten Tag");
    // A speech name is "$s", the language and the text in base64, separated by slashes. The
    // handler derives the file from it: the language picks the folder, and the MD5 of the plain
    // text gives the file name.
    std::string name = "$s/de/" + s(base64_encode(text, -1));
    str synth = str("audio_de/synth/") + md5_hex(text) + str(".wav");
    // Not there yet: the speech script is asked and nothing is sent.
    dispatch(event(E::audio_request, field(F::file_name, str(name.c_str())) + field(F::keep, "false")));
    // The speech service has taken the request, so no empty entry is sent; an empty answer would
    // end the playback before the speech file exists.
    EXPECT_FALSE(command_pipe_pending());
    EXPECT_EQ(asked(), std::vector<std::string>{"speech text " + name});
    write_file(str("RIFF"), synth);
    dispatch(event(E::audio_request, field(F::file_name, str(name.c_str())) + field(F::keep, "false")));
    str data;
    bool complete = false;
    // The audio is cached under the speech name that was requested, not under the path of the file
    // it was read from.
    for (int i = 0; i < 50 && !(audio_cache_lookup(str(name.c_str()), data, complete) && complete); i++)
        media_loop_pass(20);
    EXPECT_TRUE(complete);
    EXPECT_EQ(s(data), "RIFF");
}

TEST_F(media_events_test, speech_names_give_language_text_and_file) {
    ASSERT_TRUE(create_thread_pipes());
    audio_cache_clear();
    // Returning true tells the handler that the request was taken. The arguments are joined with
    // bars so that one comparison covers their values and order.
    speech_request.provide([](const str& type, const str& name, const str& file, const str& text, const str& language,
                              const str& keep) {
        asked().push_back(s(type) + "|" + s(name) + "|" + s(file) + "|" + s(text) + "|" + s(language) + "|" + s(keep));
        return true;
    });
    std::string hello = s(base64_encode(str("hello"), -1));
    std::string md5 = s(md5_hex(str("hello")));
    // An empty language, as in "$s//", falls back to "en" for both the folder and the argument. A
    // plain file name is passed on with type "file", with name and file equal and with text and
    // language empty.
    struct row {
        std::string name;
        std::string want;
    } rows[] = {
        {"$s/de/" + hello, "text|$s/de/" + hello + "|audio_de/synth/" + md5 + ".wav|hello|de|true"},
        {"$s//" + hello, "text|$s//" + hello + "|audio_en/synth/" + md5 + ".wav|hello|en|true"},
        {"audio_en/nothing.wav", "file|audio_en/nothing.wav|audio_en/nothing.wav|||true"},
    };
    for (const row& r : rows) {
        asked().clear();
        dispatch(event(E::audio_request, field(F::file_name, str(r.name.c_str())) + field(F::keep, "true")));
        EXPECT_EQ(asked(), std::vector<std::string>{r.want}) << r.name;
    }
    // The provider is shared by the whole program, so the usual fake is put back for tests that
    // run later.
    speech_request.provide(media_test::fake_speech);
}

TEST_F(media_events_test, fax_progress_updates_the_call) {
    int call = 0;
    port_with_call(4, "fax-call", &call);
    cobjs.set(call, cobj_col::call_id, str("fx1"));
    // A fax that account 7 sends.
    cobjs.set(call, cobj_col::app_name, str("caller"));
    // The account is where progress updates go: 7 here leads to "websocket 7" below, while a call
    // without one gets "websocket 0" in the next test.
    call_app_state_of<originator_state>(*cobjs.record(call))->fax.account = 7;
    str progress("{\"state\":\"send_dcn\",\"page\":\"2\",\"pages\":\"3\"}");
    dispatch(event(E::fax_progress, field(F::fax_port_index, 4) + field(F::fax_progress_json, progress)));
    EXPECT_EQ(s(cobjs.get(call, cobj_col::client_matter_code)), "FAX: 2/3");
    ASSERT_NE(fax_sending_of(call), nullptr);
    EXPECT_NE(fax_sending_of(call)->progress.find(str("send_dcn")), -1);
    EXPECT_EQ(s(cobjs.get_named(call, str("i8"))), s(progress));
    asked().clear();
    progress = str("{\"state\":\"finished\",\"page\":\"3\",\"pages\":\"3\"}");
    dispatch(event(E::fax_progress, field(F::fax_port_index, 4) + field(F::fax_progress_json, progress)));
    // The progress object has no percent, and the update still carries the key with an empty
    // value. A finished fax asks three things in this order: the update, the hang-up and the end
    // of the job.
    std::string update = "websocket 7 {\"action\":\"fax-update\",\"id\":\"fx1\",\"state\":\"finished\","
                         "\"page\":\"3\",\"pages\":\"3\",\"percent\":\"\"}";
    std::string hangup = "hangup " + std::to_string(call) + " 486 Busy Here later";
    std::string job = "fax " + std::to_string(call) + " finished 3/3";
    EXPECT_EQ(asked(), (std::vector<std::string>{update, hangup, job}));
    EXPECT_EQ(s(cobjs.get(call, cobj_col::client_matter_code)), "FAX: 2/3");  // only "send_dcn" sets it
}

// What the fax engine's progress report writes into the event pipe, read back
// as the control thread reads it: the session, the progress object and the
// extra text only when there is one.
TEST_F(media_events_test, fax_progress_event_read_back) {
    media_harness::loop_harness h;
    h.open();
    fax_progress_event(4, str("send_page"), str("2"), str("3"), str("66"), str());
    // The quote inside the state checks that it is escaped in the JSON, and the last argument adds
    // the extra text that the first report leaves out.
    fax_progress_event(4, str("fin\"ished"), str("3"), str("3"), str("100"), str("job 7"));
    std::vector<media_harness::event_seen> seen = h.events();
    h.close();
    ASSERT_EQ(seen.size(), 2u);
    for (const auto& e : seen) EXPECT_EQ(e.tag, int(E::fax_progress));
    media_fields first = seen[0].fields();
    // The default of -1 makes a missing field fail the comparison.
    EXPECT_EQ(first.number(F::fax_port_index, -1), 4);
    EXPECT_EQ(s(first.text(F::fax_progress_json)),
              "{\"state\":\"send_page\",\"page\":\"2\",\"pages\":\"3\",\"percent\":\"66\"}");
    EXPECT_FALSE(first.has(F::fax_data));
    media_fields second = seen[1].fields();
    EXPECT_EQ(s(second.text(F::fax_progress_json)),
              "{\"state\":\"fin\\\"ished\",\"page\":\"3\",\"pages\":\"3\",\"percent\":\"100\"}");
    EXPECT_EQ(s(second.text(F::fax_data)), "job 7");

    // The receiver takes it as it came through the pipe.
    int call = 0;
    port_with_call(4, "fax-call", &call);
    cobjs.set(call, cobj_col::call_id, str("fx2"));
    asked().clear();
    // The value read from the pipe is wrapped again unchanged, so the test covers writer and
    // receiver with the same bytes.
    dispatch(event(E::fax_progress, seen[0].value));
    ASSERT_FALSE(asked().empty());
    EXPECT_EQ(asked()[0], "websocket 0 {\"action\":\"fax-update\",\"id\":\"fx2\",\"state\":\"send_page\","
                          "\"page\":\"2\",\"pages\":\"3\",\"percent\":\"66\"}");
}

// Events for a port that does not exist change nothing: no port appears, no
// call object is touched and nothing is asked of the areas above.
TEST_F(media_events_test, events_of_an_unknown_port_change_nothing) {
    // Port 4 and its call are the witnesses: they exist throughout, and after each event they must
    // look as before.
    int call = 0;
    port_with_call(4, "known", &call);
    struct row {
        E tag;
        const char* label;
        str fields;
    } rows[] = {
        {E::port_deleted, "deleted", field(F::port_index, 99) + field(F::returned_text, "gone")},
        {E::stream_audio, "stream", field(F::port_index, 99) + field(F::stream_kind, "js")},
        {E::packet, "packet", field(F::port_index, 99) + field(F::packet, str("\x16\xfe", 2))},
        {E::dtmf, "dtmf", field(F::port_index, 99) + field(F::dtmf_codes, "1")},
        {E::capture, "capture", field(F::port_index, 99) + field(F::capture_record, field(F::packet, "rtp"))},
        {E::rtp_arrived, "rtp", field(F::port_index, 99) + field(F::dtls_clean, "true")},
        {E::busy_tone, "busy", field(F::port_index, 99)},
        {E::hangup_tone, "hangup tone", field(F::port_index, 99) + field(F::returned_text, "x")},
        {E::fax_progress, "fax", field(F::fax_port_index, 99) + field(F::fax_progress_json, "{\"state\":\"a\"}")},
    };
    for (const row& r : rows) {
        dispatch(event(r.tag, r.fields));
        EXPECT_EQ(call_ports.used().size(), 1u) << r.label;
        EXPECT_EQ(call_port_find(99), nullptr) << r.label;
        EXPECT_TRUE(asked().empty()) << r.label;
        EXPECT_TRUE(call_log().empty()) << r.label;
        EXPECT_TRUE(cobjs.get(call, cobj_col::app_cell8).empty()) << r.label;
        EXPECT_TRUE(call_port_find(4)->ending.get().end_reason.empty()) << r.label;
    }
}

// The events that the areas above handle are handed on with their fields.
TEST_F(media_events_test, forwarded_events_reach_the_call_logic) {
    int call = 0;
    call_port& p = port_with_call(8, "c8", &call);
    p.offer.security.edit().dtls_peer_known = true;
    dispatch(event(E::playback_ended, field(F::port_index, 8) + field(F::file_name, "prompt.wav")));
    // This event has no port index. It is addressed by tenant, and the tenant number leads the
    // recorded line.
    dispatch(event(E::file_written,
                   field(F::tenant, 3) + field(F::file_preview, "preview") + field(F::file_name, "msg.wav")));
    // The codes are 1, 10 and 12. The last has no key, so two lines are expected from three bytes.
    dispatch(event(E::dtmf, field(F::port_index, 8) + field(F::dtmf_codes, str("\x01\x0a\x0c", 3))));
    dispatch(event(E::rtp_arrived, field(F::port_index, 8) + field(F::dtls_clean, "true")));
    // Kind "js" goes to the call's script, whereas "ts" in the earlier test goes to the
    // transcript.
    dispatch(event(E::stream_audio,
                   field(F::port_index, 8) + field(F::stream_kind, "js") + field(F::stream_audio, "pcm")));
    std::string c = std::to_string(call);
    // Playback and DTMF lines name the port index 8, while the last two lines name the row of the
    // call object, which the handler finds through the leg.
    EXPECT_EQ(asked(), (std::vector<std::string>{"playback ended 8 prompt.wav", "written 3 preview msg.wav",
                                                 "dtmf 8 1", "dtmf 8 *", "dtlsclean " + c,
                                                 "script stream " + c + " pcm"}));
}

}  // namespace

}  // namespace media_events_test
