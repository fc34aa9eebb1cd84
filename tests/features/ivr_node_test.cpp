// IVR nodes: the parts of an action list, the substitution into its values,
// the SOAP request and answer, and the call flow on a test clock (pseudo keys,
// patterns, initial matches, web answers).
#include "calls/call_callbacks.h"
#include "calls/call_dispatch.h"
#include "calls/call_prompts.h"
#include "clients/webclient.h"
#include "config/account_hooks.h"
#include "config/account_settings.h"
#include "config/columns/extensions.h"
#include "config/columns/ivrnodes.h"
#include "config/columns/users.h"
#include "core/clock.h"
#include "core/timer.h"
#include "features/ivr_node.h"
#include "sip/name_addr.h"
#include "util/xml.h"
#include "sip/uri.h"
#include "tests/calls/call_log_lines.h"
#include "tests/calls/calls_fixture.h"
#include <gtest/gtest.h>
#include <climits>
#include "calls/ring_devices.h"
#include "calls/call_records.h"

namespace ivr_node_test {

namespace {

std::string T(const str& s) { return test_log::text(s); }

// Filled by record_answer and emptied in SetUp, so a test sees the answers of its own call flow.
std::vector<std::string> answers;
// Flattens an answer to "code files", plus " end" when the end of playback is to be reported. An
// answer without files therefore reads "200 " with a trailing blank, which is how the tests
// recognise that playback was stopped.
void record_answer(const call_port_answer& a) {
    answers.push_back(std::to_string(a.code) + " " + T(a.files) + (a.notify_end ? " end" : ""));
}

bool logged_part(const std::string& part) {
    for (const std::string& t : test_log::texts())
        if (t.find(part) != std::string::npos) return true;
    return false;
}

// The "action:" prefix and the action name ignore case, and the name comes back in lower case.
// Unknown names are still parsed as actions; rejecting them is left to the code that runs the
// list. Text without the exact prefix, such as "actions:" or a web address, is no action and
// yields no name or parameters.
TEST(ivr_action_test, entries) {
    struct row {
        const char* entry;
        bool action;
        const char* name;
        const char* parameters;   // "a=1;b=2", in name order
    };
    // In the third row the second name replaces the first, and value is cut at its first "=",
    // which leaves "x=y". In the fourth the parameter without a name and the empty part between
    // the two "&" vanish, while a bare "name" stays with an empty value.
    const row rows[] = {
        {"action:goto?dest=123", true, "goto", "dest=123;"},
        {"ACTION:Lang?value=de", true, "lang", "value=de;"},
        {"Action:set?name=a&name=b&value=x=y", true, "set", "name=b;value=x=y;"},
        {"action:set?=1&&name", true, "set", "name=;"},
        {"action:bye", true, "bye", ""},
        {"action:whatever?x=1", true, "whatever", "x=1;"},
        {"http://127.0.0.1:8080/ivr", false, "", ""},
        {"actions:goto?dest=1", false, "", ""},
        {"goto", false, "", ""},
    };
    for (const row& r : rows) {
        ivr_action_entry e = ivr_parse_action(str(r.entry));
        EXPECT_EQ(e.is_action, r.action) << r.entry;
        EXPECT_EQ(T(e.name), r.name) << r.entry;
        std::string p;
        for (const auto& [n, v] : e.parameters) p += T(n) + "=" + T(v) + ";";
        EXPECT_EQ(p, r.parameters) << r.entry;
    }
}

// Values are URL-decoded before placeholders are replaced, so "%7Binput%7D" works like "{input}"
// and "a+b%41" becomes "a bA". Blanks and tabs inside the braces are ignored, and an unknown name
// becomes empty text. A closing brace ahead of the first opening one leaves the whole value as it
// is.
TEST(ivr_action_test, values_and_placeholders) {
    std::map<str, str> input{{str("input"), str("123")}};
    // The replacement contains its own placeholder. Substitution has to end anyway and give back
    // the text unchanged, instead of expanding without limit.
    std::map<str, str> looping{{str("input"), str("{input}")}};
    struct row {
        const char* value;
        const std::map<str, str>* variables;
        const char* expected;
    };
    const row rows[] = {
        {"{input}", &input, "123"},
        {"%7Binput%7D", &input, "123"},
        {"9{ input\t}#", &input, "9123#"},
        {"{other}x", &input, "x"},
        {"}a{input}", &input, "}a{input}"},
        {"a+b%41", &input, "a bA"},
        {"{input}", &looping, "{input}"},
        {"x{input}{input}y", &looping, "x{input}{input}y"},
        {"{input}{input}", &input, "123123"},
    };
    for (const row& r : rows) EXPECT_EQ(T(ivr_action_value(str(r.value), *r.variables)), r.expected) << r.value;
}

// The first character of a pattern is its delimiter, and the pattern runs to the third occurrence
// plus any flags, as in "#c#d#i". Blanks separate patterns but are kept inside one, so "!a b!x! y"
// gives "!a b!x!" and the stray "y" is dropped. Text with too few delimiters gives no pattern.
TEST(ivr_action_test, url_answer_patterns) {
    struct row {
        const char* text;
        std::vector<std::string> patterns;
    };
    const row rows[] = {
        {"!dest=([0-9]+)!\\1!", {"!dest=([0-9]+)!\\1!"}},
        {"  !a!b!\t#c#d#i  ", {"!a!b!", "#c#d#i"}},
        {"!a b!x! y", {"!a b!x!"}},
        {"!nodelimiter", {}},
        {"", {}},
    };
    for (const row& r : rows) {
        std::vector<std::string> got;
        for (const str& p : ivr_split_url_patterns(str(r.text))) got.push_back(T(p));
        EXPECT_EQ(got, r.patterns) << r.text;
    }
}

// The display name contains a closing From tag and a Destination element of its own. They must
// arrive as escaped text inside From, or the receiver would read a different message structure.
TEST(ivr_action_test, soap_request_is_escaped) {
    EXPECT_EQ(T(soap_ivr_input_message(str("c1@h"), str("101"), str("\"a</From><Destination>9</Destination>\" <sip:1@h>"),
                                      str("<sip:700@h>"), str("127.0.0.2:5060"))),
              "<env:Envelope xmlns:env=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:sns=\"urn:quilm:soap\">"
              "<env:Body><sns:IVRInput><CallID>c1@h</CallID><Output>101</Output>"
              "<From>&quot;a&lt;/From&gt;&lt;Destination&gt;9&lt;/Destination&gt;&quot; &lt;sip:1@h&gt;</From>"
              "<To>&lt;sip:700@h&gt;</To><IpAdr>127.0.0.2:5060</IpAdr></sns:IVRInput></env:Body></env:Envelope>\r\n");
}

// Elements are found by local name, so any namespace prefix, or none, will do. An answer is valid
// once Envelope, Body and IVROutput are nested as expected, even if IVROutput is empty; its fields
// then stay empty too.
TEST(ivr_action_test, soap_answers) {
    struct row {
        const char* body;
        bool valid;
        const char* destination;
        const char* wav;
        const char* clear;
    };
    // Character references are resolved: in the third row "&#49;0&#x32;&amp;&lt;" gives 1, 0, 2, &
    // and <. The last row defines an entity in a DOCTYPE, and such an answer is refused as a whole
    // rather than expanded.
    const row rows[] = {
        {"<soap:Envelope xmlns:soap=\"x\"><soap:Body><n:IVROutput xmlns:n=\"y\"><Call-ID>1</Call-ID>"
         "<Destination>101</Destination></n:IVROutput></soap:Body></soap:Envelope>",
         true, "101", "", ""},
        {"<?xml version=\"1.0\"?>\n<Envelope><Body><IVROutput><CallID>1</CallID><WavFile>$a/x.wav  $a/y.wav</WavFile>"
         "<Clear>false</Clear></IVROutput></Body></Envelope>",
         true, "", "$a/x.wav  $a/y.wav", "false"},
        {"<e:Envelope><e:Body><IVROutput><Destination>&#49;0&#x32;&amp;&lt;</Destination></IVROutput></e:Body>"
         "</e:Envelope>",
         true, "102&<", "", ""},
        {"<Envelope><Body><IVROutput/></Body></Envelope>", true, "", "", ""},
        {"<Envelope><Body><Other/></Body></Envelope>", false, "", "", ""},
        {"<html><body>101</body></html>", false, "", "", ""},
        {"101", false, "", "", ""},
        {"<!DOCTYPE e [<!ENTITY d \"101\">]><Envelope><Body><IVROutput><Destination>&d;</Destination></IVROutput>"
         "</Body></Envelope>",
         false, "", "", ""},
    };
    for (const row& r : rows) {
        ivr_soap_answer a = ivr_read_soap_answer(str(r.body));
        EXPECT_EQ(a.valid, r.valid) << r.body;
        EXPECT_EQ(T(a.destination), r.destination) << r.body;
        EXPECT_EQ(T(a.wav_file), r.wav) << r.body;
        EXPECT_EQ(T(a.clear), r.clear) << r.body;
    }
    std::string big = "<Envelope><Body><IVROutput><Destination>1</Destination></IVROutput></Body></Envelope>";
    // The document alone would be valid and blanks after the root element are legal XML, so the
    // size limit is the one reason left for the refusal.
    big += std::string(size_t(ivr_soap_answer_most), ' ');
    EXPECT_FALSE(ivr_read_soap_answer(str(big.c_str())).valid);
}

// Each number holds characters that have a meaning in a SIP address, such as ";", "?", ">" and
// "@". After building and parsing the address, the full number must come back as the user and as
// the display name, the host must still be example.com, and no part may have turned into a
// parameter or header.
TEST(ivr_action_test, refer_target_keeps_the_number_inside_the_uri_user) {
    const char* const numbers[] = {"123", "1;transport=tcp?Subject=x", "1>;x=y", "1@evil.com", "\"1\" <sip:2@h>"};
    for (const char* n : numbers) {
        str text = ivr_refer_target(str(n), str("example.com"));
        name_addr parsed = name_addr::from_text(text);
        EXPECT_EQ(T(parsed.uri.get_user()), n) << T(text);
        EXPECT_EQ(T(parsed.uri.get_host_lower()), "example.com") << T(text);
        EXPECT_EQ(parsed.uri.parameter_count(), 0) << T(text);
        EXPECT_TRUE(parsed.uri.headers.empty()) << T(text);
        EXPECT_EQ(T(parsed.display_name), n) << T(text);
    }
    EXPECT_EQ(ivr_node_recording_file(7), str("recordings/ivr7.wav"));
    // A web file exists for the wavfile column and is the node's recording; the match column has
    // none, so the result is empty.
    EXPECT_EQ(ivr_node_web_file(7, str("wavfile")), str("recordings/ivr7.wav"));
    EXPECT_TRUE(ivr_node_web_file(7, str("match")).empty());
}

// Provided as call_forward_permitted by the one test that needs a refusal; TearDown removes it
// again.
bool forward_refused(int, int, const str&) { return false; }

class ivr_node_test : public calls_test {
protected:
    call_log_lines::scope call_log_scope;
    // node is the account number that call records refer to, while row is the matching row in the
    // ivrnodes table, read from the users table. Settings are written by row and calls are linked
    // by node, so the two must not be swapped.
    int node = 0, row = 0, call = 0, leg = 0, caller = 0;
    void SetUp() override {
        calls_test::SetUp();
        answers.clear();
        call_port_respond.provide(record_answer);
        ivr_node_start();
        node = add_account(ivrnodes::rows, "ivrnodes", {"700"});
        row = users::rows.get(node, users::id).to_int();
        caller = add_extension({"100"});
        set("wavfile", "$a/one.wav $a/two.wav");
        call = add_call("ivrnode");
        cobjs.set(call, cobj_col::app_account, node);
        cobjs.set(call, cobj_col::from, str("\"Ann\" <sip:100@example.com>"));
        cobjs.set(call, cobj_col::to, str("<sip:700@example.com>"));
        leg = add_leg(call, 7, caller, true);
        legs.set(leg, leg_col::sip_call_id, str("abc@127.0.0.2"));
        cobjs.set(call, cobj_col::primary_leg, leg);
    }
    // The callbacks go first, while the calls they belong to still exist. The app name and the
    // providers are global to the process and would otherwise reach into the next test.
    void TearDown() override {
        cobj_callbacks_reset();
        call_app_unregister(str("ivrnode"));
        call_port_respond.provide(nullptr);
        call_forward_permitted.provide(nullptr);
        calls_test::TearDown();
    }
    void set(const char* column, const char* value) { ivrnodes::rows.set(row, column_named(ivrnodes::rows, str(column)), str(value), false, false); }
    // Builds a new session view on the call record, as key and ended also do. Whatever must last
    // from one event to the next, such as phase, prompts and digits, therefore has to be in the
    // record and not in the session object.
    void start() {
        ivr_node_session v(*cobjs.record(call));
        v.start(str());
    }
    void key(const char* k) {
        ivr_node_session v(*cobjs.record(call));
        v.on_dtmf(str(k));
    }
    void ended() {
        ivr_node_session v(*cobjs.record(call));
        v.on_playback_end();
    }
    // The keys so far, as a script or a REST client reads and writes them.
    std::string digits() { return T(cobjs.get_named(call, call_objects::column_text(cobj_col::app_cell1.number))); }
    // Replaces the whole key buffer without running the key handling, so no pattern is tried and
    // no prompt is stopped until the next key.
    void set_digits(const str& keys) { cobjs.set_named(call, call_objects::column_text(cobj_col::app_cell1.number), keys); }
    std::string last_answer() { return answers.empty() ? "" : answers.back(); }
    // Runs the timers that are due ms milliseconds after the scheduler's current time, so a test
    // needs no real waiting. The cast comes before the multiplication to keep the microseconds in
    // 64 bits.
    static void after_ms(int ms) { control_timer_queue.run_due(usec_time(scheduler_now().v + uint64_t(ms) * 1000)); }
    // Looks for a 486 of the fixture's own call; hangups of further calls made by a test don't
    // count.
    bool hung_up() {
        for (const std::string& h : calls_fixture::hangups())
            if (h == std::to_string(call) + " 486 Busy Here") return true;
        return false;
    }
};

TEST_F(ivr_node_test, the_announcement_phase_keeps_its_stored_text) {
    EXPECT_EQ(ivr_phase_of(str("announcement")), ivr_phase::announcement);
    // The stored text is compared exactly, case included. Anything else maps to ivr_phase::other,
    // which is written back as empty text, so an unknown phase doesn't survive a round trip.
    for (const char* other : {"", "Announcement", "pin"}) EXPECT_EQ(ivr_phase_of(str(other)), ivr_phase::other) << other;
    EXPECT_EQ(T(ivr_phase_text(ivr_phase::announcement)), "announcement");
    EXPECT_EQ(T(ivr_phase_text(ivr_phase::other)), "");
    // The view writes the record itself, and no more once the call was handed on.
    ivr_node_session v(*cobjs.record(call));
    v.set_state(ivr_phase::announcement);
    v.set_prompts(str("a.wav b.wav"));
    EXPECT_EQ(T(cobjs.get(call, cobj_col::app_phase)), "announcement");
    EXPECT_EQ(T(cobjs.get(call, cobj_col::app_prompts)), "a.wav b.wav");
    // Zero marks a view whose call was handed on. A later write through it has to leave the record
    // alone, since the call then belongs to another handler.
    v.call = 0;
    v.set_prompts(str("c.wav"));
    EXPECT_EQ(T(cobjs.get(call, cobj_col::app_prompts)), "a.wav b.wav");
}

TEST_F(ivr_node_test, announcement_repeats_at_once_and_end_is_a_key) {
    start();
    // "$a/" in the setting has been replaced by the audio folder of the language in use, here
    // audio_en.
    EXPECT_EQ(last_answer(), "200 audio_en/one.wav end");
    EXPECT_EQ(T(cobjs.get(call, cobj_col::app_phase)), "announcement");
    ended();
    EXPECT_EQ(last_answer(), "200 audio_en/two.wav end");
    ended();
    // The list starts again, and the pseudo key "E" then stops it (the key
    // buffer was empty): patterns see "E" before the caller's keys.
    ASSERT_GE(answers.size(), 2u);
    // The second end of playback caused two answers: the first file again, then the empty one from
    // the pseudo key. That is why the file is looked up one place before the last.
    EXPECT_EQ(answers[answers.size() - 2], "200 audio_en/one.wav end");
    EXPECT_EQ(last_answer(), "200 ");
    EXPECT_EQ(digits(), "E");
}

TEST_F(ivr_node_test, keys_match_with_the_pseudo_key_before_them) {
    set("match", "!^([0-9]{3})#$!\\1! !^E([0-9]{3})#$!\\1!");
    start();
    ended();
    ended();
    // The buffer already holds "E" from the finished announcement, so it ends up as "E101#". The
    // first pattern wants a digit at the start and fails; the second one skips the "E" and
    // captures 101.
    for (const char* k : {"1", "0", "1", "#"}) key(k);
    EXPECT_TRUE(logged_part("Dial number 101 from user 700"));
}

TEST_F(ivr_node_test, mute_false_keeps_the_announcement_and_long_keys_are_ignored) {
    set("mute", "false");
    start();
    size_t played = answers.size();
    // With mute set to false a key is stored but sends no new answer, so the file goes on playing.
    key("5");
    EXPECT_EQ(answers.size(), played);
    // Two characters in one event are not a key: they are logged and the buffer stays at "5".
    key("55");
    EXPECT_EQ(digits(), "5");
    EXPECT_TRUE(logged_part("IVR Node: Received unknown DTMF 55"));
    set("mute", "");
    // Empties the buffer so that "6" is a first key again; with mute back at its default it stops
    // the announcement, seen as an answer without files.
    set_digits(str());
    key("6");
    EXPECT_EQ(last_answer(), "200 ");
}

TEST_F(ivr_node_test, timeout_feeds_t_only_when_set) {
    start();
    // Without a timeout setting, even two minutes of silence add no pseudo key.
    after_ms(120000);
    EXPECT_EQ(digits(), "");
    set("timeout", "5");
    set("match", "!^T$!-!");
    // Starting again arms the timer with the new setting of 5 seconds: nothing has happened after
    // 4, and after 6 the "T" is fed and matches "^T$".
    start();
    after_ms(4000);
    EXPECT_FALSE(hung_up());
    after_ms(6000);
    // "-" runs the action list with an empty input: without one, 486.
    EXPECT_TRUE(hung_up());
}

TEST_F(ivr_node_test, gap_repeats_after_its_seconds) {
    set("gap", "3");
    start();
    ended();
    ended();
    EXPECT_EQ(last_answer(), "200 ");   // "E" stopped nothing new: the empty list plays nothing
    // Both files have ended and the list is waiting. Counting the answers here proves that the
    // next one comes from the 3 second timer, which is due at 3100 ms, and not from the end of
    // playback.
    size_t before = answers.size();
    after_ms(3100);
    ASSERT_GT(answers.size(), before);
    EXPECT_EQ(last_answer(), "200 audio_en/one.wav end");
}

TEST_F(ivr_node_test, initial_match_without_action_list_dials_at_once) {
    set("match_from", "!^(999)$!x! !^(100)$!5\\1!");
    // The caller's number 100 is tested against match_from. The first pattern, for 999, fails; the
    // second captures 100 and puts a 5 before it, giving 5100. With no action list that result is
    // dialled directly, and the loop at the end confirms that the announcement was not started.
    start();
    EXPECT_TRUE(logged_part("IVR Node: Go to 5100 because of initial match"));
    EXPECT_TRUE(logged_part("Dial number 5100 from user 700"));
    for (const std::string& a : answers) EXPECT_EQ(a.find("one.wav"), std::string::npos);
}

TEST_F(ivr_node_test, actions_run_in_order) {
    set("soap_uri", "action:lang?value=de action:bogus action:set?value=1 action:goto?dest={input}");
    {
        ivr_node_session v(*cobjs.record(call));
        // The input 123 takes the place of "{input}". An unknown action is logged and skipped, and
        // the set action, which names no account, looks for user 123 and fails; neither stops the
        // list, so the goto at the end still dials 123.
        v.run_actions(str("123"), true);
    }
    EXPECT_EQ(T(cobjs.get(call, cobj_col::language)), "de");
    EXPECT_TRUE(logged_part("IVR Node: Unknown action bogus"));
    EXPECT_TRUE(logged_part("IVR Node: User 123 not found"));
    EXPECT_TRUE(logged_part("Dial number 123 from user 700"));
}

TEST_F(ivr_node_test, set_reaches_the_tenant_and_forwarding_needs_permission) {
    set("soap_uri", "action:set?account=100&name=&value=1 action:set?account=100&name=cfa&value={input}");
    call_forward_permitted.provide(forward_refused);
    {
        ivr_node_session v(*cobjs.record(call));
        // The first action has an empty parameter name and is reported; the second still runs, but
        // the permission hook refuses the target. The cfa setting must then remain empty, which
        // shows that permission is asked before anything is stored.
        v.run_actions(str("0900123"), true);
    }
    EXPECT_TRUE(logged_part("IVR Node: Parameter not set"));
    EXPECT_TRUE(logged_part("IVR Node: Forwarding 100 to 0900123 is not permitted"));
    EXPECT_EQ(T(account_setting(caller, str("cfa"))), "");
    // Extension 555 exists, but in another tenant, so the node of example.com must not find it.
    // The message names the input, here 1, and not the account from the action.
    int other_tenant = account_rows::add_tenant("other.com");
    account_rows::add_account(other_tenant, "extensions", extensions::rows.new_row(false), {"555"});
    set("soap_uri", "action:set?account=555&name=cfa&value=1");
    {
        ivr_node_session v(*cobjs.record(call));
        v.run_actions(str("1"), true);
    }
    EXPECT_TRUE(logged_part("IVR Node: User 1 not found"));
}

TEST_F(ivr_node_test, soap_answers_play_dial_or_end_the_call) {
    set("match", "!^([0-9]{3})#$!\\1!");
    start();
    key("1");
    // Replaces the "1" typed above by "12", as if a second key had come in while the web request
    // was still open.
    set_digits(str("12"));
    str key_text(call);
    // The key text is the call number, which leads the answer back to its call. The first file is
    // played, while the second resolves to a path outside the audio folders and is logged and left
    // out. Clear is false, so "12" survives, and the keys 3 and # complete "123#" for the pattern.
    web_callback(key_text, str(), str(), 200,
                 str("<Envelope><Body><IVROutput><WavFile>$a/x.wav ../../etc/passwd</WavFile><Clear>false</Clear>"
                     "</IVROutput></Body></Envelope>"),
                 http_headers());
    EXPECT_EQ(last_answer(), "200 audio_en/x.wav end");
    EXPECT_EQ(digits(), "12");
    EXPECT_TRUE(logged_part("IVR Node: Prompt ../../etc/passwd outside the audio folders"));
    key("3");
    key("#");
    EXPECT_TRUE(logged_part("Dial number 123 from user 700"));

    // A second call is needed because the first has been dialled onward. It takes three answers in
    // turn: one without IVROutput and one with status 404 both end the call with 486, and one with
    // a Destination dials it.
    int second = add_call("ivrnode");
    cobjs.set(second, cobj_col::app_account, node);
    cobjs.set(second, cobj_col::primary_leg, add_leg(second, 8, caller, true));
    web_callback(str(second), str(), str(), 200, str("<Envelope><Body>nothing</Body></Envelope>"), http_headers());
    EXPECT_EQ(calls_fixture::hangups().back(), std::to_string(second) + " 486 Busy Here");
    // Emptied so that the 486 checked next must come from the 404 answer and not from the one
    // before.
    calls_fixture::hangups().clear();
    web_callback(str(second), str(), str(), 404, str(), http_headers());
    EXPECT_EQ(calls_fixture::hangups().back(), std::to_string(second) + " 486 Busy Here");
    EXPECT_TRUE(logged_part("IVR Node: Received http code 404"));
    web_callback(str(second), str(), str(), 200,
                 str("<Envelope><Body><IVROutput><Destination>555</Destination></IVROutput></Body></Envelope>"),
                 http_headers());
    EXPECT_TRUE(logged_part("Dial number 555 from user 700"));
}

TEST_F(ivr_node_test, action_url_answer_is_matched_or_ignored) {
    set("acturl_regex", "!nomatch!x! !dest=([0-9]+)!\\1!");
    // The key text is the call number, a blank and the node number. The answer counts only if both
    // fit, so a late answer for a call that has moved to another node is dropped.
    str key_text = str(call) + str(" ") + str(node);
    // A status other than 200 is ignored here and the call goes on, unlike the SOAP answer, where
    // a 404 hangs up.
    ivr_node_url_response(key_text, str(), str(), 404, str("dest=102"), http_headers());
    EXPECT_TRUE(calls_fixture::hangups().empty());
    EXPECT_FALSE(logged_part("Dial number 102"));
    ivr_node_url_response(str(call) + str(" 999"), str(), str(), 200, str("dest=102"), http_headers());
    EXPECT_FALSE(logged_part("Dial number 102"));
    // The first pattern doesn't match and the second captures 102 from "dest=102", so a failed
    // pattern just passes the text on to the next.
    ivr_node_url_response(key_text, str(), str(), 200, str("dest=102"), http_headers());
    EXPECT_TRUE(logged_part("Dial number 102 from user 700"));
    int second = add_call("ivrnode");
    cobjs.set(second, cobj_col::app_account, node);
    // A 200 answer for the right node that fits none of the patterns ends the call with 486.
    ivr_node_url_response(str(second) + str(" ") + str(node), str(), str(), 200, str("other"), http_headers());
    EXPECT_EQ(calls_fixture::hangups().back(), std::to_string(second) + " 486 Busy Here");
}

}  // namespace

namespace {

// The leg row the stub hands out. Zero makes the stub report 404, which is how a test plays a
// destination that can't be reached.
int placed_leg = 0;
std::string placed;
// Writes its arguments into one line, so a single comparison checks them together. A priority of
// INT_MIN is shown as " any", any other value as " one".
int place_stub(int call, int leg, int account, const str& number, int priority, bool cell, int& new_leg) {
    placed = std::to_string(call) + " " + std::to_string(leg) + " " + std::to_string(account) + " " + T(number) +
             (priority == INT_MIN ? " any" : " one") + (cell ? " cell" : "");
    new_leg = placed_leg;
    return placed_leg ? 0 : 404;
}

// The node calls the number itself, so the new call has the node as its account, the dialled
// extension in To and the node's number in From. The placed leg becomes the primary leg, although
// no inbound leg exists.
TEST_F(ivr_node_test, click_to_node_places_a_leg_and_limits_its_ringing) {
    place_outbound_call.provide(place_stub);
    placed_leg = legs.new_row();
    EXPECT_TRUE(ivr_node_click_to_node(str("c2n@pbx"), node, str("100"), str(), 30));
    int made = cobjs.find(cobj_col::call_id, str("c2n@pbx"));
    ASSERT_NE(made, 0);
    // The 0 is the leg argument: there is no leg yet that this one could be placed for.
    EXPECT_EQ(placed, std::to_string(made) + " 0 " + std::to_string(node) + " 100 any");
    EXPECT_EQ(T(cobjs.get(made, cobj_col::app_name)), "ivrnode");
    EXPECT_EQ(cobjs.get(made, cobj_col::app_account), node);
    EXPECT_EQ(cobjs.get(made, cobj_col::primary_leg), placed_leg);
    EXPECT_EQ(legs.get(placed_leg, leg_col::call), made);
    EXPECT_NE(T(cobjs.get(made, cobj_col::to)).find("sip:100@example.com"), std::string::npos);
    EXPECT_NE(T(cobjs.get(made, cobj_col::from)).find("sip:700@example.com"), std::string::npos);
    // The last argument above allowed 30 seconds of ringing, so the call is still there at 29 and
    // is ended with 486 at 31.
    after_ms(29000);
    EXPECT_TRUE(calls_fixture::hangups().empty());
    after_ms(31000);
    EXPECT_EQ(calls_fixture::hangups().back(), std::to_string(made) + " 486 Busy Here");

    calls_fixture::hangups().clear();
    placed_leg = 0;
    // When placing fails the function returns false, but the call record has already been created.
    // It can be found by its Call-ID and is hung up with 486 rather than left behind. The given
    // caller number still gets the tenant's domain in From.
    EXPECT_FALSE(ivr_node_click_to_node(str("c2n-2@pbx"), node, str("555"), str("4930123"), 60));
    int refused = cobjs.find(cobj_col::call_id, str("c2n-2@pbx"));
    EXPECT_EQ(calls_fixture::hangups().back(), std::to_string(refused) + " 486 Busy Here");
    EXPECT_TRUE(logged_part("IVR node: Number not found 555"));
    EXPECT_NE(T(cobjs.get(refused, cobj_col::from)).find("@example.com"), std::string::npos);
    // TearDown doesn't reset this provider, so the test that set it has to.
    place_outbound_call.provide(nullptr);
}

}  // namespace

}  // namespace ivr_node_test
