// The call and queue-visit entries of the history lists.
#include "config/columns/cdr.h"
#include "config/columns/cdri.h"
#include "rest/call_history_entries.h"
#include "storage/disk_table.h"
#include "tests/calls/cdr_test_util.h"
#include "tests/rest/rest_test_util.h"
#include <gtest/gtest.h>

namespace call_history_entries_test {

using cdr_test::add_row;
using cdr_test::text;

namespace {
// Builds call and queue-visit rows directly in the tables and compares the JSON text made from
// them, character by character. A call entry is made from a cdr row, with cdri rows of the same
// call id deciding its queue mark. A queue visit is made from a cdri row and takes category,
// rating and similar marks from the cdr row that its cid names. Since whole strings are compared,
// the order of the keys and the absence of unset ones are checked too.
class call_history_entries_test : public rest_test {};
}  // namespace

TEST_F(call_history_entries_test, call_entries) {
    // A record with n set to true gives an empty object, whatever else it holds.
    int nolog = add_row(cdr::rows, {{"i", "c0"}, {"n", "true"}, {"f", "<sip:1@a.test>"}, {"t0", "1.5"}});
    EXPECT_EQ(text(call_history_entry_json(nolog, str("c0"), true)), "{}");
    // Numbers come from the user part of the address with or without angle brackets, and the name
    // from the quoted part. Unset fields such as t1 and r leave no key behind.
    int plain = add_row(cdr::rows, {{"i", "c1"}, {"f", "\"Ann Lee\" <sip:201@a.test>"}, {"t", "sip:101@a.test"},
                              {"t0", "1700000000.25"}});
    EXPECT_EQ(text(call_history_entry_json(plain, str("c1"), false)),
              "{\"id\":\"c1\",\"from\":\"\\\"Ann Lee\\\" <sip:201@a.test>\",\"to\":\"sip:101@a.test\","
              "\"from-number\":\"201\",\"to-number\":\"101\",\"from-name\":\"Ann Lee\",\"to-name\":\"\","
              "\"inbound\":false,\"external\":false,\"start\":1700000000.25}");
    // Values are converted on the way out: av "7x" becomes the number 7, and co shows only as
    // "comment":true, so its text does not leak into the list.
    int full = add_row(cdr::rows, {{"i", "c2"}, {"f", "<tel:+4930123>"}, {"t", "<sip:101@a.test>"}, {"t0", "1.0"},
                             {"t1", "2.0"}, {"t2", "3.0"}, {"tr", "1"}, {"ca", "sales"}, {"r", "5"}, {"ab", "false"},
                             {"av", "7x"}, {"cb", "true"}, {"co", "secret words"}, {"cm", "42"}});
    // The hunt row is added before the acd row, so the queue mark must not depend on the first row
    // found for the call.
    add_row(cdri::rows, {{"cid", "c2"}, {"y", "hunt"}});
    add_row(cdri::rows, {{"cid", "c2"}, {"y", "acd"}});
    EXPECT_EQ(text(call_history_entry_json(full, str("c2"), true)),
              "{\"id\":\"c2\",\"from\":\"<tel:+4930123>\",\"to\":\"<sip:101@a.test>\",\"from-number\":\"+4930123\","
              "\"to-number\":\"101\",\"from-name\":\"\",\"to-name\":\"\",\"inbound\":true,\"external\":true,"
              "\"start\":1.0,\"connect\":2.0,\"end\":3.0,\"category\":\"sales\",\"rating\":\"5\",\"abandoned\":false,"
              "\"available\":7,\"missed\":true,\"comment\":true,\"cmc\":\"42\",\"queue\":true}");
}

TEST_F(call_history_entries_test, queue_visits_answered_and_not) {
    int a = tenant("a.test");
    int queue = account(a, "300", "acds"), agent = account(a, "101"), other = account(a, "102");
    add_row(cdr::rows, {{"i", "c1"}, {"ca", "sales"}, {"r", "4"}, {"ab", "true"}, {"av", "3"}});
    // These strings are named because the rows below take c_str() pointers into them.
    std::string q = std::to_string(queue), g = std::to_string(agent), o = std::to_string(other);
    std::string missed = g + " " + o;
    // Durations are stored in milliseconds and shown in rounded seconds: 1499 gives 1, 1500 gives
    // 2 and 499 gives 0. The ids in im are separated by spaces and come out as account names.
    int answered = add_row(cdri::rows, {{"cid", "c1"}, {"y", "acd"}, {"u", q.c_str()}, {"e", g.c_str()}, {"f", "F"}, {"t", "T"},
                                  {"s", "1700000000.1"}, {"di", "1499"}, {"dr", "1500"}, {"dt", "60000"}, {"dh", "0"},
                                  {"dl", "499"}, {"im", missed.c_str()}});
    EXPECT_EQ(text(queue_call_json(a, answered)),
              "{\"id\":\"c1\",\"from\":\"F\",\"to\":\"T\",\"start\":\"1700000000.1\",\"account\":\"101\",\"ivr\":1,"
              "\"ring\":2,\"wait\":3,\"talk\":60,\"hold\":0,\"idle\":0,\"category\":\"sales\",\"rating\":\"4\","
              "\"abandoned\":true,\"available\":\"3\",\"missed\":[\"101\",\"102\"],\"queue\":\"300\"}");
    // Without an agent in e, the account, wait, talk, hold, idle and rating keys are left out and
    // the reason appears. Here 2500 ms rounds up to 3.
    int unanswered = add_row(cdri::rows, {{"cid", "c1"}, {"y", "acd"}, {"u", q.c_str()}, {"dr", "2500"}, {"r", "timeout"}});
    EXPECT_EQ(text(queue_call_json(a, unanswered)),
              "{\"id\":\"c1\",\"from\":\"\",\"to\":\"\",\"start\":\"\",\"ivr\":0,\"ring\":3,\"category\":\"sales\","
              "\"abandoned\":true,\"available\":\"3\",\"missed\":[],\"reason\":\"timeout\",\"queue\":\"300\"}");
    // The call record named by cid does not exist, so the id is empty but an object is still
    // built. rfind from position 0 works as a prefix test.
    int orphan = add_row(cdri::rows, {{"cid", "gone"}, {"u", q.c_str()}});
    EXPECT_EQ(text(queue_call_json(a, orphan)).rfind("{\"id\":\"\",", 0), 0u);
}

}  // namespace call_history_entries_test
