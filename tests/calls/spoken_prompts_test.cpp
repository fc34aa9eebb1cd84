// Numbers, phone numbers and keys as prompt lists.
#include "calls/spoken_prompts.h"
#include "core/str.h"
#include "util/encoding.h"
#include <gtest/gtest.h>
#include <string>

namespace {

std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }
std::string spoken(const char* digits, const char* language) {
    return "$s/" + std::string(language) + "/" + s(base64_encode(str(digits), 32768));
}

TEST(spoken_prompts_test, integers) {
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
    EXPECT_EQ(s(text_spelling_prompts(str("1*#+-.x"))),
              "$a/bi_1.wav $a/bi_star.wav $a/bi_pound.wav $a/bi_plus.wav $a/bi_minus.wav $a/bi_dot.wav");
    EXPECT_EQ(s(press_key_prompt(str("#"), str())), "$a/bi_press_pound.wav");
    EXPECT_EQ(s(press_key_prompt(str("*"), str("de"))), "audio_de/bi_press_star.wav");
    EXPECT_EQ(s(press_key_prompt(str("5"), str())), "$a/bi_press_5.wav");
}

}  // namespace
