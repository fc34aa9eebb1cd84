// Complete JSON texts against the broken ones the lenient reader half-reads.
#include "core/str.h"
#include "util/json_check.h"
#include <gtest/gtest.h>

TEST(json_check, complete_texts_and_objects) {
    struct {
        const char* text;
        bool complete;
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
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json_text_is_complete(str(c.text)), c.complete) << c.text;
        EXPECT_EQ(json_text_is_object(str(c.text)), c.object) << c.text;
    }
}
