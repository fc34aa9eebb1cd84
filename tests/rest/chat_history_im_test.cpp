// A user's conversation list (paging, order, filters, removal of gone
// partners, the SMS right) and instant messages to extensions chosen by names
// and dial patterns.
#include "config/columns/chat.h"
#include "config/columns/chist.h"
#include "config/columns/domains.h"
#include "config/columns/registrations.h"
#include "config/columns/smsnumber.h"
#include "config/columns/smsprovider.h"
#include "config/columns/users.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "features/messages/instant_messages.h"
#include "features/messages/sms_numbers.h"
#include "sip/registrations.h"
#include "storage/disk_table.h"
#include "tests/rest/rest_test_util.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace chat_history_im_test {

namespace {

using test_log::logged;

// The sender is installed as a plain function and cannot reach the fixture, so what it saw is kept
// in a static list. That list outlives a test, which is why it is cleared before use.
std::vector<std::string>& sent_to() {
    static std::vector<std::string> v;
    return v;
}
// Stands in for the real sending and keeps just the first argument, which the tests compare with
// the call ids given to registration().
void record(const str& registration, const str&, const str&, const str&, const str&, const str&, const str&,
            const std::vector<std::pair<str, str>>&) {
    sent_to().push_back(s(registration));
}

// One tenant with extension 100, whose conversations are read, and a recording sender in place of
// the network. Nobody is signed in yet, which some tests use to check for a 403 first.
class chat_history_im_test : public rest_test {
protected:
    int t = 0, me = 0;
    void SetUp() override {
        rest_test::SetUp();
        t = tenant("a.test");
        me = account(t, "100");
        sent_to().clear();
        instant_messages_clear();
        instant_messages_set_sender(record);
    }
    // The sender, the registrations and the two settings live outside the fixture, so they are
    // reset here to keep later tests unaffected. The base class is torn down last.
    void TearDown() override {
        instant_messages_set_sender(nullptr);
        instant_messages_clear();
        registrations::rows.delete_all_rows();
        settings_store_value(setting_sms_provider, str());
        settings_store_value(setting_sms_default_enabled, str());
        rest_test::TearDown();
    }
    // Adds a conversation owned by extension 100. The partner is an outside number, or "@"
    // followed by an account id for an extension.
    int history(const std::string& partner, long stamp, bool unread = false, const std::string& name = "") {
        int h = chist::rows.new_row(false);
        chist::rows.set(h, chist::l, str(me), false);
        chist::rows.set(h, chist::n, str(partner.c_str()), false);
        chist::rows.set(h, chist::m, str(name.c_str()), false);
        chist::rows.set(h, chist::r, str(unread ? "true" : "false"), false);
        chist::rows.set(h, chist::s, str(std::to_string(stamp).c_str()), true);
        return h;
    }
    // Adds one message to conversation h; the JSON tells whether it is a text or a call.
    static int line(int h, const char* dir, const std::string& json) {
        int row = chat::rows.new_row(false);
        chat::rows.set(row, chat::r, str(h), false);
        chat::rows.set(row, chat::i, str(dir), false);
        chat::rows.set(row, chat::m, str(json.c_str()), true);
        return row;
    }
    // The query is appended to an existing one, so it has to start with "&" or be empty.
    std::string list(const std::string& query) { return get("/rest/user/100@a.test/chat-history?api=2" + query).body; }
    // Each conversation in the reply carries one number key, so counting the keys counts the
    // conversations.
    static size_t entries(const std::string& body) {
        size_t n = 0;
        for (size_t at = body.find("\"number\":"); at != std::string::npos; at = body.find("\"number\":", at + 1)) n++;
        return n;
    }
    // One account may be given several registrations; the call id tells them apart in what the
    // sender records.
    void registration(int account_id, const char* call_id) {
        int row = registrations::rows.new_row(false);
        registrations::rows.set(row, registrations::domain, str(t), false, false);
        registrations::rows.set(row, registrations::fuser, str(account_id), false, false);
        registrations::rows.set(row, registrations::tuser, str(account_id), false, false);
        registrations::rows.set(row, registrations::contact, str("<sip:x@127.0.0.3:5060>"), false, false);
        registrations::rows.set(row, registrations::callid, str(call_id), true, false);
    }
};

TEST_F(chat_history_im_test, pages_order_and_filters) {
    // Stamps run from 1001 to 1015, and the even ones are unread, which makes 7 new conversations
    // with +1555000114 as the latest.
    for (int i = 1; i <= 15; i++) history("+1555000" + std::to_string(100 + i), 1000 + i, i % 2 == 0);
    int tie1 = history("+1666", 5000), tie2 = history("+1667", 5000);
    // A call comes both before and after the text, so the preview must skip the newer call to
    // arrive at "hello".
    line(tie1, "in", "{\"type\":\"call\"}");
    line(tie1, "out", "{\"type\":\"text\",\"text\":\"hello\"}");
    line(tie1, "in", "{\"type\":\"call\"}");
    EXPECT_EQ(get("/rest/user/100@a.test/chat-history").status, 403);
    sign_in(session_level_user, me, t);
    // Page 2 of size 10 leaves 17 - 10 = 7 entries and starts after the two ties and numbers 115
    // to 108, at 107. Sizes of 0 and -1 fall back to 10, and page 0 reads as page 1. The total
    // follows new and number, but not filter, which still reports 17 when nothing matches.
    struct {
        std::string query;
        size_t items;
        std::string total, first;
    } cases[] = {
        {"&page=2&size=10", 7, "17", "+1555000107"},
        {"&size=0", 10, "17", "+1666"},
        {"&size=5000", 17, "17", "+1666"},
        {"&page=0&size=-1", 10, "17", "+1666"},
        {"&new=true", 7, "7", "+1555000114"},
        {"&filter=NOTHING", 0, "17", ""},
        {"&filter=00105", 1, "17", "+1555000105"},
        {"&number=%2B1667", 1, "1", "+1667"},
    };
    for (const auto& k : cases) {
        std::string body = list(k.query);
        EXPECT_EQ(entries(body), k.items) << k.query << body;
        EXPECT_NE(body.find("\"total\":" + k.total + ","), std::string::npos) << k.query << body;
        if (!k.first.empty()) {
            EXPECT_NE(body.find("\"data\":[{\"number\":\"" + k.first + "\""), std::string::npos) << k.query;
        }
    }
    // Equal stamps by ascending id; the newest text or note of the history.
    std::string top = list("&size=2");
    EXPECT_NE(top.find("[{\"number\":\"+1666\",\"name\":\"\",\"new\":false,\"last\":\"hello\",\"dir\":\"out\",\"stamp\":5000},"
                       "{\"number\":\"+1667\",\"name\":\"\",\"new\":false,\"last\":\"\",\"dir\":\"\",\"stamp\":5000}]"),
              std::string::npos)
        << top;
    // The tie order checked above means ascending ids only if the ids really rise in order of
    // creation.
    EXPECT_LT(tie1, tie2);
    EXPECT_EQ(call("POST", "/rest/user/100@a.test/chat-history", "{}").status, 404);
    EXPECT_TRUE(logged("REST: Unsupported call for user chat-history: POST /rest/user/100@a.test/chat-history"));
    // Without api=2 the reply is a bare array with no total, and the log suggests the object
    // format.
    EXPECT_EQ(get("/rest/user/100@a.test/chat-history?size=1").body.rfind("[{\"number\":\"+1666\"", 0), 0u);
    EXPECT_TRUE(logged("REST: Consider using format=object"));
}

TEST_F(chat_history_im_test, gone_partners_are_removed_and_accounts_named) {
    // Both accounts have to exist first, so that the conversations refer to real ids before one of
    // the accounts is deleted.
    int other = account(t, "101");
    int gone = account(t, "102");
    int kept = history("@" + std::to_string(other), 300);
    int dropped = history("@" + std::to_string(gone), 200);
    int dropped_line = line(dropped, "in", "{\"type\":\"text\",\"text\":\"x\"}");
    int no_policy = history("$999", 100);
    users::rows.delete_row(gone);
    sign_in(session_level_user, me, t);
    std::string body = list("");
    // The total is still 3 although one entry is left, since this same request removes the two
    // dead conversations. The next request reports 1.
    EXPECT_NE(body.find("\"total\":3,"), std::string::npos) << body;
    // The stored "@" reference is shown as the extension's name, with the account's display name
    // beside it.
    EXPECT_NE(body.find("\"data\":[{\"number\":\"101\",\"name\":\"" + s(account_display_name(other)) + "\""), std::string::npos) << body;
    EXPECT_EQ(entries(body), 1u);
    EXPECT_TRUE(chist::rows.exists(kept));
    EXPECT_FALSE(chist::rows.exists(dropped));
    EXPECT_FALSE(chist::rows.exists(no_policy));
    // Messages go along with their conversation, or they would be left without an owner.
    EXPECT_FALSE(chat::rows.exists(dropped_line));
    EXPECT_NE(list("").find("\"total\":1,"), std::string::npos);
    // The number filter takes the extension as shown, although the row stores the account id.
    EXPECT_EQ(entries(list("&number=101")), 1u);
}

TEST_F(chat_history_im_test, sms_right_by_mode) {
    account(t, "101");
    int provider = smsprovider::rows.new_row(false);
    smsprovider::rows.set(provider, smsprovider::domain, str(t), true, false);
    int number = smsnumber::rows.new_row(false);
    smsnumber::rows.set(number, smsnumber::domain, str(t), false, false);
    smsnumber::rows.set(number, smsnumber::source, str("101 102"), true, false);
    // In mode "domain" the user needs a number of the tenant that lists extension 100 or "*". Mode
    // "true" needs a system provider as well; the tenant's own provider row does not suffice. An
    // empty mode follows the default, and "false" refuses whatever the default says.
    struct {
        const char* tenant_mode;
        const char* default_mode;
        const char* system_provider;
        const char* source;
        bool me_allowed;
    } cases[] = {
        {"domain", "", "", "101 102", false}, {"domain", "", "", "100", true}, {"domain", "", "", "*", true},
        {"", "true", "", "", true},           {"true", "", "", "", false},    {"true", "", "gw", "", true},
        {"false", "true", "gw", "", false},   {"", "", "gw", "", false},
    };
    sign_in(session_level_user, me, t);
    for (const auto& k : cases) {
        // All four values are written in each round, so no case inherits a mode from the one
        // before.
        domains::rows.set(t, domains::sms_enabled, str(k.tenant_mode), true, false);
        settings_store_value(setting_sms_default_enabled, str(k.default_mode));
        settings_store_value(setting_sms_provider, str(k.system_provider));
        smsnumber::rows.set(number, smsnumber::source, str(k.source), true, false);
        EXPECT_EQ(sms_user_allowed(t, me), k.me_allowed) << k.tenant_mode << "/" << k.default_mode << "/" << k.source;
        std::string want = std::string("\"sms\":") + (k.me_allowed ? "true" : "false");
        // The flag in the conversation list has to agree with the direct answer of
        // sms_user_allowed().
        EXPECT_NE(list("").find(want), std::string::npos) << k.tenant_mode << "/" << k.source;
    }
}

TEST_F(chat_history_im_test, instant_messages_to_names_and_patterns) {
    // Each extension covers one reason to be reached or skipped: 401 has two registrations, 402
    // none, 403 is disabled though registered, and 500 lies outside the 4* pattern. The sender,
    // 499, matches that pattern too but gets no copy of its own message.
    int e401 = account(t, "401"), e402 = account(t, "402"), e403 = account(t, "403"), e500 = account(t, "500");
    int sender = account(t, "499");
    users::rows.set(e403, users::disabled, str("true"), true, false);
    registration(e401, "r401a");
    registration(e401, "r401b");
    registration(e403, "r403");
    registration(e500, "r500");
    registration(sender, "r499");
    (void)e402;
    EXPECT_EQ(post("/rest/user/499@a.test/im", "{}").status, 403);
    sign_in(session_level_user, sender, t);
    // The reply counts registrations reached, not extensions: 4* gives 2, both belonging to 401.
    // Naming 401 beside a pattern does not send to it twice. A destination that is missing, is no
    // array or holds a non-string gives 400, and nothing is sent.
    struct {
        std::string body;
        int status;
        std::string reply;
        std::vector<std::string> reached;
    } cases[] = {
        {"{\"destination\":[\"4*\"],\"message\":\"hi\"}", 200, "2", {"r401a", "r401b"}},
        {"{\"destination\":[\"401\",\"40$\"],\"message\":\"hi\"}", 200, "2", {"r401a", "r401b"}},
        {"{\"destination\":[\"500\"],\"message\":\"hi\"}", 200, "1", {"r500"}},
        {"{\"destination\":[\"9*\"],\"message\":\"hi\"}", 200, "0", {}},
        {"{\"destination\":[4],\"message\":\"hi\"}", 400, "", {}},
        {"{\"destination\":\"4*\",\"message\":\"hi\"}", 400, "", {}},
        {"{\"message\":\"hi\"}", 400, "", {}},
    };
    for (const auto& k : cases) {
        sent_to().clear();
        instant_messages_clear();
        rest_response r = post("/rest/user/499@a.test/im", k.body);
        EXPECT_EQ(r.status, k.status) << k.body;
        // The cases with status 400 leave the reply empty as a filler, so the body is compared
        // only on success.
        if (k.status == 200) {
            EXPECT_EQ(r.body, k.reply) << k.body;
        }
        // Compares the order as well: the registrations of 401 are expected in the order they were
        // added.
        EXPECT_EQ(sent_to(), k.reached) << k.body;
    }
    // Groups and prepared messages: a cell that is no JSON array reads as none.
    struct {
        const char* cell;
        const char* reply;
    } cells[] = {{"", "[]"}, {"{\"a\":1}", "[]"}, {"[broken", "[]"}, {"[\"Back soon\"]", "[\"Back soon\"]"}};
    for (const auto& k : cells) {
        domains::rows.set(t, domains::msggrp, str(k.cell), false, false);
        domains::rows.set(t, domains::msgpre, str(k.cell), true, false);
        EXPECT_EQ(get("/rest/user/499@a.test/im?type=groups").body, k.reply) << k.cell;
        EXPECT_EQ(get("/rest/user/499@a.test/im?type=messages").body, k.reply) << k.cell;
    }
    EXPECT_EQ(get("/rest/user/499@a.test/im?type=other").status, 404);
    EXPECT_EQ(call("PUT", "/rest/user/499@a.test/im", "{}").status, 404);
}

}  // namespace

}  // namespace chat_history_im_test
