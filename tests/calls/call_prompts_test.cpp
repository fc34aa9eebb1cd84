// Prompt expansion with its guards on names from settings, music sources, the
// status, state and answer of a leg, packet capture and transcription.
#include "calls/call_capture.h"
#include "calls/call_prompts.h"
#include "calls/call_transcription.h"
#include "config/columns/acds.h"
#include "config/columns/trunks.h"
#include "core/tlv.h"
#include "sip/call_port_interface.h"
#include "sip/call_ports.h"
#include "tests/calls/calls_fixture.h"
#include "tests/common/call_port_rows.h"
#include "calls/call_records.h"
#include <gtest/gtest.h>

namespace call_prompts_test {

namespace {

// These lists stand outside the fixture because the hooks are plain functions without access to
// its members. SetUp empties them, so nothing carries over from one test to the next.
std::vector<call_port_answer> answers;
void record_answer(const call_port_answer& a) { answers.push_back(a); }
std::vector<std::string> music;
// Leaves out the seek text and both numbers, so tests using this hook check only which port got
// which source.
void record_music(const str& key, const str& source, const str&, int, int) {
    music.push_back(test_log::text(key) + " " + test_log::text(source));
}
std::vector<std::string> captures;
void record_capture(const str& key, int call, const str& base) {
    captures.push_back(test_log::text(key) + " " + std::to_string(call) + " " + test_log::text(base));
}
std::vector<std::string> streams;
void record_stream(const str& key, const str& name, int interval, bool, const str& format) {
    streams.push_back(test_log::text(key) + " " + test_log::text(name) + " " + std::to_string(interval) + " " +
                      test_log::text(format));
}

class call_prompts_test : public calls_test {
protected:
    void SetUp() override {
        calls_test::SetUp();
        answers.clear();
        music.clear();
        captures.clear();
        streams.clear();
        call_port_respond.provide(record_answer);
        call_port_set_music.provide(record_music);
        call_port_start_capture.provide(record_capture);
        port_stream_media.provide(record_stream);
    }
    // The hooks are withdrawn before the base fixture is taken down, so its own clean-up is not
    // recorded as if the test had caused it.
    void TearDown() override {
        call_port_respond.provide(nullptr);
        call_port_set_music.provide(nullptr);
        call_port_start_capture.provide(nullptr);
        port_stream_media.provide(nullptr);
        calls_test::TearDown();
    }
};

TEST_F(call_prompts_test, prompt_expansion) {
    int c = add_call();
    // Port key 7 leads to this leg, and through it to the call whose language the prompts use. The
    // row with "call@pbx" matches no leg and so gets English for both $a and $t, even though the
    // tenant's tone language is "de".
    add_leg(c, 7);
    cobjs.set(c, cobj_col::language, str("fr"));
    // $a takes the call's language, $t the tenant's tone language and $m the music folder. In the
    // first row $a becomes audio_fr, $m becomes audio_moh, the double space shrinks to one and
    // "space50", having no slash, passes as it is. A language that is itself a path, such as
    // "../../etc", is replaced by "en". In the last row only ok.wav survives of four items, and
    // the rest of the prompt still plays.
    struct row {
        const char* key;
        const char* lang;        // the call's language
        const char* tones;       // the tenant's tone language
        const char* prompt;
        const char* result;
    } rows[] = {
        {"7", "fr", "", "$a/aa_welcome.wav  space50 $m/bi_gong1.wav", "audio_fr/aa_welcome.wav space50 audio_moh/bi_gong1.wav"},
        {"7", "fr", "de", "$t/ringback.wav", "audio_de/ringback.wav"},
        {"7", "fr", "", "$t/ringback.wav", "audio_en/ringback.wav"},
        {"7", "fr", "", "$x/a.wav $ plain.wav", "$x/a.wav $ plain.wav"},
        {"call@pbx", "fr", "de", "$a/x.wav $t/y.wav", "audio_en/x.wav audio_en/y.wav"},
        {"7", "../../etc", "", "$a/x.wav", "audio_en/x.wav"},
        {"7", "fr", "x/..", "$t/x.wav", "audio_en/x.wav"},
        {"7", "fr", "", "$m/../../secret.wav ok.wav /etc/passwd $a/..", "ok.wav"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.prompt);
        // Both languages are set for each row, the empty ones too, because a value left from the
        // row before would change the result.
        cobjs.set(c, cobj_col::language, str(r.lang));
        tenant_set("lang_tones", r.tones);
        EXPECT_EQ(test_log::text(leg_expand_prompt(str(r.key), str(r.prompt))), r.result);
    }
    // The log names the item with $m already replaced, which shows that the folder check runs on
    // the expanded path. Checking the raw text would miss a path formed by the replacement.
    EXPECT_TRUE(test_log::logged("Prompt item audio_moh/../../secret.wav dropped: outside the audio folders"));
    EXPECT_TRUE(test_log::logged("Prompt item /etc/passwd dropped: outside the audio folders"));
}

TEST_F(call_prompts_test, music_sources) {
    // The "file:" prefix is removed. A name without a folder gets audio_moh/ in front, and so does
    // one with a leading slash, hence the double slash in "audio_moh//moh.wav". With a folder of
    // its own, "jazz/moh.wav" stays as written, and an rtp source keeps its prefix.
    port_play_music(str("7"), str("file:moh.wav"), str(), 65536, 4);
    port_play_music(str("7"), str("file:/moh.wav"), str(), 65536, 4);
    port_play_music(str("7"), str("file:jazz/moh.wav"), str(), 65536, 4);
    port_play_music(str("7"), str("rtp:239.0.0.1:5000"), str(), 65536, 4);
    // A path with ".." does not cancel the request: the port is still called, with an empty
    // source, exactly as for the empty source on the next line.
    port_play_music(str("7"), str("file:../../etc/shadow"), str(), 65536, 4);
    port_play_music(str("7"), str(), str(), 0, -512);
    EXPECT_EQ(music, (std::vector<std::string>{"7 audio_moh/moh.wav", "7 audio_moh//moh.wav", "7 jazz/moh.wav",
                                               "7 rtp:239.0.0.1:5000", "7 ", "7 "}));
}

TEST_F(call_prompts_test, leg_code_state_and_answer) {
    int c = add_call();
    int in = add_leg(c, 3, 0, true), out = add_leg(c, 4);
    // Both states are emptied first, so "ringback" and "alerting" can only come from the calls
    // below.
    legs.set(in, leg_col::state, str());
    legs.set(out, leg_col::state, str());
    // A provisional code moves the incoming leg to "ringback", while the outgoing one further down
    // goes to "alerting". The prompt is expanded on the way, so the port receives
    // audio_moh/ring.wav and not $m/ring.wav.
    leg_set_code_and_play(in, str("3"), str("$m/ring.wav"), true, false, true, str(), 180, str("Ringing"), false);
    EXPECT_EQ(legs.get(in, leg_col::state), "ringback");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].early_media, "true");
    EXPECT_EQ(answers[0].files, "audio_moh/ring.wav");
    EXPECT_EQ(answers[0].max_duration, 7200);
    leg_set_code_and_play(out, str("4"), str(), false, false, false, str(), 183, str("Session Progress"), false);
    EXPECT_EQ(legs.get(out, leg_col::state), "alerting");
    EXPECT_EQ(answers[1].early_media, "false");
    // Code 100 says nothing about ringing, so the state stays "alerting". Its early_media is
    // empty, which differs from the "false" sent with 183: the field has three values, not two.
    leg_set_code_and_play(out, str("4"), str(), false, false, false, str(), 100, str("Trying"), false);
    EXPECT_EQ(legs.get(out, leg_col::state), "alerting");
    EXPECT_EQ(answers[2].early_media, "");

    leg_set_code_and_play(in, str("3"), str(), false, false, false, str(), 200, str("Ok"), false);
    str connect = legs.text(in, leg_col::connect_time);
    EXPECT_FALSE(connect.empty());
    EXPECT_EQ(legs.get(in, leg_col::state), "connected");
    // A repeated 200 must keep the first connect time; otherwise the talk time would start again
    // in the middle of the call.
    leg_set_code_and_play(in, str("3"), str(), false, false, false, str(), 200, str("Ok"), false);
    EXPECT_EQ(legs.text(in, leg_col::connect_time), connect);
    // After the answer, a late 486 still goes to the port, but the leg row keeps 200 as its status
    // code. The reason loses its CR and LF, because a line break there would end the SIP status
    // line and turn the rest into a header of its own.
    leg_set_code_and_play(in, str("3"), str(), false, false, false, str(), 486, str("Busy\r\nX-Evil: 1"), false);
    EXPECT_EQ(legs.text(in, leg_col::status_code), "200");
    EXPECT_EQ(answers.back().code, 486);
    EXPECT_EQ(answers.back().reason, "BusyX-Evil: 1");
    // Control characters such as tab, CR, LF, 0x1f and 0x7f are removed without a space in their
    // place, so "a\tb\x7f" becomes "ab". The edges 0x20 and 0x7e stay, as do bytes from 0x80 up,
    // so UTF-8 text comes through whole. A phrase of nothing but control characters ends up empty.
    struct phrase_case {
        str reason;
        const char* safe;
    } phrases[] = {
        {str("All lines busy"), "All lines busy"}, {str("a\tb\x7f"), "ab"},      {str(), ""},
        {str("\r\n"), ""},                         {str("\x1f" "x\x20y\x7e"), "x y~"},
        {str("caf\xc3\xa9\x80\xff"), "caf\xc3\xa9\x80\xff"},
        {str("0123456789abcdefghij\n"), "0123456789abcdefghij"},
    };
    for (const phrase_case& c : phrases) EXPECT_EQ(safe_reason_phrase(c.reason), c.safe);

    // Without a leg row the answer still reaches the port.
    leg_set_code_and_play(0, str("9"), str(), false, false, false, str(), 404, str("Not Found"), false);
    EXPECT_EQ(answers.back().port_key, "9");
    EXPECT_TRUE(test_log::logged("Call 0: Set code to 404"));
}

TEST_F(call_prompts_test, capture_shares_one_base_per_call) {
    int ext = add_extension({"100"});
    // Only the first leg's extension asks for capture, yet the answer below starts it for the
    // whole call.
    type_set(ext, "pcap", "true");
    int c = add_call();
    int first = add_leg(c, 3, ext, true);
    int second = add_leg(c, 4);
    leg_set_code_and_play(first, str("3"), str(), false, false, false, str(), 200, str("Ok"), false);
    str base = cobjs.get(c, cobj_col::capture_name);
    ASSERT_TRUE(base.starts_with("pcap/"));
    // The literal serves only for its length, since the real name varies. sizeof also counts the
    // closing zero, hence the -1: 5 + 8 + 1 + 4 = 18 characters.
    EXPECT_EQ(base.length(), int(sizeof("pcap/20261217/2359") - 1));
    EXPECT_EQ(answers.back().capture_base, base);
    EXPECT_EQ(answers.back().capture_call, str(c));
    // The answered port 3 gets the base inside its answer, so the separate start command goes to
    // the other leg's port 4 alone. A second entry here would mean port 3 was told twice.
    EXPECT_EQ(captures, (std::vector<std::string>{"4 " + std::to_string(c) + " " + test_log::text(base)}));
    // Starting again reuses the base stored in the call row. A fresh name would split the capture
    // of one call over two places.
    port_start_capture(str("4"), c);
    EXPECT_EQ(cobjs.get(c, cobj_col::capture_name), base);
    // Call 0 has no row to hold a name, so the port gets an empty base; the space at the end of
    // the expected text comes from the recorder.
    port_start_capture(str("4"), 0);
    EXPECT_EQ(captures.back(), "4 0 ");
    EXPECT_FALSE(leg_capture_wanted(second));
    int trunk = trunks::rows.new_row(false);
    trunks::rows.set(trunk, trunks::pcap, str("1000.000000 60"), false, false);   // ended long ago
    legs.set(second, leg_col::trunk, str(trunk));
    EXPECT_FALSE(leg_capture_wanted(second));
    // The question itself changes data: finding the period over, leg_capture_wanted empties the
    // trunk's setting.
    EXPECT_TRUE(trunks::rows.get(trunk, trunks::pcap).empty());
}

TEST_F(call_prompts_test, transcription_decision) {
    int queue = add_account(acds::rows, "acds", {"500"});
    int c = add_call("acd");
    // The leg has no account of its own, so the decision has to come from the queue the call is
    // in.
    cobjs.set(c, cobj_col::app_account, queue);
    int l = add_leg(c, 3);
    // The queue's own value comes first and the tenant's counts only when it is empty. "true"
    // means recording without a transcript, so it gives false even beside a tenant value of
    // "transcribe".
    struct row {
        const char* rec;
        const char* tenant_rec_acd;
        bool on;
    } rows[] = {{"rectrans", "", true}, {"", "transcribe", true}, {"true", "transcribe", false}, {"", "", false}};
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.rec) + "/" + r.tenant_rec_acd);
        type_set(queue, "rec", r.rec);
        tenant_set("rec_acd", r.tenant_rec_acd);
        EXPECT_EQ(leg_transcription_enabled(l), r.on);
    }
    // The tenant's rec_enabled overrides the rest: even the queue's own "rectrans", which gave
    // true in the first row, now gives false.
    tenant_set("rec_enabled", "false");
    type_set(queue, "rec", "rectrans");
    EXPECT_FALSE(leg_transcription_enabled(l));
    EXPECT_TRUE(is_transcription_mode(str(), str("rectrans")));
    EXPECT_FALSE(is_transcription_mode(str("true"), str("rectrans")));
}

// The music a leg is told to play reaches its call port as the background
// sound: the source, the gain step, the target gain and the seek text, and
// no start gain, which would jump the volume.
std::vector<std::string> posted;
// Keeps the fields in their encoded form, unlike a decoded view, so the test below compares the
// command byte for byte.
void record_posted(const call_port& port, call_port_offer&, media_command command, const str& fields) {
    posted.push_back(std::to_string(port.index) + " " + std::to_string(int(command)) + ":" + test_log::text(fields));
}

TEST_F(call_prompts_test, music_goes_to_the_port_as_its_background_sound) {
    posted.clear();
    stand_in_rows::scoped_media_row media;
    media.row.post_command = record_posted;
    media.apply();
    int index = allocate_call_port(str("music-1"));
    leg_port_set_music(str(index), str("audio_moh/jazz.wav"), str("begin"), 4, 65536);
    // A key without a port posts nothing, so the list below must still hold a single entry.
    leg_port_set_music(str("gone@pbx"), str("audio_moh/jazz.wav"), str(), 4, 65536);
    // Comparing the full encoding fixes the order of the fields and also proves that no further
    // field was sent, which checking single fields would not.
    std::string fields = test_log::text(tlv_encode(76, str("audio_moh/jazz.wav")) + tlv_encode(74, str("4")) +
                                        tlv_encode(75, str("65536")) + tlv_encode(163, str("begin")));
    EXPECT_EQ(posted, (std::vector<std::string>{std::to_string(index) + " 27:" + fields}));
    // This fixture keeps no list of ports to erase, so the test shuts them down itself, while its
    // local media row still exists.
    call_ports_shutdown();
}

}  // namespace

}  // namespace call_prompts_test
