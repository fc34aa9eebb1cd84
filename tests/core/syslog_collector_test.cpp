/*
 * Feeds datagrams to the syslog collector and reads back what it keeps as JSON. A message goes
 * into the list of each account subscribed to the sender's address, and the counts report stored
 * messages and addresses with subscribers. That state is global, so the tests clear it first and
 * then subscribe again.
 */
#include "core/syslog_collector.h"
#include "core/str.h"
#include <gtest/gtest.h>
#include <string>

namespace syslog_collector_test {

namespace {
std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }
// An address is four raw bytes with an explicit length, because its zero bytes would end a C
// string early.
const str phone1("\x0a\x00\x00\x05", 4);
const str phone2("\x0a\x00\x00\x06", 4);

// The list with the time stamps taken out, which vary.
std::string list_without_times(int account) {
    std::string l = s(syslog_collector_list(account));
    // Copies the list but leaves out each time field with its comma, so {"time":17,"level":5}
    // becomes {"level":5}.
    std::string out;
    for (size_t i = 0; i < l.size();) {
        if (l.compare(i, 8, "\"time\":") == 0 || l.compare(i, 7, "\"time\":") == 0) {
            i += 7;
            while (i < l.size() && isdigit(static_cast<unsigned char>(l[i]))) i++;
            i++;   // the comma
            continue;
        }
        out += l[i++];
    }
    return out;
}
}  // namespace

TEST(syslog_collector, priority_field_forms) {
    syslog_collector_clear();
    syslog_collector_subscribe(7, phone1);
    // A message is kept when one to three digits stand between the brackets, the value is at most
    // 191 and some text follows. 191 is 23 * 8 + 7, the highest facility and level, while 13
    // splits into facility 1 and level 5.
    struct { const char* d; int len; bool kept; } cases[] = {
        {"<13>", 4, false}, {"<13>x", 5, true}, {"<5>hello", 8, true}, {"<191>m", 6, true},
        {"<192>m", 6, false}, {"<1234>m", 7, false}, {"13>x", 4, false}, {"<x>m", 4, false},
    };
    for (auto& c : cases) {
        syslog_collector_clear();
        syslog_collector_subscribe(7, phone1);
        syslog_collector_receive(phone1, str(c.d, c.len));
        EXPECT_EQ(s(syslog_collector_list(7)) != "[]", c.kept) << c.d;
    }
    syslog_collector_clear();
    syslog_collector_subscribe(7, phone1);
    syslog_collector_receive(phone1, str("<13>x"));
    syslog_collector_receive(phone1, str("<191>say \"hi\""));
    EXPECT_EQ(list_without_times(7),
              "[{\"level\":5,\"facility\":1,\"msg\":\"x\"},{\"level\":7,\"facility\":23,\"msg\":\"say \\\"hi\\\"\"}]");
    EXPECT_NE(s(syslog_collector_list(7)).find("\"time\":1"), std::string::npos);
}

TEST(syslog_collector, subscriptions_and_limits) {
    syslog_collector_clear();
    EXPECT_EQ(s(syslog_collector_counts()), "{}");
    syslog_collector_subscribe(0, phone1);   // ignored
    syslog_collector_receive(phone1, str("<1>lost"));
    EXPECT_EQ(s(syslog_collector_counts()), "{}");
    syslog_collector_subscribe(7, phone1);
    syslog_collector_subscribe(8, phone1);
    syslog_collector_receive(phone1, str("<1>both"));
    syslog_collector_receive(phone2, str("<1>nobody"));
    EXPECT_EQ(list_without_times(7), list_without_times(8));
    // The one message counts twice, once in each account's list, while two subscriptions to the
    // same address count as one user.
    EXPECT_EQ(s(syslog_collector_counts()), "{\"messages\":2,\"users\":1}");
    syslog_collector_unsubscribe(7, phone1);
    syslog_collector_unsubscribe(8, phone1);
    syslog_collector_receive(phone1, str("<1>dropped"));
    EXPECT_EQ(s(syslog_collector_counts()), "{\"messages\":2}");   // lists outlive subscriptions

    syslog_collector_clear();
    syslog_collector_set_max_size(str("2"));
    syslog_collector_subscribe(7, phone1);
    for (int i = 1; i <= 4; i++) syslog_collector_receive(phone1, str("<1>m") + str(i));
    // With size 2 the list holds three messages, one more than the setting, and the oldest, m1,
    // has been dropped.
    EXPECT_EQ(list_without_times(7),
              "[{\"level\":1,\"facility\":0,\"msg\":\"m2\"},{\"level\":1,\"facility\":0,\"msg\":\"m3\"},"
              "{\"level\":1,\"facility\":0,\"msg\":\"m4\"}]");
    // a negative size still bounds the lists
    syslog_collector_set_max_size(str("-5"));
    for (int i = 0; i < 500; i++) syslog_collector_receive(phone1, str("<1>flood"));
    EXPECT_EQ(s(syslog_collector_counts()), "{\"messages\":101,\"users\":1}");
    syslog_collector_clear();
}

}  // namespace syslog_collector_test
