// The chat core and the user chat resource: what is stored for the sender and
// the recipient, the body forms, the SMS policy and number paths, the pushes,
// the trimming, the "last" windows, the attachment replies and the refusals
// of partners of another tenant.
#include "config/account_delete.h"
#include "config/columns/chat.h"
#include "config/columns/chist.h"
#include "config/columns/domains.h"
#include "config/columns/fcmregs.h"
#include "config/columns/group_permissions.h"
#include "config/columns/groups.h"
#include "config/columns/smsopting.h"
#include "config/columns/smspolicy.h"
#include "config/groups.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/int_set.h"
#include "features/messages/sms_inbound.h"
#include "rest/chat_index.h"
#include "rest/chat_messages.h"
#include "rest/user_chat.h"
#include "sip/caller_id_rules.h"
#include "sip/message.h"
#include "sip/name_addr.h"
#include "storage/disk_table.h"
#include "tests/rest/rest_test_util.h"
#include "util/json.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace user_chat_test {

namespace {

std::vector<std::string> events;
std::vector<std::string> pushes;
std::string connected_token;

class user_chat_test : public rest_test {
protected:
    int a = 0, b = 0, u100 = 0, u101 = 0, u200 = 0;

    void SetUp() override {
        rest_test::SetUp();
        events.clear();
        pushes.clear();
        connected_token.clear();
        chat_index_clear();
        chat_index_add.provide(chat_index_add_run);
        chat_index_remove.provide(chat_index_remove_run);
        chat_websocket_broadcast.provide([](int account, const str& text, int_set* rows) {
            events.push_back(std::to_string(account) + " " + s(text));
            if (connected_token.empty() || !rows) return false;
            int_set kept;
            for (int r : *rows)
                if (!(fcmregs::rows.get(r, fcmregs::token) == str(connected_token.c_str()))) kept.insert(r);
            *rows = kept;
            return true;
        });
        push_chat_notification.provide([](const str& token, const str& body, const str& dest, const str&) {
            pushes.push_back(s(token) + " " + s(body) + " " + s(dest));
        });
        a = tenant("a.test");
        b = tenant("b.test");
        u100 = account(a, "100");
        u101 = account(a, "101");
        u200 = account(b, "200");
    }
    void TearDown() override {
        chat_index_clear();
        chat_websocket_broadcast.provide(nullptr);
        push_chat_notification.provide(nullptr);
        ctrl_write_setting(setting_chat_history_length, str("100"));
        ctrl_write_setting(setting_record_location, str());
        rest_test::TearDown();
    }
    static std::string at(int id) { return "@" + std::to_string(id); }
    static int send_json(int tenant_id, int from, const std::string& to, const std::string& json) {
        return chat_send_message(tenant_id, from, str(), str(to.c_str()), str("application/json"),
                                 str(json.c_str()));
    }
    static std::vector<int> rows_of(int history) {
        std::vector<int> out;
        for (int r : chat::rows.find_all(chat::r, str(history))) out.push_back(r);
        return out;
    }
    static int history_of(int extension, const std::string& partner) {
        return chist::rows.find(chist::l, str(extension), chist::n, str(partner.c_str()));
    }
    void give_app(int member) {
        int g = groups::rows.new_row(false);
        groups::rows.set(g, groups::domain, str(a), false, false);
        groups::rows.set(g, groups::name, str("apps"), false, false);
        groups::rows.set(g, groups::members, t_("{\"specific\":[\"" + s(account_name(member)) + "\"]}"), true, false);
        int p = group_permissions::rows.new_row(false);
        group_permissions::rows.set(p, group_permissions::ref, str(g), false, false);
        group_permissions::rows.set(p, group_permissions::name, str("app"), false, false);
        group_permissions::rows.set(p, group_permissions::scope, str("\"public\""), true, false);
        group_cache_rebuild(a);
    }
    static void push_token(int user, const char* token) {
        int r = fcmregs::rows.new_row(false);
        fcmregs::rows.set(r, fcmregs::user, str(user), false, false);
        fcmregs::rows.set(r, fcmregs::token, str(token), true, false);
    }
    static str t_(const std::string& text) { return str(text.c_str()); }
    void as_user(int account_id, int tenant_id) { sign_in(session_level_user, account_id, tenant_id); }
    rest_response chat_call(const std::string& method, const std::string& query, const std::string& body = "") {
        return call(method, "/rest/user/self/chat?" + query, body);
    }
};

TEST_F(user_chat_test, text_to_extension_gives_both_copies_and_the_event) {
    int id = send_json(a, u100, at(u101), "{\"type\":\"text\",\"text\":\"hi\",\"date\":1700000000123}");
    ASSERT_GT(id, 0);
    int mine = history_of(u100, at(u101)), theirs = history_of(u101, at(u100));
    ASSERT_GT(mine, 0);
    ASSERT_GT(theirs, 0);
    EXPECT_EQ(s(chat::rows.get(id, chat::i)), "out");
    EXPECT_EQ(s(chat::rows.get(id, chat::m)), "{\"type\":\"text\",\"text\":\"hi\",\"date\":1700000000123}");
    EXPECT_EQ(s(chist::rows.get(mine, chist::r)), "false");
    EXPECT_EQ(s(chist::rows.get(theirs, chist::r)), "true");
    EXPECT_EQ(s(chist::rows.get(theirs, chist::s)), "1700000000123");
    std::vector<int> in = rows_of(theirs);
    ASSERT_EQ(in.size(), 1u);
    EXPECT_EQ(s(chat::rows.get(in[0], chat::i)), "in");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], std::to_string(u101) + " {\"action\":\"chat\",\"id\":" + std::to_string(in[0]) +
                             ",\"dest\":\"100\",\"text\":\"hi\",\"date\":1700000000123}");
}

TEST_F(user_chat_test, note_stays_with_the_sender) {
    int id = send_json(a, u100, at(u101), "{\"type\":\"note\",\"text\":\"mine\",\"date\":5}");
    EXPECT_GT(id, 0);
    EXPECT_GT(history_of(u100, at(u101)), 0);
    EXPECT_EQ(history_of(u101, at(u100)), 0);
    EXPECT_TRUE(events.empty());
}

TEST_F(user_chat_test, body_forms) {
    // Two attachments: the second counts; base64 with line breaks decodes alike.
    std::string body =
        "--xy\r\nContent-Type: application/json\r\n\r\n{\"type\":\"note\",\"text\":\"pic\",\"date\":1}\r\n"
        "--xy\r\nContent-Type: text/plain\r\n\r\nfirst\r\n"
        "--xy\r\nContent-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n\r\naGVs\r\nbG8g\r\nd29y\r\nbGQ=\r\n"
        "--xy--\r\n";
    int id = chat_send_message(a, u100, str(), t_(at(u101)), str("Multipart/Related; boundary=\"xy\""), t_(body));
    ASSERT_GT(id, 0);
    EXPECT_EQ(s(chat::rows.get(id, chat::c)), "image/png");
    EXPECT_EQ(s(chat::rows.get(id, chat::t)), "hello world");
    EXPECT_EQ(chat::rows.get(id, chat::p).length(), 16);
    EXPECT_EQ(s(chat::rows.get(id, chat::m)), "{\"type\":\"note\",\"text\":\"pic\",\"date\":1}");
    // Control bytes never reach the stored type.
    std::string evil = "--b\r\nContent-Type: text/html\x01\x7f\r\n\r\n<script>x</script>\r\n--b--\r\n";
    int bad = chat_send_message(a, u100, str(), t_(at(u101)), str("multipart/related; boundary=b"), t_(evil));
    EXPECT_EQ(s(chat::rows.get(bad, chat::c)), "text/html");
    EXPECT_EQ(chat_send_message(a, u100, str(), t_(at(u101)), str("text/plain"), str("x")), 0);
}

TEST_F(user_chat_test, pushes_follow_app_permission_and_connections) {
    // The tenant's own groups go: 101 starts without "app".
    std::vector<int> own;
    for (int g : groups::rows.find_all(groups::domain, str(a))) own.push_back(g);
    for (int g : own) groups::rows.delete_row(g);
    group_cache_rebuild(a);
    push_token(u101, "tokA");
    push_token(u101, "tokB");
    send_json(a, u100, at(u101), "{\"type\":\"text\",\"text\":\"one\",\"date\":1}");
    EXPECT_TRUE(pushes.empty());   // no "app" permission
    give_app(u101);
    send_json(a, u100, at(u101), "{\"type\":\"text\",\"text\":\"two\",\"date\":2}");
    EXPECT_EQ(pushes, (std::vector<std::string>{"tokA two 100", "tokB two 100"}));
    pushes.clear();
    connected_token = "tokA";
    send_json(a, u100, at(u101), "{\"type\":\"text\",\"text\":\"three\",\"date\":3}");
    EXPECT_EQ(pushes, (std::vector<std::string>{"tokB three 100"}));
}

TEST_F(user_chat_test, history_length_trims_the_oldest) {
    ctrl_write_setting(setting_chat_history_length, str("3"));
    std::vector<int> ids;
    for (int i = 0; i < 4; i++)
        ids.push_back(send_json(a, u100, at(u101), "{\"type\":\"note\",\"text\":\"n\",\"date\":" + std::to_string(i + 1) + "}"));
    EXPECT_EQ(rows_of(history_of(u100, at(u101))), (std::vector<int>{ids[1], ids[2], ids[3]}));
}

TEST_F(user_chat_test, attachment_url_extensions) {
    struct url_case {
        const char* type;
        const char* ending;
    } cases[] = {{"image/png", "/7/tok.png"}, {"image/png;x", "/7/tok.jpg"}, {"image/jpeg", "/7/tok.jpg"},
                 {"application/pdf", "/7/tok.pdf"}, {"audio/wav", "/7/tok.jpg"}};
    for (const url_case& c : cases) {
        std::string url = s(chat_attachment_url(0, 7, str(c.type), str("tok")));
        EXPECT_TRUE(url.size() >= strlen(c.ending) && url.compare(url.size() - strlen(c.ending), std::string::npos, c.ending) == 0)
            << c.type << " " << url;
    }
}

TEST_F(user_chat_test, telephone_partner_without_sending_number) {
    EXPECT_EQ(send_json(a, u100, "+12125550100", "{\"type\":\"text\",\"text\":\"x\",\"date\":9}"), 0);
    int h = history_of(u100, "+12125550100");
    ASSERT_GT(h, 0);
    EXPECT_EQ(s(chist::rows.get(h, chist::e)), "");
    EXPECT_TRUE(rows_of(h).empty());
}

TEST_F(user_chat_test, policy_without_sending_number_keeps_the_copy) {
    int p = smspolicy::rows.new_row(false);
    smspolicy::rows.set(p, smspolicy::domain, str(a), false, false);
    smspolicy::rows.set(p, smspolicy::number, str("55"), false, false);
    smspolicy::rows.set(p, smspolicy::name, str("news"), false, false);
    smspolicy::rows.set(p, smspolicy::ani, str("+15550001"), true, false);
    int o = smsopting::rows.new_row(false);
    smsopting::rows.set(o, smsopting::p, str(p), false);
    smsopting::rows.set(o, smsopting::r, str("+15550002"), false);
    smsopting::rows.set(o, smsopting::s, str("in"), true);
    int id = send_json(a, u100, "$" + std::to_string(p), "{\"type\":\"text\",\"text\":\"x\",\"date\":9}");
    EXPECT_GT(id, 0);
    EXPECT_EQ(s(chat::rows.get(id, chat::m)), "{\"type\":\"text\",\"text\":\"x\",\"date\":9}");
    // A policy of another tenant is missing: stored, nothing sent.
    int id_b = send_json(b, u200, "$" + std::to_string(p), "{\"type\":\"text\",\"text\":\"y\",\"date\":9}");
    EXPECT_GT(id_b, 0);
    EXPECT_EQ(s(chist::rows.get(history_of(u200, "$" + std::to_string(p)), chist::e)), "");
}

TEST_F(user_chat_test, account_of_another_tenant_gets_nothing) {
    int id = send_json(a, u100, at(u200), "{\"type\":\"text\",\"text\":\"x\",\"date\":9}");
    EXPECT_GT(id, 0);
    EXPECT_EQ(history_of(u200, at(u100)), 0);
    EXPECT_TRUE(events.empty());
}

TEST_F(user_chat_test, last_windows) {
    std::vector<int> ids;
    for (int i = 0; i < 40; i++)
        ids.push_back(send_json(a, u100, at(u101), "{\"type\":\"note\",\"text\":\"n\",\"date\":" + std::to_string(i + 1) + "}"));
    auto listed = [&](const std::string& last) {
        as_user(u100, a);
        rest_response r = chat_call("GET", "number=101&last=" + last);
        EXPECT_EQ(r.status, 200) << last;
        json_value v = json_value::from_text(t_(r.body));
        std::vector<int> out;
        for (const json_value& item : v.get_array(str("content")).array_items()) out.push_back(item.get_int(str("id")));
        EXPECT_EQ(v.get_int(str("total")), 40);
        EXPECT_EQ(v.get_int(str("first")), ids.front());
        EXPECT_EQ(v.get_int(str("last")), ids.back());
        return out;
    };
    EXPECT_EQ(listed("-%2F25"), std::vector<int>(ids.begin() + 15, ids.end()));
    EXPECT_EQ(listed("-" + std::to_string(ids[3])), std::vector<int>(ids.begin(), ids.begin() + 25));
    EXPECT_EQ(listed("%2B" + std::to_string(ids[5]) + "%2F2"), (std::vector<int>{ids[6], ids[7]}));
    EXPECT_EQ(listed("%2B999999"), std::vector<int>{});
    EXPECT_EQ(listed("true"), std::vector<int>{ids.back()});
    EXPECT_EQ(listed("").size(), 40u);
}

TEST_F(user_chat_test, resource_post_read_delete_and_refusals) {
    as_user(u100, a);
    rest_response r = chat_call("POST", "number=101", "{\"type\":\"text\",\"text\":\"hello\",\"date\":7}");
    ASSERT_EQ(r.status, 200);
    int id = std::stoi(r.body);
    EXPECT_EQ(chat::rows.get(id, chat::r).to_int(), history_of(u100, at(u101)));
    // 101 reads its copy, marks it read.
    as_user(u101, a);
    int theirs = history_of(u101, at(u100));
    EXPECT_EQ(s(chist::rows.get(theirs, chist::r)), "true");
    r = chat_call("GET", "number=100&read=true");
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("\"total\":1"), std::string::npos) << r.body;
    EXPECT_EQ(s(chist::rows.get(theirs, chist::r)), "false");
    // 101 may not touch 100's row.
    EXPECT_EQ(chat_call("GET", "number=100&id=" + std::to_string(id)).status, 404);
    EXPECT_EQ(chat_call("DELETE", "number=100&id=" + std::to_string(id)).status, 404);
    EXPECT_TRUE(chat::rows.exists(id));
    // Internal partner forms (another tenant's account or policy) are refused.
    as_user(u100, a);
    for (std::string n : {at(u200), std::string("%24") + "1", std::string("%40") + std::to_string(u200)}) {
        EXPECT_EQ(chat_call("POST", "number=" + n, "{\"type\":\"text\",\"text\":\"x\",\"date\":1}").status, 404) << n;
    }
    EXPECT_EQ(history_of(u200, at(u100)), 0);
    // Another tenant's user on a.test's account: 403.
    as_user(u200, b);
    EXPECT_EQ(call("GET", "/rest/user/100@a.test/chat?number=101").status, 403);
    as_user(u100, a);
    EXPECT_EQ(chat_call("PUT", "number=101").status, 404);
    EXPECT_EQ(chat_call("POST", "", "{\"type\":\"text\"}").status, 404);
    // Deleting one row, then the conversation; none left still answers true.
    EXPECT_EQ(chat_call("DELETE", "number=101&id=" + std::to_string(id)).body, "true");
    EXPECT_FALSE(chat::rows.exists(id));
    EXPECT_EQ(chat_call("DELETE", "number=101").body, "true");
    EXPECT_EQ(history_of(u100, at(u101)), 0);
    EXPECT_EQ(chat_call("DELETE", "number=101").body, "true");
    EXPECT_EQ(chat_call("GET", "number=777").status, 404);
}

TEST_F(user_chat_test, attachment_replies) {
    struct type_case {
        const char* type;
        bool inline_shown;
    } cases[] = {{"image/png", true},      {"image/jpeg", true},  {"image/gif", true},
                 {"audio/mpeg", true},     {"application/pdf", true}, {"text/html", false},
                 {"image/svg+xml", false}, {"application/octet-stream", false}};
    int h = 0;
    for (const type_case& c : cases) {
        std::string body = std::string("--b\r\nContent-Type: ") + c.type + "\r\n\r\n<b>data</b>\r\n--b--\r\n";
        int id = chat_send_message(a, u100, str(), t_(at(u101)), str("multipart/related; boundary=b"), t_(body));
        ASSERT_GT(id, 0);
        h = history_of(u100, at(u101));
        as_user(u100, a);
        rest_response r = chat_call("GET", "number=101&id=" + std::to_string(id));
        EXPECT_EQ(r.status, 200) << c.type;
        EXPECT_EQ(r.body, "<b>data</b>");
        EXPECT_NE(r.head.find(std::string("Content-Type: ") + c.type + "\r\n"), std::string::npos) << r.head;
        EXPECT_NE(r.head.find("Content-Security-Policy: sandbox\r\n"), std::string::npos) << r.head;
        EXPECT_EQ(r.head.find("Content-Disposition: attachment") == std::string::npos, c.inline_shown) << c.type;
    }
    EXPECT_GT(h, 0);
    int plain = send_json(a, u100, at(u101), "{\"type\":\"note\",\"text\":\"t\",\"date\":1}");
    EXPECT_EQ(chat_call("GET", "number=101&id=" + std::to_string(plain)).status, 404);
    std::string item = s(chat_message_json(plain, a, u100));
    EXPECT_EQ(item, "{\"id\":" + std::to_string(plain) +
                        ",\"meta\":\"{\\\"type\\\":\\\"note\\\",\\\"text\\\":\\\"t\\\",\\\"date\\\":1}\",\"dir\":\"out\"}");
}

TEST_F(user_chat_test, recording_copy_escapes_outside_sides) {
    int h = chist::rows.new_row(false);
    chist::rows.set(h, chist::n, str("bad>user;tag=1"), false);
    chist::rows.set(h, chist::e, t_(at(u100)), false);
    chist::rows.set(h, chist::u, str(u100), false);
    chist::rows.set(h, chist::d, str(a), true);
    int row = chat::rows.new_row(false);
    chat::rows.set(row, chat::r, str(h), false);
    chat::rows.set(row, chat::i, str("out"), false);
    chat::rows.set(row, chat::m, str("{\"type\":\"text\",\"text\":\"hi\",\"date\":5}"), true);
    sip_message m;
    EXPECT_FALSE(chat_record_request(a, h, row, m));   // no location
    ctrl_write_setting(setting_record_location, str("sip:rec@127.0.0.1"));
    EXPECT_FALSE(chat_record_request(a, h, row, m));   // rec_chat not set
    domains::rows.set(a, domains::rec_chat, str("true"), true, false);
    ASSERT_TRUE(chat_record_request(a, h, row, m));
    EXPECT_EQ(s(m.method), "MESSAGE");
    EXPECT_EQ(s(m.from.uri.get_user()), "100");
    EXPECT_EQ(s(m.to.uri.get_user()), "bad>user;tag=1");
    std::string to = s(m.to.to_text_compact());
    // ">" escaped; ";" is a user character and stays inside the URI.
    EXPECT_EQ(to, "<sip:bad%3Euser;tag=1@a.test>");
    EXPECT_EQ(s(m.to.get_tag()), "");
    EXPECT_EQ(m.from.get_tag().length(), 10);
    EXPECT_EQ(s(m.content_type), "application/x-quilm-chat-message");
    ASSERT_EQ(m.body_parts.size(), 1u);
    ASSERT_EQ(m.body_parts[0].contents.size(), 1u);
    EXPECT_EQ(s(m.body_parts[0].contents[0]),
              "{\"direction\":\"out\",\"message-type\":\"text\",\"message-text\":\"hi\",\"message-date\":5,"
              "\"domain\":\"a.test\",\"account\":\"100\",\"local\":\"100\",\"remote\":\"bad>user;tag=1\"}");
}

}  // namespace

}  // namespace user_chat_test
