// Numbers, phone numbers and keys as prompt lists.
#include "calls/spoken_prompts.h"
#include "core/str.h"
#include "util/encoding.h"
#include "util/timezone.h"
#include <gtest/gtest.h>
#include <string>

namespace spoken_prompts_test {

namespace {

// Compares the space-separated prompt lists built by the spoken_prompts functions with literal
// text, mostly through tables of input and expected output. A list mixes recordings, such as
// $a/bi_23.wav, with $s/ entries that carry a language and base64 text. The helpers here turn a
// str into a std::string and build those $s/ entries, so an expectation can name the digits
// instead of their encoding. The date test also depends on the process-wide zone table, which it
// loads and empties itself.
std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }
std::string spoken(const char* digits, const char* language) {
    return "$s/" + std::string(language) + "/" + s(base64_encode(str(digits), 32768));
}

TEST(spoken_prompts_test, integers) {
    // Recordings cover 0 to 23, and 24 already becomes an $s/ entry. Larger numbers are split: 101
    // is 100 then 1, and 200 is 2 then 100. 2024 starts with the single recording bi_2000, while
    // 2099 is composed as 2, 1000 and the text 99. One million yields an empty list.
    struct {
        int n;
        std::string expected;
    } cases[] = {
        {0, "$a/bi_0.wav"},
        {23, "$a/bi_23.wav"},
        {24, spoken("24", "de")},
        {100, "$a/bi_100.wav"},
        {101, "$a/bi_100.wav $a/bi_1.wav"},
        {200, "$a/bi_2.wav $a/bi_100.wav"},
        {2024, "$a/bi_2000.wav " + spoken("24", "de")},
        {2099, "$a/bi_2.wav $a/bi_1000.wav " + spoken("99", "de")},
        {1000, "$a/bi_1.wav $a/bi_1000.wav"},
        {-5, "$a/bi_minus.wav $a/bi_5.wav"},
        {1000000, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(s(integer_prompts(c.n, str("de"))), c.expected) << c.n;
}

TEST(spoken_prompts_test, number_groups) {
    // A leading zero or a plus makes the group read digit by digit from the language's own
    // directory, so 0123 keeps its zero. Text without digits gives an empty list.
    struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"1234567", "$a/bi_1.wav space5 $a/bi_2.wav space5 $a/bi_3.wav space5 $a/bi_4.wav space5 $a/bi_5.wav space5 "
                    "$a/bi_6.wav space5 $a/bi_7.wav"},
        {"12", "$a/bi_12.wav"},
        {"0123", "audio_de/bi_0.wav space5 audio_de/bi_1.wav space5 audio_de/bi_2.wav space5 audio_de/bi_3.wav"},
        {"+49 12", "audio_de/bi_plus.wav space5 audio_de/bi_4.wav space5 audio_de/bi_9.wav space5 $a/bi_12.wav"},
        {"(none)", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(s(number_group_prompts(str("de"), str(c.text))), c.expected) << c.text;
}

TEST(spoken_prompts_test, spelling_and_keys) {
    // The x has no recording and is dropped without ending the list.
    EXPECT_EQ(s(text_spelling_prompts(str("1*#+-.x"))),
              "$a/bi_1.wav $a/bi_star.wav $a/bi_pound.wav $a/bi_plus.wav $a/bi_minus.wav $a/bi_dot.wav");
    EXPECT_EQ(s(press_key_prompt(str("#"), str())), "$a/bi_press_pound.wav");
    EXPECT_EQ(s(press_key_prompt(str("*"), str("de"))), "audio_de/bi_press_star.wav");
    EXPECT_EQ(s(press_key_prompt(str("5"), str())), "$a/bi_press_5.wav");
}

}  // namespace

namespace {

TEST(spoken_prompts_test, keys_decimals_and_times_of_day) {
    EXPECT_EQ(s(announce_prompt_by_index(0)), "$a/bi_press_0.wav");
    EXPECT_EQ(s(announce_prompt_by_index(9)), "$a/bi_press_9.wav");
    EXPECT_EQ(s(announce_prompt_by_index(10)), "");
    EXPECT_EQ(s(announce_prompt_by_index(-1)), "");
    EXPECT_EQ(s(decimal_prompts(str("3.05"), str("en"))), "$a/bi_3.wav $a/bi_dot.wav $a/bi_5.wav");
    EXPECT_EQ(s(decimal_prompts(str("7"), str("en"))), "$a/bi_7.wav");
    // For en and uk the hour is on a twelve-hour clock with am or pm, so 0:05 starts with 12. For
    // de, 13 stays 13 and o'clock is also spoken before minutes.
    struct {
        const char* time;
        const char* language;
        std::string expected;
    } cases[] = {
        {"0:05", "en", "$a/bi_12.wav $a/bi_0.wav $a/bi_5.wav $a/bi_am.wav"},
        {"13:00", "en", "$a/bi_1.wav $a/bi_oclock.wav $a/bi_pm.wav"},
        {"12:30", "uk", "$a/bi_12.wav " + spoken("30", "uk") + " $a/bi_pm.wav"},
        {"13:00", "de", "$a/bi_13.wav $a/bi_oclock.wav"},
        {"13:20", "de", "$a/bi_13.wav $a/bi_oclock.wav $a/bi_20.wav"},
    };
    for (const auto& c : cases) EXPECT_EQ(s(time_of_day_prompts(str(c.time), str(c.language))), c.expected) << c.time;
    // Date, seconds and the trailing field are ignored; 07:04 alone is spoken.
    EXPECT_EQ(s(clock_time_prompts(str("2024 03 05 07:04:09 3"), str("de"))), "$a/bi_7.wav $a/bi_oclock.wav $a/bi_4.wav");
    EXPECT_TRUE(is_dial_char('#'));
    EXPECT_FALSE(is_dial_char('a'));
}

TEST(spoken_prompts_test, message_dates_against_now) {
    // 2024-03-05 12:00:00 UTC. Without a loaded zone table every time would
    // convert to cleared fields.
    timezones_reset();
    timezones_read(str("<timezones><zone name=\"GMT\"><description>GMT</description></zone></timezones>"));
    const int64_t now = 1709640000;
    // The year is spoken when it differs from the current one: 400 days back is 30 January 2023,
    // ten days back is 24 February 2024.
    struct {
        int64_t time;
        std::string expected;
    } cases[] = {
        {now - 3600, "$a/bi_today.wav $a/bi_11.wav $a/bi_oclock.wav"},
        {now - 86400, "$a/bi_yesterday.wav $a/bi_12.wav $a/bi_oclock.wav"},
        {now - 10 * 86400, "$a/bi_feb.wav $a/bi_24th.wav space10 $a/bi_12.wav $a/bi_oclock.wav"},
        {now - 400 * 86400, "$a/bi_jan.wav $a/bi_30th.wav $a/bi_2000.wav $a/bi_23.wav space10 $a/bi_12.wav "
                            "$a/bi_oclock.wav"},
    };
    for (const auto& c : cases) EXPECT_EQ(s(date_time_prompts(c.time, now, str("de"), str("UTC"))), c.expected) << c.time;
    timezones_reset();
}

}  // namespace

}  // namespace spoken_prompts_test
