// Numbers as typed into forms: separators go, one leading "+" stays, digits
// take the tenant's global form, and anything else is a name, lower-cased; and
// the name a new tenant's default group gets from the dictionary.
#include "config/columns/domains.h"
#include "tests/config/account_fixture.h"
#include "sip/caller_id_rules.h"
#include "web/dictionary.h"
#include "web/phone_number_text.h"
#include <gtest/gtest.h>

namespace phone_number_text_test {

using account_test::s;

namespace {

const account_test::row_file installation[] = {
    {"domains/7.xml", "<name>berlin.example</name><country_code>49</country_code><area_code>30</area_code>"},
};

class phone_number_text_test : public account_test::account_dir_test {
protected:
    void SetUp() override {
        account_test::account_dir_test::SetUp();
        install(installation);
    }
    void TearDown() override {
        account_test::account_dir_test::TearDown();
    }
};

}  // namespace

TEST_F(phone_number_text_test, forms_of_numbers_and_names) {
    struct row {
        const char* text;
        const char* expected;
    } rows[] = {
        {"(030) 12-34 56", "+4930123456"},
        {"+1 212.555.1234", "+12125551234"},
        {"Alice", "alice"},
        {"1+2", "1+2"},
        {"100", "100"},
        {"0049 30/1234567", "+49301234567"},
        {"", ""},
    };
    for (const row& r : rows) EXPECT_EQ(s(phone_number_normalize(7, str(r.text))), r.expected) << r.text;
}

TEST_F(phone_number_text_test, a_new_tenant_names_its_default_group_in_its_language) {
    struct row {
        const char* language;
        const char* translation;   // nullptr: the dictionary has none
        const char* expected;
    } rows[] = {
        {"de", "Standard", "Standard"},
        {"fr", nullptr, "default"},
    };
    for (const row& r : rows) {
        dict_clear();
        if (r.translation) dict_set_translation(str(r.language), str("g"), str("default"), str(r.translation));
        domains::rows.set(7, domains::lang_web, str(r.language), false, false);
        EXPECT_EQ(s(dict_default_group_name(7)), r.expected) << r.language;
    }
    dict_clear();
}

}  // namespace phone_number_text_test
