// Numbers as typed into forms: separators go, one leading "+" stays, digits
// take the tenant's global form, and anything else is a name, lower-cased.
#include "tests/config/account_fixture.h"
#include "provisioning/phone_numbers.h"
#include "sip/caller_id_rules.h"
#include "web/phone_number_text.h"
#include <gtest/gtest.h>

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
        domain_global_number.provide(phone_number_forms::domain_global_number);
    }
    void TearDown() override {
        domain_global_number.provide(nullptr);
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
