// The playback resource of a paging group: its page messages, the trigger of
// its prepared file, spoken texts and uploaded WAV files, each handed to the
// group's queue.
#include "calls/emergency_calls.h"
#include "config/account_change.h"
#include "config/columns/messages.h"
#include "core/file.h"
#include "rest/page_playback.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "tests/common/loaded_dir.h"
#include "tests/rest/audio_reply_util.h"
#include "util/encoding.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace page_playback_test {

namespace {

struct play {
    int requester, tenant;
    std::string target, file;
    page_urgency urgency;
};
std::vector<play> plays;

class page_playback_test : public audio_reply_test {
protected:
    int a = 0, group = 0;
    void SetUp() override {
        audio_reply_test::SetUp();
        plays.clear();
        hoot_play_request.provide([](int requester, int tenant, const str& target, const str& file, page_urgency u,
                                     page_requester) { plays.push_back({requester, tenant, s(target), s(file), u}); });
        a = tenant("a.test");
        group = account(a, "303", "hoots");
        sign_in(session_level_tenant, 0, a);
    }
    void TearDown() override {
        hoot_play_request.provide(nullptr);
        audio_reply_test::TearDown();
    }
    rest_response post_typed(const std::string& target, const std::string& body, const std::string& type) {
        cookie_header();
        std::string request = "POST " + target + " HTTP/1.1\r\nHost: " + host + "\r\nCookie: session=" + cookie +
                              "\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\n\r\n" + body;
        connection().dispatch(str(request.data(), int(request.size())));
        return read_reply();
    }
    void cookie_header() {}
    static std::string b64(const std::string& t) { return s(base64_encode(str(t.data(), int(t.size())), 32768)); }
};

}  // namespace

TEST_F(page_playback_test, trigger_plays_the_prepared_file_only_when_set_up) {
    const std::string target = "/rest/page/303@a.test/playback?play=trigger";
    EXPECT_EQ(post(target, "").body, "false");
    account_set_setting(group, str("record"), str("trigger"));
    EXPECT_EQ(post(target, "").body, "false");   // no prepared file yet
    account_set_setting(group, str("wavfile"), str("recordings/pag1.wav"));
    EXPECT_EQ(get(target).body, "true");
    ASSERT_EQ(plays.size(), 1u);
    EXPECT_EQ(plays[0].file, "recordings/pag1.wav");
    EXPECT_EQ(plays[0].target, "303");
    EXPECT_EQ(plays[0].urgency, page_urgency::urgent);
}

TEST_F(page_playback_test, spoken_texts_and_uploads) {
    EXPECT_EQ(get("/rest/page/303@a.test/playback").body, "[]");
    EXPECT_EQ(post_typed("/rest/page/303@a.test/playback", R"({"lang":"en","text":"Fire drill at noon"})",
                         "application/json")
                  .body,
              "true");
    EXPECT_EQ(post_typed("/rest/page/303@a.test/playback", R"({"lang":"de","text":["Eins","Zwei"]})",
                         "application/json")
                  .body,
              "true");
    ASSERT_EQ(plays.size(), 2u);
    EXPECT_EQ(plays[0].file, "$s/en/" + b64("Fire drill at noon"));
    EXPECT_EQ(plays[1].file, "$s/de/" + b64("Eins") + " $s/de/" + b64("Zwei"));
    struct {
        std::string body, type;
    } refused[] = {
        {R"({"lang":"en","text":"x"})", "application/json; charset=utf-8"},
        {R"({"lang":"","text":"x"})", "application/json"},
        {R"({"text":"x"})", "application/json"},
        {"not a wave", "audio/wav"},
    };
    for (const auto& r : refused)
        EXPECT_EQ(post_typed("/rest/page/303@a.test/playback", r.body, r.type).status, 404) << r.body << r.type;
    std::string wideband = wav_bytes(1, 1, 800);
    wideband[24] = char(0x80), wideband[25] = char(0x3E);
    EXPECT_EQ(post_typed("/rest/page/303@a.test/playback", wideband, "audio/wav").status, 404);
    EXPECT_EQ(messages::rows.find(messages::type, str("page")), 0);
    EXPECT_EQ(plays.size(), 2u);

    std::string ulaw = wav_bytes(7, 1, 800);
    EXPECT_EQ(post_typed("/rest/page/303@a.test/playback", ulaw, "audio/wav").body, "true");
    ASSERT_EQ(plays.size(), 3u);
    int message = messages::rows.find(messages::type, str("page"));
    ASSERT_GT(message, 0);
    std::string file = s(messages::rows.get(message, messages::filename));
    EXPECT_EQ(file, "recordings/msg" + std::to_string(message) + ".wav");
    EXPECT_EQ(plays[2].file, file);
    EXPECT_EQ(s(load_file(str(file.c_str()))), ulaw);
    EXPECT_EQ(s(messages::rows.get(message, messages::new_)), "to_be_played");
    std::string list = get("/rest/page/303@a.test/playback").body;
    EXPECT_NE(list.find("\"new\":\"to_be_played\",\"urgent\":\"\",\"filename\":\"" + file + "\""), std::string::npos)
        << list;
    EXPECT_EQ(call("PUT", "/rest/page/303@a.test/playback").status, 404);
    EXPECT_TRUE(test_log::logged("REST: Unsupported call for page: PUT /rest/page/303@a.test/playback"));
}

}  // namespace page_playback_test
