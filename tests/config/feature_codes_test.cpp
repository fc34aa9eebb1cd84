/*
 * Looks up default codes by column name, and checks that the column table holds no repeated name
 * and no repeated non-empty code.
 */
#include "config/feature_codes.h"
#include "core/str.h"
#include <gtest/gtest.h>
#include <set>
#include <string>

namespace feature_codes_test {

TEST(feature_codes, defaults_by_column) {
    struct {
        const char* column;
        const char* code;
    } cases[] = {
        {"code_park", "*85"}, {"code_cm", "*54"}, {"record_end", "*94"}, {"code_page", ""},
        {"code_ipadr", ""},   // a system-wide code, not a tenant column
        {"nonsense", ""},
    };
    for (const auto& c : cases) {
        str d = feature_code_default(str(c.column));
        EXPECT_EQ(std::string(d.data(), size_t(d.length())), c.code) << c.column;
    }
}

TEST(feature_codes, columns_and_codes_are_distinct) {
    std::set<std::string> columns, codes;
    for (int i = 0; i < feature_code_column_count(); i++) {
        const feature_code_column& c = feature_code_column_at(i);
        // insert().second is false if the name was already in the set.
        EXPECT_TRUE(columns.insert(c.field.text).second) << c.field.text;
        // Several columns may have no default, as code_page does, so only non-empty codes have to
        // be distinct.
        if (c.default_code[0]) {
            EXPECT_TRUE(codes.insert(c.default_code).second) << c.default_code;
        }
    }
}

}  // namespace feature_codes_test
