// The tenant's shared inbox of conversations with outside numbers: pages from
// the index, the last text, assignment by "last" (extensions) and "user" (any
// account), and who may use it.
#include "config/columns/chat.h"
#include "config/columns/chist.h"
#include "config/columns/extlog.h"
#include "config/event_log.h"
#include "rest/chat_index.h"
#include "storage/disk_table.h"
#include "tests/rest/rest_test_util.h"
#include <gtest/gtest.h>
#include <string>

namespace tenant_chat_test {

namespace {

using test_log::logged;

// Conversations are rows of chist::rows that are also entered in the chat index, from which the
// pages come. The fixture does both by hand, with one tenant and its extension 100 as the local
// side.
class tenant_chat_test : public rest_test {
protected:
    int t = 0, ext = 0;
    void SetUp() override {
        rest_test::SetUp();
        // The index is emptied before and after a test, since an entry left over would change the
        // totals and could point to a row of an earlier test.
        chat_index_clear();
        t = tenant("a.test");
        ext = account(t, "100");
    }
    void TearDown() override {
        chat_index_clear();
        rest_test::TearDown();
    }
    // Adds a conversation with an outside number and returns its row. The stamp given to the index
    // is the one stored in the row, so order and displayed "stamp" agree. The local side is stored
    // as "@" and the account's row id, and the list shows it as the extension's name.
    int conversation(const std::string& outside, long stamp, bool unread = false) {
        int h = chist::rows.new_row(false);
        chist::rows.set(h, chist::d, str(t), false);
        chist::rows.set(h, chist::n, str(outside.c_str()), false);
        chist::rows.set(h, chist::e, str("@") + str(ext), false);
        chist::rows.set(h, chist::r, str(unread ? "true" : "false"), false);
        chist::rows.set(h, chist::s, str(stamp), true);
        chat_index_add_run(t, h, stamp);
        return h;
    }
    std::string base() { return "/rest/domain/a.test/chat"; }
    static size_t entries(const std::string& body) {
        size_t n = 0;
        // Counts the entries by the text that opens one, going on one character behind the last
        // match.
        for (size_t at = body.find("{\"id\":"); at != std::string::npos; at = body.find("{\"id\":", at + 1)) n++;
        return n;
    }
};

TEST_F(tenant_chat_test, pages_newest_first) {
    for (int i = 1; i <= 12; i++) conversation("+1555" + std::to_string(i), 1000 + i);
    // A conversation whose other party is an account, not an outside number. It has the highest
    // stamp of all, so it would come first if the list did not leave it out; the total stays at 12
    // + 1 = 13.
    int account_party = chist::rows.new_row(false);
    chist::rows.set(account_party, chist::d, str(t), false);
    chist::rows.set(account_party, chist::n, str("@") + str(ext), false);
    chist::rows.set(account_party, chist::s, str("9999"), true);
    chat_index_add_run(t, account_party, 9999);
    int newest = conversation("+1999", 5000, true);
    int row = chat::rows.new_row(false);
    chat::rows.set(row, chat::r, str(newest), false);
    chat::rows.set(row, chat::i, str("in"), false);
    // The message is stored as JSON, but the list shows only its text, "call back", as "last".
    chat::rows.set(row, chat::m, str("{\"type\":\"note\",\"text\":\"call back\"}"), true);
    EXPECT_EQ(get(base()).status, 403);
    sign_in(session_level_tenant, 0, t);
    // Ten entries are the default, and a page or size of 0 falls back to the default. Page 2 of 13
    // holds the remaining 3, and a page behind the end is empty but still reports the total.
    struct {
        const char* query;
        size_t items;
    } cases[] = {{"", 10}, {"?page=0", 10}, {"?size=0", 10}, {"?page=2&size=10", 3}, {"?page=9", 0}, {"?size=50", 13}};
    for (const auto& k : cases) {
        std::string body = get(base() + k.query).body;
        // rfind() from position 0 can match only at the start, so this checks how the body begins.
        EXPECT_EQ(body.rfind("{\"total\":13,", 0), 0u) << k.query << body;
        EXPECT_EQ(entries(body), k.items) << k.query;
    }
    // One entry per page shows the newest, with stamp 5000 against at most 1012 for the twelve
    // others.
    EXPECT_EQ(get(base() + "?size=1").body,
              "{\"total\":13,\"data\":[{\"id\":" + std::to_string(newest) +
                  ",\"number\":\"+1999\",\"name\":\"\",\"local\":\"100\",\"user\":\"\",\"last\":\"call back\",\"dir\":\"in\","
                  "\"stamp\":\"5000\",\"new\":true}]}");
    EXPECT_EQ(call("PUT", base(), "{}").status, 404);
    EXPECT_TRUE(logged("REST: Unsupported call for domain chat: PUT " + base()));
}

TEST_F(tenant_chat_test, assignment_and_manchat) {
    int h = conversation("+1555", 100);
    // A hunt group is an account but no extension, which separates "user" from "last" in the cases
    // below.
    int hunt = account(t, "300", "hunts");
    int other_tenant = tenant("b.test");
    int foreign = chist::rows.new_row(false);
    chist::rows.set(foreign, chist::d, str(other_tenant), true);
    sign_in(session_level_tenant, 0, t);
    std::string at = base() + "?id=" + std::to_string(h);
    // The cases run in order on the same conversation, so owner is what all cases so far have
    // left. "last" does not take the hunt group, "user" does, and "last" with 100 then replaces
    // it. An unknown name answers "false" and a number instead of text gives 400; both keep the
    // owner.
    struct {
        std::string body;
        int status;
        std::string reply;
        int owner;
    } cases[] = {
        {"{\"last\":\"300\"}", 200, "false", 0},
        {"{\"user\":\"300\"}", 200, "true", hunt},
        {"{\"last\":\"100\"}", 200, "true", ext},
        {"{\"last\":\"nobody\",\"user\":\"nobody\"}", 200, "false", ext},
        {"{\"last\":100}", 400, "", ext},
    };
    for (const auto& k : cases) {
        rest_response r = post(at, k.body);
        EXPECT_EQ(r.status, k.status) << k.body;
        if (k.status == 200) {
            EXPECT_EQ(r.body, k.reply) << k.body;
        }
        EXPECT_EQ(chist::rows.get(h, chist::l).to_int(), k.owner) << k.body;
    }
    // The two ways of assigning log different texts, each under the account that was assigned.
    EXPECT_GT(extlog::rows.first_where(extlog::u, str(ext), extlog::m, str("Assign chat to 100")), 0);
    EXPECT_GT(extlog::rows.first_where(extlog::u, str(hunt), extlog::m, str("Assign chat owner to 300")), 0);
    // A conversation of another tenant and an id that does not exist answer alike.
    EXPECT_EQ(post(base() + "?id=" + std::to_string(foreign), "{\"user\":\"100\"}").status, 404);
    EXPECT_EQ(post(base() + "?id=99999", "{\"user\":\"100\"}").status, 404);
    // A user needs "manchat" through a group.
    int user = account(t, "101");
    sign_in(session_level_user, user, t);
    EXPECT_EQ(get(base()).status, 403);
}

}  // namespace

}  // namespace tenant_chat_test
