// The hooks of the global context that ask scripts for services: DNS names,
// time zones, speech, transcription and call analysis, SMS with their policy,
// emergency numbers and locations, and the hotel script.
#include "calls/pms_charge.h"
#include "clients/webclient.h"
#include "config/account_change.h"
#include "config/columns/domains.h"
#include "config/columns/locations.h"
#include "config/columns/messages.h"
#include "config/columns/smsnumber.h"
#include "config/columns/smsopting.h"
#include "config/columns/smspolicy.h"
#include "config/columns/users.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/clock.h"
#include "core/file.h"
#include "core/int_set.h"
#include "rest/sms_reception.h"
#include "web/app_requests.h"
#include "features/codes/code_operations.h"
#include "media/media_engine.h"
#include "media/wav_format.h"
#include "script/js_hooks.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "tests/common/account_rows.h"
#include "tests/script/script_test_util.h"
#include "util/timezone.h"
#include "web/app_requests.h"
#include <duktape.h>
#include <poll.h>

namespace service_hooks_test {

using script_test::count_lines;
using script_test::eval;
using script_test::files;
using test_log::logged;

namespace {

// The reply handlers capture nothing, so they and got() meet in this one static list. It lives
// longer than a single test, which is why SetUp empties it.
std::vector<std::string>& answers() {
    static std::vector<std::string> v;
    return v;
}

// Puts recorders in place of the HTTP side: whatever a hook or a script's callback sends to a
// connection ends up as a line in answers(). A test can then compare the connection id, status and
// body as one text.
class service_hooks_test : public script_engine_test {
protected:
    void SetUp() override {
        script_engine_test::SetUp();
        answers().clear();
        // Connection 0 plays the one that has gone away; every other id counts as open.
        script_http_exists.provide([](int c) { return c != 0; });
        // The three recorders write different shapes. A JSON answer is "5:{...}", a bare status
        // "7:404", and a full reply "7:201:y", where the two texts between status and body are
        // dropped.
        script_http_json_ok.provide([](int c, const str& body) { answers().push_back(std::to_string(c) + ":" + test_log::text(body)); });
        script_http_error_reply.provide([](int c, int status) { answers().push_back(std::to_string(c) + ":" + std::to_string(status)); });
        script_http_reply.provide([](int c, int status, const str&, const str&, const str& body) {
            answers().push_back(std::to_string(c) + ":" + std::to_string(status) + ":" + test_log::text(body));
        });
    }
    // The handlers are withdrawn before the base class fires the timers and releases the global
    // context. The location provider is emptied here for the tests that set one.
    void TearDown() override {
        script_http_exists.provide(nullptr);
        script_http_json_ok.provide(nullptr);
        script_http_error_reply.provide(nullptr);
        script_http_reply.provide(nullptr);
        settings_store_value(setting_location_provider, str());
        script_engine_test::TearDown();
    }
    // Reads and empties the list in one go, so each check sees only the answers since the last
    // one. An empty result means nobody was answered.
    std::string got() {
        std::string out;
        for (const std::string& a : answers()) out += a + ";";
        answers().clear();
        return out;
    }
};

TEST_F(service_hooks_test, dns_names_come_from_the_script_and_make_the_tenant) {
    // The script keeps the callback in a global and does not answer, so the test can answer later
    // and more than once.
    files()[str("autodns.js")] = str("system.createDNS = function (r, cb) { seen = JSON.stringify(r); answer = cb; };");
    start_global();
    EXPECT_TRUE(js_create_dns(5, str("*.pbx.test"), str("192.0.2.1"), str(), false));   // it answers later
    // The 2 at the end is the number of parameters the callback declares. The address passed as an
    // empty text does not appear in the request at all.
    EXPECT_EQ(eval(js_global_context, "seen + answer.length"),
              "{\"id\":5,\"wildcard\":\"*.pbx.test\",\"ip4\":\"192.0.2.1\",\"system\":false}2");
    // The rows build on each other: the second new.test is refused because the first one made that
    // tenant. An id given as text and a missing name are ignored without a reply. Id 0 gets no
    // reply because its connection does not exist.
    struct row {
        const char* call;
        const char* reply;
    } rows[] = {{"answer(5, '')", "5:{\"error\":\"empty\"};"},
                {"answer(5, 'new.test')", "5:{\"name\":\"new.test\"};"},
                {"answer(5, 'new.test')", "5:{\"error\":\"exists\"};"},
                {"answer('5', 'x.test')", ""},
                {"answer(5)", ""},
                {"answer(0, 'gone.test')", ""}};
    for (const row& r : rows) {
        eval(js_global_context, r.call);
        EXPECT_EQ(got(), r.reply) << r.call;
    }
    // The connection had gone; the tenant is made all the same.
    EXPECT_NE(domains::rows.find(domains::name, str("gone.test")), 0);
    // The id given as text stopped the whole answer, not just the reply: no tenant was made for
    // it.
    EXPECT_EQ(domains::rows.find(domains::name, str("x.test")), 0);
}

// Whether the script took the request, so that it will answer: the caller
// answers it otherwise.
TEST_F(service_hooks_test, a_dns_request_no_script_takes_is_told_so) {
    // The rows without a usable function have to come before those that define one, since the
    // context is shared and a function set once would still be found. An error thrown before the
    // callback means not taken; the same error after the callback no longer matters, because the
    // request has been answered.
    struct row {
        const char* script;
        bool taken;
        const char* reply;
    } rows[] = {{nullptr, false, ""},
                {"var x = 1;", false, ""},
                {"system.createDNS = 7;", false, ""},
                {"system.createDNS = function (r, cb) { throw new Error('down'); };", false, ""},
                {"system.createDNS = function (r, cb) { cb(r.id, ''); throw new Error('after'); };", true,
                 "3:{\"error\":\"empty\"};"},
                {"system.createDNS = function (r, cb) { cb(r.id, 'now.test'); };", true, "3:{\"name\":\"now.test\"};"}};
    // Before start_global there is no context to ask, and the hook has to report that instead of
    // failing.
    EXPECT_FALSE(js_create_dns(3, str("*.pbx.test"), str(), str(), false));   // no script context yet
    start_global();
    // In this order each script that defines the function replaces the one before.
    for (const row& r : rows) {
        SCOPED_TRACE(r.script ? r.script : "no autodns.js");
        // Removed first, so that the row with no script really finds no file instead of the one
        // left by the row before.
        files().erase(str("autodns.js"));
        if (r.script) files()[str("autodns.js")] = str(r.script);
        // The result and the reply belong together: where it is false nothing may have been sent,
        // or the caller's own answer would be the second one on that connection.
        EXPECT_EQ(js_create_dns(3, str("*.pbx.test"), str(), str(), false), r.taken);
        EXPECT_EQ(got(), r.reply);
    }
}

TEST_F(service_hooks_test, start_up_default_address_acd_information_and_guest_login) {
    // Both functions write to the same list, so the joined text below also proves the order in
    // which they ran.
    files()[str("pbxinit.js")] = str("var seen = []; system.pbxInit = function () { seen.push('init'); };"
                                     "system.createDefaultAddress = function (w) { seen.push(w); return 5; };");
    files()[str("stats.js")] = str("system.getAcdInfo = function (r, reply) { reply(r.id, JSON.stringify(r)); };");
    start_global();
    // Has to be set before js_create_default_address, which hands this value to the script as its
    // argument.
    settings_store_value(setting_sys_wildcard, str("*.x.test"));
    js_pbx_init();
    js_create_default_address();
    EXPECT_EQ(eval(js_global_context, "seen.join()"), "init,*.x.test");
    // The numbers are connection, user and tenant. The query text reaches the script unparsed, and
    // the reply goes to the connection whose id the script gives back.
    js_acd_info(4, 10, 2, str("info=x&y=1"));
    EXPECT_EQ(got(), "4:{\"id\":4,\"user\":10,\"domain\":2,\"data\":\"info=x&y=1\"};");
    // The script's emit is replaced by one that only records, so the event's name and object can
    // be read back.
    eval(js_global_context, "system.emit = function (n, e) { guest = n + JSON.stringify(e); };");
    js_emit_guest_login(str("guest-login"), 6, str("b"));
    EXPECT_EQ(eval(js_global_context, "guest"), "guest-login{\"id\":6,\"data\":\"b\"}");
    // The answer to a guest login comes by a separate call and finds its connection by the id from
    // the event.
    eval(js_global_context, "system.guestLoginCallback(6, '{}');");
    EXPECT_EQ(got(), "6:{};");
    settings_store_value(setting_sys_wildcard, str());
}

TEST_F(service_hooks_test, report_mails_and_phone_applications) {
    // Each function notes its arguments as one text, so the expectation below covers the number of
    // calls, their order and their values.
    files()[str("emails.js")] = str("var seen = []; system.emails = { acdstat: function (d, q, r, n, p) {"
                                    " seen.push([d, JSON.stringify(q), r, n, p].join(' ')); },"
                                    " performance: function () { seen.push('perf'); } };");
    files()[str("app.js")] = str("system.app = function (r) { asked = JSON.stringify(r);"
                                 " return r.path == 'app/a' ? {code: 302} : r.path == 'app/b' ? {body: 'x'} : 'no'; };");
    start_global();
    int_set two, none, one;
    // Inserted as 9 and then 4, but the script gets [4,9]: the set hands out its members in
    // ascending order.
    two.insert(9);
    two.insert(4);
    one.insert(4);
    js_email_acd_statistics(2, two, str("a@x.test"), 2, str());
    // With an empty set of queues the script is not called, so this line leaves no entry in the
    // expected text.
    js_email_acd_statistics(2, none, str("a@x.test"), 2, str());
    // Without a period of its own the report gets one derived from the days: 2 gives day, 20 week,
    // 60 still month and 61 quarter. The last two values sit on either side of a limit.
    for (int days : {20, 60, 61}) js_email_acd_statistics(2, one, str("b@x.test"), days, str());
    // The queue report's charts form hands its own period on.
    js_email_acd_statistics(2, one, str("c@x.test"), 1, str("week"));
    js_email_performance();
    EXPECT_EQ(eval(js_global_context, "seen.join(' / ')"),
              "2 [4,9] a@x.test 2 day / 2 [4] b@x.test 20 week / 2 [4] b@x.test 60 month / 2 [4] b@x.test 61 quarter"
              " / 2 [4] c@x.test 1 week / perf");
    // Each path makes the script return another kind of answer. A code without an explanation gets
    // "Unknown", a body without a code counts as 200 Ok, and a plain text instead of an object
    // gives 500 with nothing else.
    struct row {
        const char* path;
        int code;
        const char* explanation;
        const char* body;
    } rows[] = {{"app/a", 302, "Unknown", ""}, {"app/b", 200, "Ok", "x"}, {"app/c", 500, "", ""}};
    for (const row& r : rows) {
        xml_app_request q;
        q.tenant = 2;
        q.method = str("GET");
        q.base = str("https://h.test");
        q.path = str(r.path);
        // A new answer for every row, so that a code or body left over from the row before cannot
        // pass for this one's.
        xml_app_answer a;
        js_xml_app_run(q, a);
        EXPECT_EQ(a.code, r.code) << r.path;
        EXPECT_EQ(a.explanation, str(r.explanation)) << r.path;
        EXPECT_EQ(a.body, str(r.body)) << r.path;
    }
    // Only four fields of the request were filled in, yet the script sees all the keys. It can
    // read any of them without first asking whether it exists.
    EXPECT_EQ(eval(js_global_context, "Object.keys(JSON.parse(asked)).join()"),
              "method,path,body,content-type,base,user,domain,lang,username,password");
}

TEST_F(service_hooks_test, time_zone_values_reach_the_script_in_byte_order) {
    timezones_reset();
    timezones_read(str());
    files()[str("timezones.js")] = str("system.timezones = function (p, z) { return p + ':' + Object.keys(z).join(); };");
    start_global();
    // Object.keys gives the keys in the order they were set: first server, then the zone's own
    // values sorted by bytes. So start-day stands before start-day-of-week, of which it is the
    // beginning.
    EXPECT_EQ(js_timezone_text(str("yealink"), str("192.0.2.9"), str("GMT")),
              str("yealink:server,dst-offset,gmt-offset,start-day,start-day-of-week,start-month,start-time,"
                  "start-week-of-month,stop-day,stop-day-of-week,stop-month,stop-time,stop-week-of-month"));
    // An unknown zone does not stop the call: the script runs with an empty object, as the server
    // is left out when it is empty.
    EXPECT_EQ(js_timezone_text(str("snom"), str(), str("Nowhere/Else")), str("snom:"));
    eval(js_global_context, "system.timezones = function () { return 7; };");
    // Only a text counts as a result; the number 7 gives an empty one.
    EXPECT_EQ(js_timezone_text(str("snom"), str(), str("GMT")), str());
    timezones_reset();
}

TEST_F(service_hooks_test, transcription_and_analysis_get_their_arguments) {
    // Functions and binary data cannot be compared as text, so the script notes their types,
    // lengths and a few elements. For the analysis it notes either the audio parts or, where there
    // is no audio, the finalize flag.
    files()[str("transcribe.js")] = str(
        "var seen = [];"
        "system.transcribe = function (id, key, audio, cut, lang, cc, cb) {"
        "  seen.push([typeof id, key, audio instanceof Uint8Array, audio.length, cut, lang, cc, cb.length].join()); };"
        "system.analyze = function (a) { seen.push(Object.keys(a).join() + '|' + typeof a.callid + '|' +"
        "  (a.audio ? [a.audio.length, a.audio[0], a.audio[2].slice(0, 8), a.audio[3].length, a.audio[4], a.start].join()"
        "   : a.finalize)); };");
    start_global();
    // The length is given because the samples contain zero bytes, at which a plain C string would
    // end.
    EXPECT_TRUE(js_transcribe(3, str("k"), str("\x01\x00\x02\x00", 4), true, str("de"), str("49")));
    str wav = wav_header_template(wav_linear_mono) + str("abcdef");
    // The WAV reaches the script in five pieces, with the sample bytes as the last one. The 1500
    // arrives as start 2: it is turned into whole units of a thousand, and 1.5 is not cut down to
    // 1.
    js_analyze_audio(2, str("c1"), str("+4930"), str("sip-call"), 1500, wav);
    // Neither a missing call id nor a WAV that is all header and no samples reaches the script.
    // The expected text has no entry for this call or the next.
    js_analyze_audio(2, str(), str("+4930"), str("sip-call"), 1500, wav);
    js_analyze_audio(2, str("c1"), str("+4930"), str("sip-call"), 1500, wav_header_template(wav_linear_mono));
    // Here callid is a number, while in the object with audio it is a text, so a script has to
    // tell the two forms apart by the finalize key.
    js_analyze_finalize(2, str("c1"), 77);
    EXPECT_EQ(eval(js_global_context, "seen.join(' / ')"),
              "number,k,true,4,true,de,49,2 / domain,call,number,callid,start,audio|string|5,RIFF,WAVEfmt ,4,abcdef,2 / "
              "domain,call,finalize,callid|number|true");
    // Without the function nothing runs and nothing is logged.
    eval(js_global_context, "delete system.transcribe;");
    // Cleared so that the count below speaks only for the call without a function.
    log_clear();
    EXPECT_FALSE(js_transcribe(3, str("k"), str(), false, str(), str()));
    EXPECT_EQ(count_lines("Script error"), 0);
    // An unknown message id changes nothing.
    duk_push_c_function(js_global_context, js_transcribe_result, 2);
    duk_push_int(js_global_context, 999);
    duk_push_string(js_global_context, "text");
    // The native must return normally: an exception here would reach the script that only
    // delivered a late result.
    EXPECT_EQ(duk_pcall(js_global_context, 2), DUK_EXEC_SUCCESS);
    duk_pop(js_global_context);
    EXPECT_FALSE(messages::rows.exists(999));
}

// A linear mono WAV at the rate with the samples.
str linear_wav(int rate, const std::vector<int16_t>& samples) {
    // Builds the file by hand and not from the header template, because the rate has to be free to
    // choose.
    str data;
    // Samples are stored low byte first: 300 is 0x012c and becomes 2c 01, and -200 is 0xff38 and
    // becomes 38 ff.
    for (int16_t v : samples) {
        data += char(v & 0xff);
        data += char((v >> 8) & 0xff);
    }
    // The format chunk is 16 bytes long: format 1 for PCM, one channel, the rate, the bytes per
    // second, then 2 bytes per sample frame and 16 bits. At 16000 samples the bytes per second are
    // 32000.
    str fmt = le32_bytes(16) + str("\x01\x00\x01\x00", 4) + le32_bytes(uint32_t(rate)) + le32_bytes(uint32_t(rate * 2)) +
              str("\x02\x00\x10\x00", 4);
    // The RIFF length leaves out its own first 8 bytes: 4 for WAVE, 24 for the format chunk and 8
    // for the data header make 36. With six samples, 12 bytes of data, it is 48.
    return str("RIFF") + le32_bytes(uint32_t(36 + data.length())) + str("WAVEfmt ") + fmt + str("data") +
           le32_bytes(uint32_t(data.length())) + data;
}

// Calls the native the way a script would when it hands in its audio: with one object as the
// argument. The outcome of the call is not looked at, so tests have to judge by the files and
// commands it leaves behind.
void speech_result(const str& name, const str& file, const str& content, bool keep) {
    duk_context* ctx = js_global_context;
    duk_push_c_function(ctx, js_speech_result, 1);
    duk_push_object(ctx);
    js_set_prop_str(ctx, -1, "name", name);
    js_set_prop_str(ctx, -1, "file", file);
    js_set_prop_str(ctx, -1, "content", content);
    js_set_prop_bool(ctx, -1, "keep", keep);
    // Success or error, the call replaces the function and its argument by exactly one value, so
    // the single pop below balances the stack in both cases.
    duk_pcall(ctx, 1);
    duk_pop(ctx);
}

// Returns what was sent to the media side since the last call. The buffered commands are flushed
// first, or they would not be in the pipe yet. Polling with a timeout of 0 ends the loop as soon
// as the pipe is empty, where a plain read might block.
std::string command_bytes() {
    flush_command_pipe();
    std::string out;
    pollfd p{command_pipe_read_fd(), POLLIN, 0};
    while (poll(&p, 1, 0) == 1 && (p.revents & POLLIN)) out += test_log::text(read_command_pipe());
    return out;
}

TEST_F(service_hooks_test, a_speech_result_writes_only_the_file_asked_for) {
    // The commands are read back through these pipes, so without them command_bytes has nothing to
    // read from. They are closed again at the end of the test.
    ASSERT_TRUE(create_thread_pipes());
    files()[str("transcribe.js")] = str("system.speech = function (r) { seen = JSON.stringify(r); };");
    start_global();
    str name("$s/de/aGVsbG8="), file("audio_de/synth/5d41402abc4b2a76b9719d911017c592.wav");
    // Asking does two things: it passes the request to the script and notes which file belongs to
    // the name. A result is measured against that note.
    EXPECT_TRUE(js_load_speech(js_global_context, str("text"), name, file, str("hello"), str("de"), true));
    EXPECT_EQ(eval(js_global_context, "seen"),
              "{\"type\":\"text\",\"name\":\"$s/de/aGVsbG8=\",\"keep\":true,\"file\":\"audio_de/synth/"
              "5d41402abc4b2a76b9719d911017c592.wav\",\"lang\":\"de\",\"text\":\"hello\"}");
    // Six samples at 16000 a second, so 12 bytes of data, which matters for the length checked
    // further down.
    str wide = linear_wav(16000, {100, 300, -200, -400, 8, 8});
    // Another file than the one asked for, a name nobody asked for, a path
    // outside the root: nothing written, empty audio for the name.
    struct row {
        const char* name;
        const char* file;
    } refused[] = {{"$s/de/aGVsbG8=", "pbx.xml"}, {"audio_en/x.wav", "audio_en/x.wav"}, {"../up.wav", "../up.wav"}};
    for (const row& r : refused) {
        // Only this name is asked for beforehand. The result then matches a request in both name
        // and file, and the refusal can rest on nothing but the path that leads out of the root.
        if (str(r.name) == str("../up.wav")) js_load_speech(js_global_context, str("file"), str(r.name), str(r.file), str(), str(), false);
        speech_result(str(r.name), str(r.file), wide, true);
        // Compared with the upload instead of with nothing, since a file such as pbx.xml may well
        // exist. What counts is that it does not hold the script's bytes.
        EXPECT_NE(load_file(str(r.file), true), wide) << r.file;
        // The name is sent on even for a refused result, so whoever waits for this audio hears
        // that none will come.
        EXPECT_NE(command_bytes().find(r.name), std::string::npos) << r.name;
    }
    // The first refused result carried this same name and used up its request, so it has to be
    // asked for again before a good result can be accepted.
    EXPECT_TRUE(js_load_speech(js_global_context, str("text"), name, file, str("hello"), str("de"), true));
    speech_result(name, file, wide, true);
    str stored = load_file(file, true);
    wav_info info = wav_parse(stored);
    EXPECT_TRUE(wav_data_acceptable(stored));
    // Half of the 12 bytes handed in: the stored file holds converted audio and not a copy of the
    // upload.
    EXPECT_EQ(info.data.length(), 6);
    std::string sent = command_bytes();
    EXPECT_NE(sent.find("lr"), std::string::npos);
    // The converted samples themselves travel in the command, so playing does not depend on the
    // file being read back.
    EXPECT_NE(sent.find(test_log::text(info.data)), std::string::npos);
    // Answered once: the same result again writes nothing new.
    remove_file(file, true);
    speech_result(name, file, wide, true);
    // The file was removed just before, so its absence shows that the repeated result was not
    // written, even with the right name and file.
    EXPECT_FALSE(file_not_empty(file));
    close_thread_pipes();
}

// Adds a tenant and an sms.js that records the messages as JSON instead of sending them. Tests
// without a number row show the plain case; policy() adds the row and its rules.
class sms_hooks_test : public service_hooks_test {
protected:
    void SetUp() override {
        service_hooks_test::SetUp();
        tenant = account_rows::add_tenant("sms.test");
        // The base SetUp empties the file map, so the script can only be entered after it, and
        // before the context starts.
        files()[str("sms.js")] = str("var sent = []; system.sms = { send: function (m) { sent.push(JSON.stringify(m)); } };");
        start_global();
    }
    // Makes a policy and the number 100 that points to it, and returns the policy's id. The
    // columns hold text, so flags are passed as "true" or "false" and a duration as "1h"; an empty
    // text leaves a rule unset.
    int policy(const char* text_only, const char* welcome, const char* duration) {
        int p = smspolicy::rows.new_row(false);
        smspolicy::rows.set(p, smspolicy::name, str("p1"), false, false);
        smspolicy::rows.set(p, smspolicy::text, str(text_only), false, false);
        smspolicy::rows.set(p, smspolicy::welcome_message, str(welcome), false, false);
        smspolicy::rows.set(p, smspolicy::welcome_duration, str(duration), false, false);
        int n = smsnumber::rows.new_row(false);
        smsnumber::rows.set(n, smsnumber::domain, str(tenant), false, false);
        smsnumber::rows.set(n, smsnumber::number, str("100"), false, false);
        smsnumber::rows.set(n, smsnumber::policy, str(p), false, false);
        smsnumber::rows.set(n, smsnumber::provider, str("4"), false, false);
        return p;
    }
    // Gives only the texts, joined by a bar in the order of sending, and empties the list so that
    // the next check starts afresh.
    std::string sent() {
        std::string s = eval(js_global_context, "sent.map(function (m) { return JSON.parse(m).text; }).join('|')");
        eval(js_global_context, "sent = [];");
        return s;
    }
    int tenant = 0;
};

TEST_F(sms_hooks_test, a_number_without_a_row_sends_without_provider_and_policy) {
    // Nothing is stored for 999. The message still goes out, and the four empty arguments leave no
    // keys in its JSON.
    js_send_sms_message(tenant, str("999"), str("Ann"), str("+155"), str("hi"), str(), str(), str(), str());
    EXPECT_EQ(eval(js_global_context, "sent[0]"),
              "{\"from\":\"999\",\"to\":\"+155\",\"name\":\"Ann\",\"text\":\"hi\",\"domain\":" + std::to_string(tenant) + "}");
    int p = policy("false", "", "");
    eval(js_global_context, "sent = [];");
    // Now that 100 has a row, its provider and policy are added to the message, and the media
    // fields follow because they are filled.
    js_send_sms_message(tenant, str("100"), str("Ann"), str("+155"), str("hi"), str("image/png"), str("D"), str("u"), str("f.png"));
    // The voice form carries the audio under wav but neither provider nor policy, although the
    // number has both. A script has to cope without them.
    js_send_sms_wav_file(tenant, str("100"), str("Ann"), str("+155"), str("vm"), str("W"));
    EXPECT_EQ(eval(js_global_context, "sent.join(' ')"),
              "{\"from\":\"100\",\"to\":\"+155\",\"name\":\"Ann\",\"text\":\"hi\",\"domain\":" + std::to_string(tenant) +
                  ",\"provider\":4,\"policy\":" + std::to_string(p) +
                  ",\"url\":\"u\",\"filename\":\"f.png\",\"data\":\"D\",\"content-type\":\"image/png\"} "
                  "{\"from\":\"100\",\"to\":\"+155\",\"name\":\"Ann\",\"text\":\"vm\",\"domain\":" + std::to_string(tenant) +
                  ",\"wav\":\"W\"}");
}

TEST_F(sms_hooks_test, a_text_only_policy_refuses_media_and_wav) {
    // Without a welcome text no extra message can slip in, so what was sent is just what the rule
    // let through.
    policy("true", "", "");
    // A refused message is dropped whole: its text "m" is not sent without the picture either. The
    // log names the policy and the type, and for the voice form the type is audio/wav.
    js_send_sms_message(tenant, str("100"), str("Ann"), str("+155"), str("m"), str("image/png"), str("D"), str(), str());
    js_send_sms_wav_file(tenant, str("100"), str("Ann"), str("+155"), str("w"), str("W"));
    js_send_sms_text(tenant, str("100"), str("Ann"), str("+155"), str("t"));
    EXPECT_EQ(sent(), "t");
    EXPECT_TRUE(logged("Policy p1 does not permit sending image/png"));
    EXPECT_TRUE(logged("Policy p1 does not permit sending audio/wav"));
}

TEST_F(sms_hooks_test, the_welcome_message_goes_first_and_again_after_its_duration) {
    policy("false", "Welcome", "1h");
    js_send_sms_text(tenant, str("100"), str("Ann"), str("+155"), str("one"));
    js_send_sms_text(tenant, str("100"), str("Ann"), str("+155"), str("two"));
    // The welcome goes out as a message of its own before the first one. The second message
    // follows within the hour, so it goes alone.
    EXPECT_EQ(sent(), "Welcome|one|two");
    int row = smsopting::rows.find(smsopting::r, str("+155"));
    ASSERT_NE(row, 0);
    EXPECT_EQ(smsopting::rows.get(row, smsopting::n), str("Ann"));
    // Two hours later the welcome is due again.
    usec_time earlier(usec_time::now().value() - uint64_t(7200) * 1000000u);
    // Moving the stored time back replaces the waiting: two hours are more than the 1h of the
    // policy.
    smsopting::rows.set(row, smsopting::w, earlier.to_text(), true);
    js_send_sms_text(tenant, str("100"), str("Ann"), str("+155"), str("three"));
    EXPECT_EQ(sent(), "Welcome|three");
    // Without a duration it is never repeated.
    smspolicy::rows.set(smsnumber::rows.get(smsnumber::rows.find(smsnumber::number, str("100")), smsnumber::policy).to_int(),
                        smspolicy::welcome_duration, str(), false, false);
    // Set back once more, so that "four" goes alone because the duration is empty and not because
    // the last welcome was recent.
    smsopting::rows.set(row, smsopting::w, earlier.to_text(), true);
    js_send_sms_text(tenant, str("100"), str("Ann"), str("+155"), str("four"));
    EXPECT_EQ(sent(), "four");
}

TEST_F(sms_hooks_test, a_gateway_request_gets_the_script_answer_or_the_defaults) {
    // recv is added to the system.sms object that this file creates, so the file has to be run
    // before.
    js_load_file(js_global_context, str("sms.js"));
    eval(js_global_context, "system.sms.recv = function (m, p, d, pr, po, b, cb) { args = [m, p, d, pr, po, b, cb.length].join();"
                            " return b == 'obj' ? {type: 'text/plain', content: 'ok'} : b == 'code' ? {code: 202} : 5; };");
    // The body selects what the script returns. An object's fields are taken where present: the
    // code 202 keeps the default explanation, type and content. The number 5 is no object, so
    // everything is default.
    struct row {
        const char* body;
        int code;
        const char* explanation;
        const char* type;
        const char* content;
    } rows[] = {{"obj", 200, "Ok", "text/plain", "ok"}, {"code", 202, "Ok", "application/json", "true"},
                {"none", 200, "Ok", "application/json", "true"}};
    for (const row& r : rows) {
        // Made anew for each row, so the defaults checked are those the hook gives and not the
        // remains of an earlier answer.
        sms_script_answer a;
        js_sms_receive(tenant, 3, 4, str("POST"), str("sms/in"), str(r.body), a);
        EXPECT_EQ(a.code, r.code) << r.body;
        EXPECT_EQ(a.explanation, str(r.explanation)) << r.body;
        EXPECT_EQ(a.type, str(r.type)) << r.body;
        EXPECT_EQ(a.content, str(r.content)) << r.body;
    }
    // These are the arguments of the last row. The 1 at the end is the number of parameters of the
    // callback the script gets for later messages.
    EXPECT_EQ(eval(js_global_context, "args"), "POST,sms/in," + std::to_string(tenant) + ",3,4,none,1");
    duk_push_c_function(js_global_context, js_sms_received, 1);
    duk_push_int(js_global_context, 1);
    // The argument is a number where an object is expected. The native only writes a log line, so
    // a wrong call from a gateway script has no other trace.
    duk_pcall(js_global_context, 1);
    duk_pop(js_global_context);
    EXPECT_TRUE(logged("Received callback for SMS without object"));
}

// Gives a tenant one extension and a script that records every call. The answer for epid comes
// from a global that tests change, and location answers at once if it was given a resolve
// function.
class eani_hooks_test : public service_hooks_test {
protected:
    void SetUp() override {
        service_hooks_test::SetUp();
        tenant = account_rows::add_tenant("e.test");
        ext = account_rows::add_extension(tenant, "40", "pw");
        // JSON.stringify leaves out functions, so resolve never shows up in the recorded object.
        files()[str("eani.js")] = str(
            "var seen = []; system.eani = function (d, u, n) { seen.push(d + '/' + u + '/' + n); };"
            "system.epid = function (d, u) { return answer; }; var answer;"
            "system.location = function (a) { seen.push(JSON.stringify(a)); if (a.resolve) a.resolve({ok: 1}); };");
        start_global();
        // With no provider set the hooks send nothing, so every test here needs one.
        settings_store_value(setting_location_provider, str("acme"));
    }
    // Empties the list after reading, so an empty text means that no call was made since the last
    // check.
    std::string seen() {
        std::string s = eval(js_global_context, "seen.join(' ')");
        eval(js_global_context, "seen = [];");
        return s;
    }
    int tenant = 0, ext = 0;
};

TEST_F(eani_hooks_test, only_the_last_number_and_only_when_no_emergency_number_stands_above) {
    js_hook_eani_change(tenant, ext, str("111 222"), true);
    // Of the two numbers in the list only the last is passed on, together with the names of the
    // tenant and the extension instead of their ids.
    EXPECT_EQ(seen(), "e.test/40/222");
    // From here on the tenant has an emergency number of its own, and a change of its other number
    // no longer concerns the provider. Account 0 in the calls below means the tenant itself.
    domains::rows.set(tenant, domains::e911_ani, str("911"), false, false);
    js_hook_eani_change(tenant, 0, str("333"), false);
    js_hook_eani_change(tenant, 0, str("   "), true);
    EXPECT_EQ(seen(), "");
    // The same holds one level down: with an emergency number on the extension, a change to 444 is
    // not reported.
    account_set_setting(ext, str("eani"), str("555"));
    js_hook_eani_change(tenant, ext, str("444"), false);
    EXPECT_EQ(seen(), "");
    // Clearing the provider silences the hook altogether.
    settings_store_value(setting_location_provider, str());
    js_hook_eani_change(tenant, ext, str("555"), true);
    EXPECT_EQ(seen(), "");
}

TEST_F(eani_hooks_test, a_sync_raises_the_web_request_limit_and_sends_every_number) {
    int t2 = account_rows::add_tenant("e2.test");
    account_rows::add_tenant("e3.test");
    domains::rows.set(t2, domains::ani, str("77"), false, false);
    // Adds 41 to 49, which makes ten extensions together with the 40 of the fixture. None of the
    // nine has a number, so they count towards the limit but send nothing.
    for (int i = 1; i < 10; i++) account_rows::add_extension(tenant, ("4" + std::to_string(i)).c_str(), "pw");
    account_set_setting(ext, str("eani"), str("9 8"));
    // The new limit is computed from the totals, so a tenant left over from elsewhere would change
    // the 13 expected below.
    ASSERT_EQ(domains::rows.all_ids().size(), 3u);
    settings_store_value(setting_max_web_requests, str("8"));
    js_eani_sync();
    // Three tenants and ten extensions could each cause a request, which makes 13. The configured
    // 8 would be too few, so it is raised before anything is sent.
    EXPECT_TRUE(logged("Sync EANI: Increasing the number of web requests from 8 to 13"));
    EXPECT_EQ(setting_value(setting_max_web_requests), str("13"));
    // A tenant's own number is sent with an empty extension, hence the two slashes. From "9 8"
    // only the 8 is sent, and e3.test has nothing to send.
    EXPECT_EQ(seen(), "e2.test//77 e.test/40/8");
}

TEST_F(eani_hooks_test, the_epid_answer_and_the_location_object) {
    users::rows.set(ext, users::epid, str("E1"), false, false);
    account_set_setting(ext, str("epid"), str("E1"));
    // Starts as true, so the false checked below must have been written by the call.
    bool answered = true;
    // A number is not a usable answer: the stored E1 is returned and the caller learns that the
    // script did not decide.
    eval(js_global_context, "answer = 5;");
    EXPECT_EQ(js_epid(tenant, ext, answered), str("E1"));
    EXPECT_FALSE(answered);
    // An empty text is an answer, meaning that there is no id. It must not be mistaken for
    // silence, or the stored E1 would come back.
    eval(js_global_context, "answer = '';");
    EXPECT_EQ(js_epid(tenant, ext, answered), str());
    EXPECT_TRUE(answered);
    // The new location is the tenant's default: the extension without one of
    // its own falls back to it.
    int location = locations::rows.new_row(false);
    locations::rows.set(location, locations::domain, str(tenant), false, false);
    locations::rows.set(location, locations::name, str("HQ"), false, false);
    domains::rows.set(tenant, domains::default_location, str(location), false, false);
    js_location_change(tenant, str("add"), location, 0, 9);
    // The extension appears among the affected although the location is not set on it, because it
    // inherits the tenant's default.
    EXPECT_EQ(seen(), "{\"operation\":\"add\",\"domain\":" + std::to_string(tenant) + ",\"id\":" + std::to_string(location) +
                          ",\"affected\":[" + std::to_string(ext) + "]}");
    // The script resolved during the call, so connection 9 has its answer already when the hook
    // returns.
    EXPECT_EQ(got(), "9:{\"ok\":1};");
    // For an endpoint the request names the extension's epid and has neither location id nor
    // affected list. The epid comes from the data stored above.
    js_location_change(tenant, str("endpoint-delete"), 0, ext, 0);
    EXPECT_EQ(seen(), "{\"operation\":\"endpoint-delete\",\"domain\":" + std::to_string(tenant) + ",\"epid\":\"E1\"}");
}

// Gives a tenant one room and a hotel script that records every event. For web requests the
// address decides whether the script throws or keeps the reply function for later.
class pms_hooks_test : public service_hooks_test {
protected:
    void SetUp() override {
        service_hooks_test::SetUp();
        tenant = account_rows::add_tenant("h.test");
        room = account_rows::add_extension(tenant, "101", "pw");
        // loads counts how often the file was run. It is set without var and builds on its old
        // value, so a second run would show as 2, while seen starts empty again with each run.
        files()[str("pms.js")] = str(
            "var seen = []; loads = (typeof loads == 'number' ? loads : 0) + 1;"
            "system.pms = function (d, kind, e, reply) { seen.push(d + ':' + kind + ':' + JSON.stringify(e));"
            "  if (kind == 'web' && e.url == 'throw') throw new Error('x');"
            "  if (kind == 'web' && e.url == 'keep') kept = reply; };");
        start_global();
    }
    std::string seen() {
        std::string s = eval(js_global_context, "seen.join(' ')");
        eval(js_global_context, "seen = [];");
        return s;
    }
    int tenant = 0, room = 0;
};

TEST_F(pms_hooks_test, the_built_in_links_run_no_script) {
    // For these types, and for none at all, the script file is not even loaded: loads would exist
    // after its first run.
    for (const char* type : {"uhll", "gcpabx", ""}) {
        domains::rows.set(tenant, domains::uhll_type, str(type), false, false);
        js_pms_init(tenant);
        js_pms_dnd(tenant, room, true, str("busy"));
        js_pms_maid(tenant, room, str("3"));
        EXPECT_EQ(eval(js_global_context, "typeof loads"), "undefined") << type;
    }
    domains::rows.set(tenant, domains::uhll_type, str("script"), false, false);
    // With the type script the same call now loads the file, exactly once.
    js_pms_init(tenant);
    EXPECT_EQ(eval(js_global_context, "loads"), "1");
}

TEST_F(pms_hooks_test, reports_their_switches_and_wakeup_times) {
    domains::rows.set(tenant, domains::uhll_type, str("script"), false, false);
    std::string t = std::to_string(tenant), r = std::to_string(room);
    // The switch is off only for the exact text "false". "False" does not count, so the first
    // report goes out and the second, after the change, does not.
    domains::rows.set(tenant, domains::uhll_dnd, str("False"), false, false);
    js_pms_dnd(tenant, room, true, str("busy"));
    domains::rows.set(tenant, domains::uhll_dnd, str("false"), false, false);
    js_pms_dnd(tenant, room, false, str());
    domains::rows.set(tenant, domains::uhll_maid_code, str("false"), false, false);
    js_pms_maid(tenant, room, str("3"));
    // An unset switch means on. The report then goes out even with an empty code, which the script
    // sees as an empty text.
    domains::rows.set(tenant, domains::uhll_maid_code, str(), false, false);
    js_pms_maid(tenant, room, str());
    EXPECT_EQ(seen(), t + ":dnd:{\"state\":true,\"user\":" + r + ",\"reason\":\"busy\"} " + t + ":maid:{\"user\":" + r +
                          ",\"code\":\"\"}");
    // wakeup_set_time reaches the script only through this hook, so it is connected for the three
    // calls below and released right after.
    pms_script_wakeup.provide(js_pms_wakeup);
    // A colon goes before the last two digits and nothing is padded or cut: 715 becomes 7:15 and
    // 0715 becomes 07:15. An empty time is reported as well, so the script learns that the wake-up
    // was cancelled.
    wakeup_set_time(room, str("715"));
    wakeup_set_time(room, str("0715"));
    wakeup_set_time(room, str());
    pms_script_wakeup.provide(nullptr);
    EXPECT_EQ(seen(), t + ":wakeup:{\"state\":\"7:15\",\"user\":" + r + "} " + t + ":wakeup:{\"state\":\"07:15\",\"user\":" +
                          r + "} " + t + ":wakeup:{\"state\":\"\",\"user\":" + r + "}");
    js_pms_emergency(tenant, room, {{str("to-number"), str("911")}, {str("domain"), str("h.test")}});
    // The fields come out sorted by name, domain before to-number, although they were given the
    // other way round. The user is added at the end.
    EXPECT_EQ(seen(), t + ":emergency:{\"domain\":\"h.test\",\"to-number\":\"911\",\"user\":" + r + "}");
    pms_charge c;
    c.tenant = tenant;
    c.account = room;
    // Given as text, but the script receives it as a number, as the missing quotes in the expected
    // JSON show.
    c.start = str("1700000000");
    c.units = 3;
    domains::rows.set(tenant, domains::uhll_call_charge, str("false"), false, false);
    js_pms_charge_run(c);
    EXPECT_EQ(seen(), "");
    domains::rows.set(tenant, domains::uhll_call_charge, str(), false, false);
    // The same charge as before, now with the switch unset, so the difference comes from the
    // switch alone.
    js_pms_charge_run(c);
    EXPECT_NE(seen().find("\"start\":1700000000,\"duration\":0"), std::string::npos);
}

TEST_F(pms_hooks_test, a_web_request_nobody_answers_gets_404_at_once) {
    domains::rows.set(tenant, domains::uhll_type, str("script"), false, false);
    http_headers headers = http_headers::from_text(str("X-A: 1\r\n"));
    js_pms_web(tenant, str("POST"), str("https"), str("keep"), str("b"), headers, 7);
    // The script holds on to the reply function and has returned without an error, so the request
    // stays open and no 404 is sent.
    EXPECT_EQ(got(), "");
    // The headers arrive as a list of name and value pairs and not as an object keyed by name, so
    // a script has to search the list.
    EXPECT_EQ(seen(), std::to_string(tenant) +
                          ":web:{\"method\":\"POST\",\"scheme\":\"https\",\"url\":\"keep\",\"body\":\"b\","
                          "\"headers\":[{\"name\":\"X-A\",\"value\":\"1\"}]}");
    // The kept function still answers connection 7 after the hook has long returned. Explanation
    // and type are passed too but do not appear in what the recorder writes.
    eval(js_global_context, "kept(201, 'Created', 'text/plain', 'y');");
    EXPECT_EQ(got(), "7:201:y;");
    js_pms_web(tenant, str("GET"), str("http"), str("throw"), str(), headers, 7);
    // The script failed before it could answer, so the hook closes the request itself with a 404.
    EXPECT_EQ(got(), "7:404;");
    // With a number in place of the function there is nothing to call, and the request is again
    // answered with 404 instead of being left to wait.
    eval(js_global_context, "system.pms = 3;");
    js_pms_web(tenant, str("GET"), str("http"), str("pms/x?y=1"), str(), headers, 7);
    EXPECT_EQ(got(), "7:404;");
}

}  // namespace

}  // namespace service_hooks_test
