/*
 * Runs snippets against the script object call and drives the native side by hand: end of
 * playback, digits and audio. The fixture makes a call record of tenant 4 and a context for it, in
 * which the scripts note what they saw in the array seen. Several functions of call leave their
 * result as a field of the call record, where the tests read it back. Two tests without the
 * fixture check helpers that need no engine: the fields of a play request and the JSON form of a
 * transcript's speaker.
 */
#include "calls/call_objects.h"
#include "core/tlv.h"
#include "media/media_fields.h"
#include "script/call_natives.h"
#include "tests/script/script_test_util.h"
#include "calls/call_records.h"

namespace call_natives_test {

using script_test::count_lines;
using script_test::eval;

namespace {

// The list is static and outlives a test, so SetUp empties it before the hook is put in place.
std::vector<std::string>& call_log() {
    static std::vector<std::string> v;
    return v;
}
void fake_cobj_log(int, int, int, int tenant, const str& text, const str&) {
    call_log().push_back(std::to_string(tenant) + ":" + test_log::text(text));
}

class call_natives_test : public script_engine_test {
protected:
    int call = 0;
    duk_context* ctx = nullptr;
    void SetUp() override {
        script_engine_test::SetUp();
        call_log().clear();
        cobj_log.provide(fake_cobj_log);
        call = cobjs.new_row();
        cobjs.set(call, cobj_col::domain, 4);
        // This first run creates the context and declares seen as a global, which the later
        // snippets of a test share. Without it js_call_context has nothing to return.
        js_call_context_run(4, 9, call, str("var seen = [];"), str("ivrnode.js"));
        ctx = js_call_context(call);
        ASSERT_NE(ctx, nullptr);
        // Lines logged while the engine and the context started must not count in a test.
        log_clear();
    }
    void TearDown() override {
        cobj_log.provide(nullptr);
        script_engine_test::TearDown();
    }
    std::string run(const char* code) { return eval(ctx, code); }
};

// The order of the fields is checked along with their presence. Audio is set in each request, yet
// with codec 0 none of 37, 30 and 28 is written; with codec 1 they follow 93. Without with_refs
// the 93 is missing and the rest stays as it was.
TEST(call_play_fields, fields_by_request) {
    str two("a b"), audio("\x01\x02", 2);
    struct row {
        bool with_refs;
        int codec;
        std::vector<int> codes;
    } rows[] = {
        {true, 0, {93, 94, 95, 92, 128}},
        {false, 0, {94, 95, 92, 128}},
        {true, 1, {93, 37, 30, 28, 94, 95, 92, 128}},
    };
    for (const row& r : rows) {
        call_play_request q;
        q.refs = &two;
        q.with_refs = r.with_refs;
        q.audio = &audio;
        q.codec = r.codec;
        q.rate = 24000;
        str fields;
        ASSERT_TRUE(call_play_fields(q, fields));
        std::vector<int> codes;
        int offset = 0, type = 0;
        str value;
        while (tlv_decode_at(fields, offset, type, value)) codes.push_back(type);
        EXPECT_EQ(codes, r.codes);
        media_fields f(fields);
        if (r.codec) {
            EXPECT_EQ(f.text(media_field::sample_rate), str("24000"));
            EXPECT_EQ(f.text(media_field::inline_audio), audio);
        }
        EXPECT_EQ(f.text(media_field::playback_speed), str("1"));
    }
}

TEST(call_play_fields, audio_beyond_the_length_field_is_refused) {
    str refs;
    // The audio alone fills the longest value, so nothing is left for the other fields.
    str big('x', tlv_max_value_length);
    call_play_request q;
    q.refs = &refs;
    q.audio = &big;
    q.codec = 7;
    str fields("old");
    EXPECT_FALSE(call_play_fields(q, fields));
    // A refusal also empties the output: the "old" text must not remain as if it were a result.
    EXPECT_TRUE(fields.empty());
    str fits(big.data(), tlv_max_value_length - 200);
    q.audio = &fits;
    ASSERT_TRUE(call_play_fields(q, fields));
    // The finished fields must still leave room for one more integer item in a value of the
    // greatest length.
    EXPECT_LE(fields.length() + tlv_int_item_room, tlv_max_value_length);
}

// Text that is a JSON number, true or null goes out bare. "01" and "1." are no JSON numbers and
// become strings. The last row shows why the whole text must match: left bare, it would add a
// member "x" to the transcript entry.
TEST(call_transcript_who, json_values_stay_and_the_rest_is_quoted) {
    struct row {
        const char* who;
        const char* out;
    } rows[] = {{"1", "1"},          {"-2.5e3", "-2.5e3"}, {"true", "true"},     {"null", "null"},
                {"01", "\"01\""},    {"1.", "\"1.\""},     {"agent", "\"agent\""}, {"a\"b", "\"a\\\"b\""},
                {"", "\"\""},        {"1,\"x\":2", "\"1,\\\"x\\\":2\""}};
    for (const row& r : rows) EXPECT_EQ(test_log::text(call_transcript_who(str(r.who))), r.out) << r.who;
}

TEST_F(call_natives_test, transcription_entries_join_in_call_order) {
    // The speaker '1' comes out as a bare 1 and 'bob' as a string. The third call passes a number
    // instead of text and adds no entry; it stands last, so the first two are in place whatever it
    // does.
    run("call.transcription('1', 'hello'); call.transcription('bob', 'a \"b\"'); call.transcription(1, 'x');");
    EXPECT_EQ(test_log::text(cobjs.get(call, cobj_col::transcription)), "{\"p\":1,\"t\":\"hello\"},{\"p\":\"bob\",\"t\":\"a \\\"b\\\"\"}");
}

TEST_F(call_natives_test, only_the_latest_play_callback_runs_once) {
    // The second play replaces the callback of the first. Its own callback starts another play
    // while it runs, and that new callback must survive the end of the old one. Three ends
    // therefore give "second,third": the last one finds nothing to call.
    run("call.play({file: 'a', callback: function () { seen.push('first'); }});"
        "call.play({files: ['b', 3, 'c'], loop: true, callback: function () { seen.push('second');"
        " call.play({file: 'd', callback: function () { seen.push('third'); }}); }});");
    EXPECT_EQ(test_log::text(cobjs.get(call, cobj_col::script_playback_end)), "true");
    js_call_on_play_end(call, 0);
    js_call_on_play_end(call, 0);
    js_call_on_play_end(call, 0);
    EXPECT_EQ(run("seen.join()"), "second,third");
    // A play without a callback leaves none behind, so its end adds nothing.
    run("call.play('e');");
    js_call_on_play_end(call, 0);
    EXPECT_EQ(run("seen.join()"), "second,third");
}

TEST_F(call_natives_test, dtmf_goes_to_the_function_and_without_one_is_logged) {
    // A value that is no function sets no handler, and the field on the record stays empty.
    run("call.dtmf('not a function');");
    js_call_on_dtmf(call, 0, str("4"));
    EXPECT_EQ(count_lines("No DTMF function available"), 1);
    EXPECT_TRUE(cobjs.get(call, cobj_col::script_dtmf).empty());
    // The digit is pushed before the throw, so seen holds the 2 as well, and the failure costs one
    // log line.
    run("call.dtmf(function (d) { seen.push(d); if (d === '2') throw new Error('x'); });");
    EXPECT_EQ(test_log::text(cobjs.get(call, cobj_col::script_dtmf)), "true");
    js_call_on_dtmf(call, 0, str("4"));
    js_call_on_dtmf(call, 0, str("2"));
    EXPECT_EQ(run("seen.join()"), "4,2");
    EXPECT_EQ(count_lines("Script error OnDtmf"), 1);
}

TEST_F(call_natives_test, streamed_audio_reaches_the_function_as_bytes) {
    run("call.stream({codec: 'ulaw', interval: 0.2, callback: function (a) {"
        " seen.push(a instanceof Uint8Array ? a.length + ':' + a[1] : typeof a); }});");
    // The length is given because the data starts with a zero byte, which would end a C string.
    // The script sees three bytes, the second being 7.
    js_call_on_audio(call, 0, str("\x00\x07\x09", 3));
    EXPECT_EQ(run("seen.join()"), "3:7");
    // A stream without a callback drops the earlier function, so the audio that follows is not
    // seen.
    run("call.stream({});");
    js_call_on_audio(call, 0, str("x"));
    EXPECT_EQ(run("seen.join()"), "3:7");
}

TEST_F(call_natives_test, log_and_argument_types) {
    // The number 5 is not turned into text: the call log gets one entry.
    run("call.log('hello'); call.log(5);");
    ASSERT_EQ(call_log().size(), 1u);
    EXPECT_EQ(call_log()[0], "4:hello");
    EXPECT_EQ(run("try { call.play({codec: 'ulaw', audio: 'text'}); 'no' } catch (e) { e.name }"), "TypeError");
    EXPECT_EQ(run("call.play({codec: 'pcm16', audio: new Uint8Array(4)})"), "undefined");
}

TEST_F(call_natives_test, transfer_orders_a_dial_and_ends_the_script_calls) {
    // An empty number orders nothing and leaves the call alive.
    run("call.transfer('');");
    EXPECT_TRUE(js_call_alive(call));
    // The number keeps its digits: "(0) 123-45" becomes "012345". The snippet runs on after the
    // transfer, but the call is already gone for it: play, say and stream log that, and call.log
    // writes nothing.
    run("call.transfer('(0) 123-45'); call.play('x'); call.say('y'); call.stream({}); call.log('after');");
    EXPECT_FALSE(js_call_alive(call));
    EXPECT_EQ(test_log::text(cobjs.get(call, cobj_col::js_transfer_user)), "9");
    EXPECT_EQ(test_log::text(cobjs.get(call, cobj_col::js_transfer_number)), "012345");
    EXPECT_EQ(count_lines("call.play: Call not found"), 1);
    EXPECT_EQ(count_lines("call.say: Call not found"), 1);
    EXPECT_EQ(count_lines("call.stream: Call not found"), 1);
    ASSERT_EQ(call_log().size(), 1u);
    EXPECT_EQ(call_log()[0], "4:Remove JavaScript context");
    log_clear();
    // A digit for a removed call passes silently, unlike one for a live call that has no function.
    js_call_on_dtmf(call, 0, str("1"));
    EXPECT_EQ(count_lines("No DTMF function available"), 0);
}

}  // namespace

}  // namespace call_natives_test
