// Complete JSON texts against the broken ones the lenient reader half-reads.
#include "core/str.h"
#include "util/json.h"
#include "util/json_check.h"
#include <gtest/gtest.h>

namespace json_check_test {

// Complete means one whole value with nothing but blanks around it. This is stricter than
// json_value::from_text, which reads "[1,]" as [1] and ignores what follows the first value.
TEST(json_check, complete_texts_and_objects) {
    struct {
        const char* text;
        bool complete;
        // True only where complete is true as well: a truncated object does not count as an
        // object.
        bool object;
    } cases[] = {
        {"{}", true, true},
        {" {\"a\":\"1\",\"b\":[1,2,{\"c\":null}]} ", true, true},
        {"[]", true, false},
        {"\"x\"", true, false},
        {"-1.5", true, false},
        {"true", true, false},
        {"{\"display\": \"Beta\"", false, false},   // truncated
        {"{\"a\":}", false, false},
        {"{\"a\" \"b\"}", false, false},
        {"{\"a\":1,}", false, false},
        {"[1,]", false, false},
        {"{} {}", false, false},
        {"{\"a\":1]", false, false},
        {"", false, false},
        {"[[[[", false, false},
        {"{1:2}", false, false},
        {"[[],{},[{}]]", true, false},
        {"{\"a\":{}}", true, true},
        {"[}", false, false},
        {"{]", false, false},
        {"{\"a\":1}}", false, false},
        {"\"open", false, false},
        {"nul", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json_text_is_complete(str(c.text)), c.complete) << c.text;
        EXPECT_EQ(json_text_is_object(str(c.text)), c.object) << c.text;
    }
}

// Nesting past what the checker keeps on its own stack, closed and not.
TEST(json_check, deep_nesting_and_the_value_type) {
    // Nesting of 1000 is accepted, although the reader stops at json_max_depth levels.
    std::string deep = std::string(1000, '[') + "1" + std::string(1000, ']');
    EXPECT_TRUE(json_text_is_complete(str(deep.data(), int(deep.size()))));
    // Both kinds of bracket balance in number, 199 opened and 199 closed, but the hundredth "]" in
    // a row meets the open brace. A checker that only counted would accept it.
    std::string crossed = std::string(100, '[') + "{\"a\":" + std::string(99, '[') + std::string(100, ']') + "}" +
                          std::string(99, ']');
    EXPECT_FALSE(json_text_is_complete(str(crossed.data(), int(crossed.size()))));
    // The same pieces with the brace closed in its proper place, so the two texts differ only in
    // order.
    std::string nested = std::string(100, '[') + "{\"a\":" + std::string(99, '[') + std::string(99, ']') + "}" +
                         std::string(100, ']');
    EXPECT_TRUE(json_text_is_complete(str(nested.data(), int(nested.size()))));
    struct {
        const char* text;
        int type;
    } cases[] = {{"{}", json_type_object}, {"[1]", json_type_array}, {"\"x\"", json_type_string},
                 {"2", json_type_number}, {"false", json_type_bool}, {"null", json_type_null}, {"[", -1}};
    // A text that is not complete has no type and gives -1.
    for (const auto& c : cases) EXPECT_EQ(json_text_complete_type(str(c.text)), c.type) << c.text;
}

}  // namespace json_check_test
