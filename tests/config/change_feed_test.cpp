#include "account_fixture.h"
#include "config/change_feed.h"
#include "config/settings.h"
#include "core/str.h"
#include <set>
#include <string>
#include <vector>

namespace change_feed_test {

using account_test::s;

namespace {

const account_test::row_file installation[] = {
    {"domains/7.xml", "<name>seven.net</name>"},
    {"domain_alias/1.xml", "<domain>7</domain><name>seven.net</name>"},
    {"users/1.xml", "<alias>1</alias><domain>7</domain><id>1</id><type>extensions</type>"},
    {"users/2.xml", "<alias>2</alias><domain>7</domain><id>2</id><type>extensions</type>"},
    {"user_alias/1.xml", "<domain>7</domain><name>a\"b</name><type>acc</type><user>1</user>"},
    {"user_alias/2.xml", "<domain>7</domain><name>bob</name><type>acc</type><user>2</user>"},
};

std::vector<std::string> frames;
std::set<int> open_connections;
bool exists(int c) { return open_connections.count(c) != 0; }
void send(int c, const str& text) { frames.push_back(std::to_string(c) + " " + s(text)); }
str to_json(int tenant, int account) {
    return str("{\"id\":") + str(account) + str(",\"t\":") + str(tenant) + str("}");
}

class change_feed_test : public account_test::account_dir_test {
protected:
    void SetUp() override {
        account_test::account_dir_test::SetUp();
        install(installation);
        frames.clear();
        open_connections = {3, 4};
        account_feed_reset();
        websocket_connection_exists.provide(exists);
        websocket_send_text.provide(send);
        account_to_json.provide(to_json);
    }
    void TearDown() override {
        websocket_connection_exists.provide(nullptr);
        websocket_send_text.provide(nullptr);
        account_to_json.provide(nullptr);
        account_feed_reset();
        account_test::account_dir_test::TearDown();
    }
};

TEST_F(change_feed_test, one_change_per_pass_in_order) {
    account_feed_subscribe(7, 4);
    account_feed_subscribe(7, 3);
    account_feed_subscribe(7, 3);
    account_feed_subscribe(7, 5);   // closed without unsubscribing: skipped
    account_change_queue_add(9, 2);
    account_change_queue_add(7, 2);
    account_change_queue_add(7, 1);
    account_change_queue_add(7, 2);
    account_feed_send_next();
    EXPECT_EQ(frames, (std::vector<std::string>{"3 {\"change\":\"a\\\"b\",\"value\":{\"id\":1,\"t\":7}}",
                                                "4 {\"change\":\"a\\\"b\",\"value\":{\"id\":1,\"t\":7}}"}));
    frames.clear();
    account_feed_send_next();
    EXPECT_EQ(frames.size(), 2u);
    EXPECT_NE(frames[0].find("\"bob\""), std::string::npos);
    frames.clear();
    account_feed_send_next();   // tenant 9 has no subscribers: dropped
    EXPECT_TRUE(frames.empty());
    EXPECT_TRUE(account_change_queue_empty());
    account_feed_send_next();
    EXPECT_TRUE(frames.empty());
    // the same change with a subscriber of tenant 9 does go out
    account_feed_subscribe(9, 4);
    account_change_queue_add(9, 2);
    account_feed_send_next();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].substr(0, 2), "4 ");
}

// Each check beside a positive control: the same change does reach the
// subscribers that remain, so an empty result means the feed held back.
TEST_F(change_feed_test, unsubscribe) {
    account_feed_subscribe(7, 3);
    account_feed_subscribe(7, 4);
    account_feed_unsubscribe(8, 3);   // no entry: ignored, tenant 7 keeps both
    account_feed_unsubscribe(7, 5);   // not subscribed: ignored
    account_change_queue_add(7, 1);
    account_feed_send_next();
    EXPECT_EQ(frames.size(), 2u);

    frames.clear();
    account_feed_unsubscribe(7, 3);
    account_change_queue_add(7, 2);
    account_feed_send_next();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].substr(0, 2), "4 ");

    frames.clear();
    account_feed_unsubscribe(7, 4);   // the last one: the tenant has none left
    account_change_queue_add(7, 1);
    account_feed_send_next();
    EXPECT_TRUE(frames.empty());
    EXPECT_TRUE(account_change_queue_empty());
    account_feed_subscribe(7, 3);     // and subscribing again is heard again
    account_change_queue_add(7, 1);
    account_feed_send_next();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].substr(0, 2), "3 ");
}

// A change whose turn comes while nobody listens is gone: a later subscriber
// does not get it, but does get the next change.
TEST_F(change_feed_test, change_without_subscribers_is_dropped_not_kept) {
    account_change_queue_add(7, 1);
    account_feed_send_next();
    EXPECT_TRUE(account_change_queue_empty());
    account_feed_subscribe(7, 3);
    account_feed_send_next();
    EXPECT_TRUE(frames.empty());
    account_change_queue_add(7, 2);
    account_feed_send_next();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_NE(frames[0].find("\"bob\""), std::string::npos);
}

// Without the web layer's providers the change is dropped; registered, the
// same change goes out.
TEST_F(change_feed_test, no_providers_drop_the_change) {
    account_feed_subscribe(7, 3);
    websocket_connection_exists.provide(nullptr);
    websocket_send_text.provide(nullptr);
    account_to_json.provide(nullptr);
    account_change_queue_add(7, 1);
    account_feed_send_next();
    EXPECT_TRUE(account_change_queue_empty());
    EXPECT_TRUE(frames.empty());
    websocket_connection_exists.provide(exists);
    websocket_send_text.provide(send);
    account_to_json.provide(to_json);
    account_change_queue_add(7, 1);
    account_feed_send_next();
    EXPECT_EQ(frames.size(), 1u);
}

}  // namespace

TEST_F(change_feed_test, a_closed_connection_leaves_every_tenant) {
    account_feed_subscribe(7, 3);
    account_feed_subscribe(9, 3);
    account_feed_subscribe(7, 4);
    account_feed_forget(3);
    account_change_queue_add(7, 1);
    account_change_queue_add(9, 2);
    account_feed_send_next();
    account_feed_send_next();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].substr(0, 2), "4 ");
    // Forgetting a connection nobody subscribed changes nothing.
    account_feed_forget(11);
    account_change_queue_add(7, 2);
    account_feed_send_next();
    EXPECT_EQ(frames.size(), 2u);
}

}  // namespace change_feed_test
