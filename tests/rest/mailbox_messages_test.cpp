#include "config/account_change.h"
#include "config/columns/messages.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "features/voicemail/voicemail_messages.h"
#include "rest/mailbox_messages.h"
#include "tests/rest/audio_reply_util.h"
#include <gtest/gtest.h>

namespace mailbox_messages_test {

namespace {

class mailbox_messages_test : public audio_reply_test {
protected:
    int a = 0, b = 0, u100 = 0, u101 = 0, u200 = 0;
    std::string file_bytes;

    void SetUp() override {
        audio_reply_test::SetUp();
        voicemail_messages_start();
        a = tenant("a.test");
        b = tenant("b.test");
        u100 = account(a, "100");
        u101 = account(a, "101");
        u200 = account(b, "200");
        file_bytes = wav_bytes(1, 1, 1000000 - 44);
        write_wav("recordings/m1.wav", file_bytes);
    }
    int message(int owner, const char* file, const char* type = "vmail", const char* fresh = "true",
                const char* callid = "") {
        int m = messages::rows.new_row(false);
        messages::rows.set(m, messages::user, str(owner), false, true);
        messages::rows.set(m, messages::type, str(type), false, true);
        messages::rows.set(m, messages::filename, str(file), false, true);
        messages::rows.set(m, messages::new_, str(fresh), false, true);
        messages::rows.set(m, messages::callid, str(callid), false, true);
        messages::rows.set(m, messages::start, usec_time::now().to_text(), false, true);
        messages::rows.set(m, messages::from, str("\"Bob Smith\" <sip:bob@a.test>"), true, true);
        return m;
    }
    void as_user(int account_id, int tenant_id) { sign_in(session_level_user, account_id, tenant_id); }
    std::string url(int m, const std::string& query = "") {
        return "/rest/user/self/message/" + std::to_string(m) + (query.empty() ? "" : "?" + query);
    }
    std::string cell(int m, const char* column) { return s(messages::rows.get(m, column_named(messages::rows, str(column)))); }
};

// Every edge of the range reading, on a 1,000,000-byte 8 kHz PCM file.
TEST_F(mailbox_messages_test, range_replies) {
    int m = message(u100, "recordings/m1.wav");
    as_user(u100, a);
    struct range_case {
        const char* header;
        int status;
        const char* content_range;   // empty: none
        size_t from, length;         // of the file's bytes in the body (206)
    } cases[] = {
        {"", 200, "", 0, 0},
        {"Range: items=0-10\r\n", 200, "", 0, 0},
        {"Range: Bytes=0-10\r\n", 200, "", 0, 0},
        {"Range: bytes=100\r\n", 200, "", 0, 0},
        {"Range: bytes=500-100\r\n", 200, "", 0, 0},
        {"Range: bytes=0-\r\n", 206, "bytes 0-122879/1000000", 0, 122880},
        {"Range: bytes=0-1\r\n", 206, "bytes 0-1/1000000", 0, 2},
        {"Range: bytes=999990-\r\n", 206, "bytes 999990-999999/1000000", 999990, 10},
        {"Range: bytes=-500\r\n", 206, "bytes 0-500/1000000", 0, 501},
        {"Range: bytes=0-99,200-299\r\n", 206, "bytes 0-99/1000000", 0, 100},
        {"Range: bytes=1000-1999\r\n", 206, "bytes 1000-1999/1000000", 1000, 1000},
        {"Range: bytes=1000000-\r\n", 416, "bytes */1000000", 0, 0},
    };
    for (const range_case& c : cases) {
        SCOPED_TRACE(c.header);
        rest_response r = fetch("GET", url(m), c.header);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(header_of(r, "Content-Range"), c.content_range);
        if (c.status == 206) {
            EXPECT_EQ(header_of(r, "Content-Type"), "audio/wav");
            EXPECT_TRUE(r.body == file_bytes.substr(c.from, c.length));
        } else if (c.status == 200) {
            EXPECT_EQ(header_of(r, "Content-Length"), std::to_string(44 + 999956));
            EXPECT_EQ(r.body.size(), 44u + 999956u);
            EXPECT_TRUE(r.body.substr(44) == file_bytes.substr(44));
        } else {
            EXPECT_EQ(r.reason, "Range Not Satisfiable");
            EXPECT_TRUE(r.body.empty());
        }
    }
    EXPECT_TRUE(test_log::logged("Illegal range"));
}

// Later windows go from the file to the socket unread when the reply is not
// logged with its bytes: the same replies.
TEST_F(mailbox_messages_test, unlogged_windows_leave_from_the_file) {
    int m = message(u100, "recordings/m1.wav");
    as_user(u100, a);
    log_set_level(log_webserver, str("5"));
    ASSERT_LT(log_level_for_domain(log_webserver, a), 7);
    struct window_case {
        const char* header;
        int status;
        const char* content_range;
        size_t from, length;
    } cases[] = {
        {"Range: bytes=1000-1999\r\n", 206, "bytes 1000-1999/1000000", 1000, 1000},
        {"Range: bytes=4000-\r\n", 206, "bytes 4000-126879/1000000", 4000, 122880},
        {"Range: bytes=999990-\r\n", 206, "bytes 999990-999999/1000000", 999990, 10},
        {"Range: bytes=1000000-\r\n", 416, "bytes */1000000", 0, 0},
    };
    for (const window_case& c : cases) {
        SCOPED_TRACE(c.header);
        rest_response r = fetch("GET", url(m), c.header);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(header_of(r, "Content-Range"), c.content_range);
        EXPECT_EQ(header_of(r, "Content-Length"), std::to_string(c.length));
        EXPECT_TRUE(r.body == file_bytes.substr(c.from, c.length));
    }
}

TEST_F(mailbox_messages_test, range_head_order) {
    int m = message(u100, "recordings/m1.wav");
    as_user(u100, a);
    rest_response r = fetch("GET", url(m), "Range: bytes=0-\r\n");
    std::vector<std::string> order = {"HTTP/1.1 206 Partial Content", "Date:", "Last-Modified:", "Server:",
                                      "Content-Range:", "Accept-Ranges: bytes", "Content-Type: audio/wav",
                                      "X-Content-Type-Options: nosniff",
                                      "Content-Length: 122880"};
    size_t at = 0;
    for (const std::string& line : order) {
        size_t found = r.head.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << r.head << r.status;
        at = found;
    }
    EXPECT_EQ(r.head.find("Cache-Control"), std::string::npos);
}

// A GSM file is declined for its first window and streamed whole; later
// windows are the stored bytes.
TEST_F(mailbox_messages_test, gsm_first_window_is_sent_whole) {
    std::string gsm = wav_bytes(49, 1, 6500);
    write_wav("recordings/g.wav", gsm);
    int m = message(u100, "recordings/g.wav");
    as_user(u100, a);
    rest_response whole = fetch("GET", url(m), "Range: bytes=0-\r\n");
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body.size(), 44u + 64000u);
    rest_response later = fetch("GET", url(m), "Range: bytes=4000-\r\n");
    EXPECT_EQ(later.status, 206);
    EXPECT_EQ(header_of(later, "Content-Range"), "bytes 4000-6543/6544");
}

TEST_F(mailbox_messages_test, marks_words_preview_and_copies) {
    int m = message(u100, "recordings/m1.wav", "vmail", "true", "call-1");
    int copy = message(u101, "recordings/m1.wav", "vmail", "true", "call-1");
    as_user(u100, a);
    EXPECT_EQ(fetch("GET", url(m, "mark=false")).body, "true");
    EXPECT_EQ(cell(m, "new"), "true");
    EXPECT_EQ(fetch("GET", url(m, "on=urgent&off=private")).body, "true");
    EXPECT_EQ(fetch("GET", url(m, "on=callback&mark=true")).body, "true");
    EXPECT_EQ(cell(m, "urgent"), "callback urgent");
    EXPECT_EQ(cell(m, "new"), "true");
    EXPECT_EQ(fetch("GET", url(m, "off=urgent")).body, "true");
    EXPECT_EQ(cell(m, "urgent"), "callback");
    rest_response preview = fetch("GET", url(m, "preview=1"));
    EXPECT_EQ(preview.status, 200);
    EXPECT_TRUE(preview.body.empty());
    messages::rows.set(m, messages::delcopy, str("true"), true, true);
    EXPECT_EQ(fetch("GET", url(m, "mark=true")).body, "true");
    EXPECT_EQ(cell(m, "new"), "false");
    EXPECT_FALSE(messages::rows.exists(copy));
    EXPECT_TRUE(messages::rows.exists(m));
    EXPECT_EQ(fetch("GET", url(m, "mark=false")).body, "true");
    EXPECT_EQ(cell(m, "new"), "true");
}

TEST_F(mailbox_messages_test, delete_takes_copies_and_refusals_change_nothing) {
    int m = message(u100, "recordings/m1.wav", "vmail", "true", "call-2");
    int copy = message(u101, "recordings/m1.wav", "vmail", "true", "call-2");
    int alone = message(u100, "recordings/m1.wav");
    int other = message(u101, "recordings/m1.wav");
    as_user(u101, a);
    EXPECT_EQ(fetch("GET", "/rest/user/100@a.test/message/" + std::to_string(m)).status, 403);
    EXPECT_EQ(fetch("GET", url(m)).status, 404);
    EXPECT_EQ(fetch("DELETE", url(m)).status, 404);
    EXPECT_TRUE(test_log::logged("REST: Unsupported call for mailbox message retrieval: DELETE /rest/user/self/message/" +
                                 std::to_string(m)));
    as_user(u100, a);
    EXPECT_EQ(fetch("PUT", url(m)).status, 404);
    rest_response r = fetch("DELETE", url(m));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "true");
    EXPECT_FALSE(messages::rows.exists(m));
    EXPECT_FALSE(messages::rows.exists(copy));
    EXPECT_TRUE(messages::rows.exists(alone));
    EXPECT_TRUE(messages::rows.exists(other));
    EXPECT_EQ(fetch("DELETE", url(alone)).body, "true");
    EXPECT_TRUE(messages::rows.exists(other));
}

TEST_F(mailbox_messages_test, fax_and_unreadable_files) {
    write_wav("recordings/f.pdf", "%PDF-1.4 fax");
    write_wav("recordings/plain.wav", "not a wave file at all, no header");
    int fax = message(u100, "recordings/f.pdf", "fax");
    int missing_fax = message(u100, "recordings/none.pdf", "fax");
    int bad = message(u100, "recordings/plain.wav");
    int outside = message(u100, "../m1.wav");
    as_user(u100, a);
    rest_response r = fetch("GET", url(fax));
    EXPECT_EQ(header_of(r, "Content-Type"), "application/pdf");
    EXPECT_EQ(r.body, "%PDF-1.4 fax");
    r = fetch("GET", url(missing_fax));
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.body.empty());
    EXPECT_EQ(fetch("GET", url(bad)).status, 404);
    EXPECT_EQ(fetch("GET", url(outside)).status, 404);
}

// Signed links authorise without a session until they expire.
TEST_F(mailbox_messages_test, signed_links) {
    int m = message(u100, "recordings/m1.wav");
    int foreign = message(u101, "recordings/m1.wav");
    account_set_setting(u100, str("app_pass"), str("Zt8#pass"));
    sign_out();
    uint64_t now = usec_time::now().seconds();
    auto expiry_at = [](uint64_t seconds) { return std::to_string(seconds) + ".000123"; };
    auto link = [&](int id, const std::string& expiry, const std::string& pass, const std::string& ext) {
        std::string sig = s(message_link_signature(str("100@a.test"), str(pass.c_str()),
                                                   str(std::to_string(id).c_str()), str(expiry.c_str())));
        return "/rest/user/100%40a.test/message/" + std::to_string(id) + "/" + expiry + "/" + sig + ext;
    };
    std::string valid = expiry_at(now + 1800);
    struct link_case {
        std::string target;
        int status;
    } cases[] = {
        {link(m, valid, "Zt8#pass", ".wav") + "?mark=true", 200},
        {link(m, valid, "Zt8#pass", "") + "?mark=true", 200},
        {link(m, expiry_at(now - 10), "Zt8#pass", ".wav") + "?mark=true", 403},
        {link(m, valid, "forged", ".wav") + "?mark=true", 403},
        {link(m, "123", "Zt8#pass", ".wav") + "?mark=true", 403},
        {link(m, "1.2.3", "Zt8#pass", ".wav") + "?mark=true", 403},
        {link(foreign, valid, "Zt8#pass", ".wav") + "?mark=true", 404},
    };
    for (const link_case& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(fetch("GET", c.target).status, c.status);
    }
    EXPECT_EQ(cell(foreign, "new"), "true");
    account_set_setting(u100, str("app_pass"), str());
    EXPECT_EQ(fetch("GET", link(m, valid, "", ".wav") + "?mark=true").status, 403);
    EXPECT_EQ(message_link_expiry_us(str("10.5")), 10005000u);
    EXPECT_EQ(message_link_expiry_us(str("10.000005")), 10000005u);
    EXPECT_EQ(message_link_expiry_us(str("10")), 0u);
}

TEST_F(mailbox_messages_test, list_counts_and_pages) {
    int m1 = message(u100, "recordings/m1.wav");
    int m2 = message(u100, "", "fax");
    int m3 = message(u100, "recordings/m1.wav", "vmail", "false");
    messages::rows.set(m3, messages::note, str("call the plumber"), true, true);
    message(u101, "recordings/m1.wav");
    as_user(u100, a);
    std::string base = "/rest/user/self/messages";
    EXPECT_EQ(fetch("GET", base).body, "3");
    EXPECT_EQ(fetch("GET", base + "?api=2").body, "{\"total\":3,\"new\":1,\"shared\":[]}");
    EXPECT_EQ(fetch("GET", base + "?api=2&filter=PLUMBER").body, "{\"total\":1,\"new\":0,\"shared\":[]}");
    rest_response page = fetch("GET", base + "?api=2&page=1&size=2");
    EXPECT_EQ(page.body.rfind("{\"total\":3,\"page\":1,\"size\":2,\"data\":[{\"id\":" + std::to_string(m3), 0), 0u) << page.body;
    EXPECT_NE(page.body.find("\"id\":" + std::to_string(m2)), std::string::npos);
    EXPECT_EQ(page.body.find("\"id\":" + std::to_string(m1) + ","), std::string::npos);
    rest_response filtered = fetch("GET", base + "?api=2&page=1&size=10&filter=plumber");
    EXPECT_EQ(filtered.body.rfind("{\"total\":3,", 0), 0u);
    EXPECT_NE(filtered.body.find("\"note\":\"call the plumber\",\"mailbox\":\"100\"}]}"), std::string::npos);
    EXPECT_EQ(fetch("GET", base + "?page=1").body, "{}");
    EXPECT_EQ(fetch("GET", base + "?size=10").body, "{}");
    EXPECT_EQ(fetch("GET", base + "?api=2&page=1&size=-5").body, "{\"total\":3,\"page\":1,\"size\":-5,\"data\":[]}");
    EXPECT_EQ(fetch("GET", base + "?api=2&page=2147483647&size=2147483647").body,
              "{\"total\":3,\"page\":2147483647,\"size\":2147483647,\"data\":[]}");
    rest_response brief = fetch("GET", base + "?page=1&size=1&filter=nothing");
    EXPECT_EQ(brief.body.rfind("{\"" + std::to_string(m3) + "\":{\"start\":", 0), 0u) << brief.body;
    rest_response one = fetch("GET", base + "?id=" + std::to_string(m1));
    EXPECT_NE(one.body.find("\"cnam\":\"Bob Smith\",\"ani\":\"bob\""), std::string::npos) << "[" << one.body << "]";
    EXPECT_EQ(cell(m1, "new"), "true");
    EXPECT_EQ(fetch("GET", base + "?id=999").status, 403);
}

TEST_F(mailbox_messages_test, post_note_move_and_refusals) {
    int m = message(u100, "recordings/m1.wav");
    as_user(u100, a);
    std::string base = "/rest/user/self/messages";
    EXPECT_EQ(post(base, "{\"id\":" + std::to_string(m) + ",\"note\":\"x\"}").status, 404);
    EXPECT_EQ(post(base, "not json").status, 404);
    EXPECT_EQ(post(base, "{\"id\":\"" + std::to_string(m) + "\",\"note\":\"see me\"}").body, "true");
    EXPECT_EQ(cell(m, "note"), "see me");
    EXPECT_EQ(post(base, "{\"id\":\"" + std::to_string(m) + "\",\"move\":\"nobody\"}").body, "true");
    EXPECT_TRUE(messages::rows.exists(m));
    EXPECT_EQ(post(base, "{\"id\":\"" + std::to_string(m) + "\",\"move\":\"101\",\"copy\":\"100\",\"note\":\"fwd\"}").body,
              "true");
    EXPECT_FALSE(messages::rows.exists(m));
    int moved = messages::rows.find(messages::user, str(u101));
    ASSERT_GT(moved, 0);
    EXPECT_EQ(cell(moved, "note"), "fwd");
    EXPECT_EQ(messages::rows.find(messages::user, str(u100)), 0);
    as_user(u101, a);
    EXPECT_EQ(fetch("GET", "/rest/user/100@a.test/messages").status, 403);
    sign_in(session_level_tenant, admin("ann", a, "Tq7#mZ2!vR9@kL4$"), a);
    EXPECT_EQ(fetch("GET", "/rest/user/200@b.test/messages").status, 403);
}

}  // namespace

}  // namespace mailbox_messages_test
