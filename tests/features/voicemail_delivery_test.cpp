// The gate of a new message (transcription or delivery at once), the
// transcription time-out with its single delivery, and the transcoding
// answers (an MP3 next to the WAV, or the WAV kept).
#include "features/voicemail/voicemail_delivery.h"
#include "clients/webclient.h"
#include "config/account_hooks.h"
#include "config/columns/chat.h"
#include "config/columns/chist.h"
#include "config/columns/messages.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/clock.h"
#include "core/file.h"
#include "core/timer.h"
#include "sip/caller_id_rules.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "tests/calls/calls_fixture.h"
#include <gtest/gtest.h>
#include <vector>

namespace voicemail_delivery_test {

namespace {

// Ids given to the hook since the last clear. It is emptied per case, so its size tells whether
// that one message went to transcription.
std::vector<int> transcribed;
std::vector<int> awaited;   // every transcription the test started, for its end
// The hook only notes the id and answers true; it never reports a result. A test therefore decides
// itself when a transcription ends, by calling transcription_done or running the timers.
bool transcribe_started(int message, const str&, const str&, bool, const str&, const str&) {
    transcribed.push_back(message);
    // Kept apart from transcribed, because gate_branches clears that list between cases while
    // TearDown still has to end those transcriptions.
    awaited.push_back(message);
    return true;
}

// Starts from settings under which a "vmail" of 5 goes to the hook: a key, a limit of 30 and a
// hook that accepts. A test then changes one condition and looks at which way the message leaves,
// the hook or a transcoding POST. The POSTs are read while they wait in the web client, so no
// server has to answer at the configured address.
class voicemail_delivery_test : public calls_test {
protected:
    void SetUp() override {
        calls_test::SetUp();
        owner = add_extension({"201"});
        transcribed.clear();
        awaited.clear();
        webclient_reset_all();
        settings_store_value(setting_transcode_url, str("http://127.0.0.1:9/mp3/{domain}"));
        settings_store_value(setting_google_voice2text_key, str("k1"));
        settings_store_value(setting_google_voice2text_max, str("30"));
        script_transcribe.provide(transcribe_started);
    }
    void TearDown() override {
        // A transcription still awaited ends here with its time-out: its
        // message is gone first, so nothing is delivered.
        for (int m : awaited) {
            // The row has to go before transcription_done is called; with the row still there, the
            // empty text would count as the end of the transcription and deliver the message.
            messages::rows.delete_row(m);
            transcription_done(m, str());
        }
        script_transcribe.provide(nullptr);
        settings_store_value(setting_transcode_url, str());
        settings_store_value(setting_google_voice2text_key, str());
        // The limit goes back to "30" and not to an empty text, since an empty limit keeps even a
        // message of duration 1 from being transcribed.
        settings_store_value(setting_google_voice2text_max, str("30"));
        // Drops the requests the test left waiting, so that posts() starts from zero in the next
        // test.
        webclient_reset_all();
        calls_test::TearDown();
    }
    // Fills a row directly, so nothing is sent until the test hands the id on. The default file
    // isn't created here; a test that looks at the bytes sent has to write it first.
    int message(const char* type, int duration, const char* file = "recordings/msg1.wav") {
        int m = messages::rows.new_row(false);
        messages::rows.set(m, messages::user, str(long(owner)), false, true);
        messages::rows.set(m, messages::type, str(type), false, true);
        messages::rows.set(m, messages::duration, str(long(duration)), false, true);
        messages::rows.set(m, messages::filename, str(file), false, true);
        messages::rows.set(m, messages::from, str("\"Bob\" <sip:12125550100@example.com>"), false, true);
        return m;
    }
    // Transcoding POSTs waiting in the web client: each delivery with a file makes one.
    size_t posts() { return webclient_pending_requests().size(); }
    int owner = 0;
};

// A message takes one of two ways: the hook and no POST, or a POST and no hook. The limit is
// inclusive, so 30 against "30" is transcribed and 31 is posted. An empty limit doesn't mean
// unlimited: duration 1 is posted too.
TEST_F(voicemail_delivery_test, gate_branches) {
    struct row {
        const char* name;
        const char* key;
        const char* type;
        int duration;
        const char* max;
        bool transcribes;
    } rows[] = {
        {"no key", "", "vmail", 5, "30", false},
        {"recorded call", "k1", "rec", 5, "30", false},
        {"at the limit", "k1", "vmail", 30, "30", true},
        {"above the limit", "k1", "vmail", 31, "30", false},
        {"empty limit", "k1", "vmail", 1, "", false},
        {"short", "k1", "vmail", 4, "30", true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        settings_store_value(setting_google_voice2text_key, str(r.key));
        settings_store_value(setting_google_voice2text_max, str(r.max));
        // Without this reset the POST of an earlier case would be counted again; "recorded call"
        // would find two after "no key" had left one.
        webclient_reset_all();
        transcribed.clear();
        int m = message(r.type, r.duration);
        voicemail_check_and_send(m);
        EXPECT_EQ(transcribed.size(), r.transcribes ? 1u : 0u);
        EXPECT_EQ(posts(), r.transcribes ? 0u : 1u);
    }
}

// The tenant's "false" stops transcription although key, limit and hook allow it. With the tenant
// at "true", the general default of "false" no longer matters.
TEST_F(voicemail_delivery_test, tenant_and_account_switches) {
    tenant_set("voice2text", "false");
    voicemail_check_and_send(message("vmail", 5));
    EXPECT_TRUE(transcribed.empty());
    tenant_set("voice2text", "true");
    settings_store_value(setting_google_voice2text_default, str("false"));
    voicemail_check_and_send(message("vmail", 5));
    // The list isn't cleared between the two messages, so the one entry is the second message's
    // and the first added none.
    EXPECT_EQ(transcribed.size(), 1u);
    // TearDown doesn't touch this setting, so the test sets it to "true" itself.
    settings_store_value(setting_google_voice2text_default, str("true"));
}

TEST_F(voicemail_delivery_test, no_hook_delivers_at_once) {
    // With no hook there is no result to wait for, so the message has to go out within the same
    // call, even though key and limit would allow a transcription.
    script_transcribe.provide(nullptr);
    voicemail_check_and_send(message("vmail", 5));
    EXPECT_EQ(posts(), 1u);
}

TEST_F(voicemail_delivery_test, completion_delivers_once_with_text) {
    int m = message("vmail", 5);
    voicemail_check_and_send(m);
    // The POST is held back until the text is there; one sent at this point would make the count
    // after completion two.
    ASSERT_EQ(posts(), 0u);
    transcription_done(m, str("call me back"));
    EXPECT_EQ(messages::rows.get(m, messages::text), str("call me back"));
    EXPECT_EQ(posts(), 1u);
    // A second end for the same message must neither send again nor replace the stored text, so
    // the count stays at one and "call me back" stays in the row.
    transcription_done(m, str("again"));
    // Neither a delivered nor an unknown message changes.
    transcription_done(m + 1000, str("other"));
    EXPECT_EQ(posts(), 1u);
    EXPECT_EQ(messages::rows.get(m, messages::text), str("call me back"));
}

TEST_F(voicemail_delivery_test, a_silent_transcription_times_out) {
    // Without transcoding the delivery is seen as the chat entry.
    settings_store_value(setting_transcode_url, str());
    // The chat history takes the tenant's own global form: North American.
    tenant_set("country_code", "1");
    // The delivery can only be seen as a chat entry if this row exists first, with the number in
    // the global form that "12125550100" of the message gets under country code 1.
    int h = chist::rows.new_row(false);
    chist::rows.set(h, chist::n, str("+12125550100"), false);
    chist::rows.set(h, chist::u, str(long(owner)), true);
    // Counts afresh at each call; the row id is captured by value and stays the same throughout
    // the test.
    auto entries = [h] { return chat::rows.find_all(chat::r, str(long(h))).size(); };
    int m = message("vmail", 5);
    voicemail_check_and_send(m);
    EXPECT_EQ(entries(), 0u);
    // Makes sure a timer is queued; otherwise running the queue would prove nothing about the
    // time-out.
    ASSERT_GT(control_timer_queue.count(), 0u);
    // The time given is half of the unsigned 64-bit range, far beyond a deadline set from the
    // present clock, so the time-out fires at once and the test doesn't have to wait for it.
    control_timer_queue.run_due(usec_time(~uint64_t(0) >> 1));
    EXPECT_EQ(entries(), 1u);
    // A result after the time-out comes too late: it makes no second entry, and its text isn't
    // stored either.
    transcription_done(m, str("late"));
    EXPECT_EQ(entries(), 1u);
    EXPECT_TRUE(messages::rows.get(m, messages::text).empty());
}

TEST_F(voicemail_delivery_test, the_post_names_the_tenant_and_carries_the_file) {
    // Without a key the message skips transcription, so the POST is already waiting when the call
    // returns.
    settings_store_value(setting_google_voice2text_key, str());
    // Written before the delivery, because the request body is compared with these bytes.
    write_file(str("RIFFdata"), str("recordings/msg1.wav"));
    voicemail_check_and_send(message("vmail", 5));
    std::vector<web_request> p = webclient_pending_requests();
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].method, str("POST"));
    // The {domain} of the configured address is filled with the tenant's name, so "/mp3/{domain}"
    // becomes "/mp3/example.com".
    EXPECT_EQ(p[0].path, str("/mp3/example.com"));
    EXPECT_EQ(p[0].body, str("RIFFdata"));
    EXPECT_EQ(p[0].headers.value_of(str("Content-Type")), str("audio/wav"));
}

// Calls the answer handler directly, with the message id as text in the first argument. A 200
// stores the body beside the WAV under the same base name, msg7.wav giving msg7.mp3, and notes
// that name in the row. A 408 leaves the field empty, so the row still points to its WAV alone.
TEST_F(voicemail_delivery_test, transcode_answers) {
    int m = message("vmail", 5, "recordings/msg7.wav");
    voicemail_transcode_response(str(long(m)), str(), str(), 200, str("ID3mp3"), http_headers());
    EXPECT_EQ(messages::rows.get(m, messages::mp3), str("recordings/msg7.mp3"));
    EXPECT_EQ(load_file(str("recordings/msg7.mp3")), str("ID3mp3"));
    int n = message("vmail", 5, "recordings/msg8.wav");
    voicemail_transcode_response(str(long(n)), str(), str(), 408, str(), http_headers());
    EXPECT_TRUE(messages::rows.get(n, messages::mp3).empty());
    // A purged message: nothing happens.
    voicemail_transcode_response(str("99999"), str(), str(), 200, str("x"), http_headers());
    EXPECT_FALSE(messages::rows.exists(99999));
}

TEST_F(voicemail_delivery_test, the_push_names_the_caller_once) {
    tenant_set("country_code", "1");
    // Keeps the digits and puts "+1" before ten or more of them: "212-555-0100" and "2125550100"
    // both become "+12125550100", which lets a display name that merely repeats the number be
    // recognised. "Bob" has no digits and comes back unchanged. The rows use ten digits, since
    // eleven starting with 1 would get a second 1.
    normalize_phone_number.provide([](int, const str& t) {
        str digits;
        for (int i = 0; i < t.length(); i++)
            if (t.at(i) >= '0' && t.at(i) <= '9') digits.append_char(char(t.at(i)));
        return digits.length() >= 10 ? str("+1") + digits : t;
    });
    struct row {
        const char* from;
        bool name_shown;
    } rows[] = {
        {"<sip:2125550100@example.com>", false},
        {"\"212-555-0100\" <sip:2125550100@example.com>", false},
        {"\"Bob\" <sip:2125550100@example.com>", true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.from);
        str text = voicemail_push_caller(tenant, str(r.from));
        EXPECT_EQ(text.find(str("Bob")) >= 0, r.name_shown);
        // The number appears once, whatever the display name.
        int first = text.find(str("555"));
        // "555" occurs once in the number, so a second hit after the first would mean the number
        // is shown twice.
        ASSERT_GE(first, 0);
        EXPECT_LT(text.substr(first + 3).find(str("555")), 0);
    }
    // TearDown doesn't clear this hook, so the test removes it itself.
    normalize_phone_number.provide(nullptr);
}

}  // namespace

}  // namespace voicemail_delivery_test
