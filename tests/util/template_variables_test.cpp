// Variables in braces with their defaults.
#include "util/template_variables.h"
#include "core/str.h"
#include <gtest/gtest.h>
#include <map>
#include <string>

namespace template_variables_test {

namespace {

std::string text(const str& v) { return std::string(v.data(), size_t(v.length())); }

TEST(template_variables_test, values_defaults_and_unknown_names) {
    std::map<str, str> v{{str("a"), str("1")}, {str("e"), str("")}};
    struct {
        const char* in;
        const char* out;
    } cases[] = {{"{a}-{b}", "1-{b}"}, {"{e/none}", "none"}, {"{b/dflt}", "dflt"}, {"x{a", "x{a"}, {"{e}", ""},
               // A JSON body: the variable is the innermost pair of braces.
               {"{\"n\":\"{a}\",\"m\":{b/0}}", "{\"n\":\"1\",\"m\":0}"}, {"{x{a}", "{x1"}};
    for (const auto& c : cases) EXPECT_EQ(text(expand_template_variables(str(c.in), v)), c.out) << c.in;
}

}  // namespace

}  // namespace template_variables_test
