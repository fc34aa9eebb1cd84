/*
 * Registers functions as implementations of named providers and as listeners of a named event,
 * then checks what happens with and without them. The providers and the event are globals shared
 * by the tests, so each test takes back what it registered; leftovers would change the lists and
 * the order of calls seen by the next one. The listeners append to one vector, which shows both
 * who was called and in what order.
 */
#include "core/registry.h"
#include "core/str.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace registry_test {

namespace {

// The need given here decides which list names the provider while it has no implementation:
// missing for required, absent for optional.
provider<int(int, int)> test_required_sum("test_required_sum", provider_need::required);
provider<void(const str&)> test_optional_note("test_optional_note", provider_need::optional);
named_event<int> test_changed("test_changed");
provider<str(int)> test_optional_text("test_optional_text", provider_need::optional);

std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }

// Spaces around both list and word make this a whole-word match, also for the first and last name,
// so a longer name containing the word does not count.
bool contains_word(const str& list, const char* word) {
    std::string text = " " + s(list) + " ";
    return text.find(std::string(" ") + word + " ") != std::string::npos;
}

std::vector<std::string> heard;
void first_listener(int n) { heard.push_back("first " + std::to_string(n)); }
void second_listener(int n) { heard.push_back("second " + std::to_string(n)); }
void late_listener(int n) { heard.push_back("late " + std::to_string(n)); }
// Subscribes late_listener on every call, so from the second emission on this is a repeated
// subscription.
void subscribing_listener(int n) {
    heard.push_back("subscriber " + std::to_string(n));
    test_changed.subscribe(late_listener);
}

}  // namespace

TEST(registry, unregistered_provider_answers_default_and_is_listed_missing) {
    // Starts from the unregistered state whatever ran before in this process.
    test_required_sum.provide(nullptr);
    EXPECT_FALSE(test_required_sum.provided());
    EXPECT_EQ(test_required_sum(2, 3), 0);
    EXPECT_TRUE(contains_word(providers_missing_required(), "test_required_sum"));
    EXPECT_FALSE(contains_word(providers_absent_optional(), "test_required_sum"));

    test_required_sum.provide([](int a, int b) { return a + b; });
    EXPECT_EQ(test_required_sum(2, 3), 5);
    EXPECT_FALSE(contains_word(providers_missing_required(), "test_required_sum"));
    test_required_sum.provide(nullptr);
}

TEST(registry, optional_provider_is_listed_absent_until_registered) {
    // Static so that the lambda can reach it without a capture; only a lambda without captures
    // converts to a plain function pointer.
    static std::string got;
    test_optional_note(str("before"));   // no implementation: nothing happens
    EXPECT_TRUE(contains_word(providers_absent_optional(), "test_optional_note"));
    test_optional_note.provide([](const str& t) { got = s(t); });
    test_optional_note(str("after"));
    EXPECT_EQ(got, "after");
    EXPECT_FALSE(contains_word(providers_absent_optional(), "test_optional_note"));
    // ASSERT, because the next line dereferences the record.
    ASSERT_NE(provider_record_find("test_optional_note"), nullptr);
    EXPECT_TRUE(provider_record_find("test_optional_note")->provided);
    EXPECT_EQ(provider_record_find("no_such_provider"), nullptr);
    test_optional_note.provide(nullptr);
}

// A hole answers the empty value of its type, before any registration and
// after one is taken back, and shows no implementation to save and restore.
TEST(registry, a_taken_back_provider_answers_like_one_never_registered) {
    EXPECT_EQ(test_optional_text.current(), nullptr);
    EXPECT_EQ(s(test_optional_text(7)), "");
    // Kept in a variable so that current() can be compared with the very pointer that was
    // registered.
    str (*seven)(int) = [](int n) { return str(n); };
    test_optional_text.provide(seven);
    EXPECT_EQ(test_optional_text.current(), seven);
    EXPECT_EQ(s(test_optional_text(7)), "7");
    test_optional_text.provide(nullptr);
    EXPECT_FALSE(test_optional_text.provided());
    EXPECT_EQ(test_optional_text.current(), nullptr);
    EXPECT_EQ(s(test_optional_text(7)), "");
}

TEST(registry, event_reaches_every_subscriber_once_in_order) {
    heard.clear();
    test_changed.subscribe(first_listener);
    test_changed.subscribe(second_listener);
    test_changed.subscribe(first_listener);   // a second subscription is ignored
    test_changed.emit(7);
    EXPECT_EQ(heard, (std::vector<std::string>{"first 7", "second 7"}));

    test_changed.unsubscribe(first_listener);
    heard.clear();
    test_changed.emit(8);
    EXPECT_EQ(heard, (std::vector<std::string>{"second 8"}));
    test_changed.unsubscribe(second_listener);
    EXPECT_EQ(test_changed.subscriber_count(), 0);
}

TEST(registry, subscriber_added_during_emission_hears_the_next_one) {
    heard.clear();
    test_changed.subscribe(subscribing_listener);
    test_changed.emit(1);
    test_changed.emit(2);
    // The first emission adds late_listener but does not call it. The second calls it once, after
    // the subscriber that was there before it.
    EXPECT_EQ(heard, (std::vector<std::string>{"subscriber 1", "subscriber 2", "late 2"}));
    test_changed.unsubscribe(subscribing_listener);
    test_changed.unsubscribe(late_listener);
}

TEST(registry, too_many_subscribers_end_the_process_naming_the_event) {
    // The block runs in a child process, so its end and its subscriptions leave this one
    // untouched. The last argument is a pattern looked for in what the child writes to stderr. The
    // seventeenth subscription is one more than the capacity of 16.
    EXPECT_DEATH(
        {
            static named_event<> crowded("crowded_event");
            static void (*fns[named_event_capacity + 1])() = {};
            // Distinct functions: lambdas without captures, one per slot.
            fns[0] = [] {}; fns[1] = [] {}; fns[2] = [] {}; fns[3] = [] {}; fns[4] = [] {};
            fns[5] = [] {}; fns[6] = [] {}; fns[7] = [] {}; fns[8] = [] {}; fns[9] = [] {};
            fns[10] = [] {}; fns[11] = [] {}; fns[12] = [] {}; fns[13] = [] {}; fns[14] = [] {};
            fns[15] = [] {}; fns[16] = [] {};
            static_assert(named_event_capacity == 16, "one distinct function per slot and one more");
            for (auto f : fns) crowded.subscribe(f);
        },
        "crowded_event");
}

}  // namespace registry_test
