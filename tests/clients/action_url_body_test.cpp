// An action URL's body: each variable encoded for the body's type, so that a
// caller's name stays one value of a JSON string, a form field or XML text.
#include "clients/action_url.h"
#include "core/str.h"
#include "tests/common/loaded_dir.h"
#include <gtest/gtest.h>
#include <map>
#include <string>

TEST(action_url_body_test, variables_are_encoded_for_the_type) {
    std::map<str, str> v{{str("cnam"), str("x&to=999#\"<a>")}, {str("input"), str("101")}};
    struct row {
        const char* description;
        const char* body;
    };
    const row rows[] = {
        {"{\"url\":\"http://h/\",\"type\":\"application/json\",\"body\":\"{\\\"n\\\":\\\"{cnam}\\\",\\\"i\\\":{input}}\"}",
         "{\"n\":\"x&to=999#\\\"<a>\",\"i\":101}"},
        {"{\"url\":\"http://h/\",\"type\":\"application/x-www-form-urlencoded\",\"body\":\"n={cnam}&i={input}\"}",
         "n=x%26to%3d999%23%22%3ca%3e&i=101"},
        {"{\"url\":\"http://h/\",\"type\":\"text/xml\",\"body\":\"<n>{cnam}</n>\"}", "<n>x&amp;to=999#&quot;&lt;a&gt;</n>"},
        {"{\"url\":\"http://h/\",\"type\":\"text/plain\",\"body\":\"{cnam}\"}", "x&to=999#\"<a>"},
        {"{\"url\":\"http://h/\",\"body\":\"{input}\"}", "101"},
    };
    for (const row& r : rows)
        EXPECT_EQ(test_log::text(action_url_body(str(r.description), v)), r.body) << r.description;
}
