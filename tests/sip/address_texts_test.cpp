/*
 * Checks the texts made from SIP addresses: the caller text shown to a user, the party and user
 * parts, and addresses with number digits masked. The fixture installs two tenants' domain files
 * and puts predictable functions in place of the number formatter and the dictionary lookup, so an
 * expected string shows which of them ran and with what arguments. Most checks are table rows of
 * input and exact output.
 */
#include "../config/account_fixture.h"
#include "config/account_numbers.h"
#include "config/settings.h"
#include "core/str.h"
#include "sip/address_texts.h"
#include "util/timezone.h"
#include <string>

namespace address_texts_test {

using account_test::s;
using account_test::t;

namespace {

// Tenant 1 has country code 49 and area code 30, which the local dialling checks rely on; tenant 2
// has neither.
const account_test::row_file installation[] = {
    {"domains/1.xml", "<name>alpha.net</name><country_code>49</country_code><area_code>30</area_code>"},
    {"domains/2.xml", "<name>beta.org</name>"},
    {"domain_alias/1.xml", "<domain>1</domain><name>alpha.net</name>"},
    {"domain_alias/2.xml", "<domain>2</domain><name>beta.org</name>"},
};

// Puts both arguments in the result: +4930 for tenant 1 gives D1:+4930, so a wrong tenant or an
// unformatted number fails the comparison.
str display_form(int tenant, const str& number) { return str("D") + str(tenant) + str(":") + number; }
bool translated = true;
// Returns the lookup key itself, or an empty string while translated is false, which lets a test
// reach the built-in fallback text.
str translate(const str& section, const str& item, const str& language) {
    if (!translated) return str();
    return section + str("/") + item + str("/") + language;
}

class address_texts_test : public account_test::account_dir_test {
protected:
    void SetUp() override {
        account_test::account_dir_test::SetUp();
        install(installation);
        settings_apply_defaults();
        display_number_format.provide(display_form);
        // Must be read before the next line replaces it, since TearDown puts this function back.
        previous_translate = dict_translate.current();
        dict_translate.provide(translate);
        // caller_texts leaves this false, so it is set again for each test.
        translated = true;
    }
    void TearDown() override {
        display_number_format.provide(nullptr);
        dict_translate.provide(previous_translate);
        account_test::account_dir_test::TearDown();
    }
    str (*previous_translate)(const str&, const str&, const str&) = nullptr;
};

TEST_F(address_texts_test, caller_texts) {
    struct {
        const char* address;
        int tenant;
        const char* note;
        const char* text;
    } cases[] = {
        {"\"Alice\" <sip:201@alpha.net>", 1, "q", "Alice (201)"},
        {"\"201\" <sip:201@alpha.net>", 1, "", "201"},
        {"\"Alice\" <sip:201@Alpha.NET>", 2, "", "Alice (201@alpha.net)"},
        {"\"Alice\" <sip:+4930@alpha.net>", 1, "", "Alice (D1:+4930)"},
        {"<sip:201@alpha.net>", 1, "Queue", "201 (Queue)"},
        {"<sip:201@alpha.net>", 1, "", "201"},
        {"<sip:+4930123@carrier.com;user=Phone>", 1, "Queue", "D1:+4930123 (Queue)"},
        {"sip:202@beta.org", 1, "Queue", "202@beta.org"},
        {"<sip:alpha.net>", 1, "", "usr_core_files/anonymous/en"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(s(caller_display_text(str(c.address), c.tenant, str(c.note))), c.text) << c.address;
    translated = false;
    EXPECT_EQ(s(caller_display_text(str("<sip:alpha.net>"), 1, str())), "Unknown");
}

TEST_F(address_texts_test, party_and_user) {
    EXPECT_EQ(s(address_party_text(str("sip:201@alpha.net"), 1)), "201");
    // A phone number in the tenant's local dialling form (country 49, area 30).
    EXPECT_EQ(s(address_party_text(str("<sip:+4930123456@carrier.com;user=phone>"), 1)), "123456");
    // Area 89 is not the tenant's own 30, so only the country code is dropped and a leading 0 is
    // added.
    EXPECT_EQ(s(address_party_text(str("<sip:+4989123456@carrier.com;user=phone>"), 1)), "089123456");
    EXPECT_EQ(s(address_party_text(str("sip:201@beta.org"), 1)), "201@alpha.net");
    EXPECT_EQ(s(address_user_part(str("tel:+4930123"), 1)), "+4930123");
    EXPECT_EQ(s(address_user_part(str("\"A\" <sip:bob@x.org>;tag=1"), 2)), "bob");
}

TEST_F(address_texts_test, masking) {
    // The plus sign counts as a character: with n = 4, +4930123456 keeps its first seven and loses
    // its last four. A display name changes only when it is itself a number.
    struct {
        const char* address;
        int n;
        const char* masked;
    } cases[] = {
        {"\"+4930123456\" <sip:+4930123456@x.com>", 4, "\"+493012XXXX\" <sip:+493012XXXX@x.com>"},
        {"\"Alice\" <sip:+4930123456@x.com>", 4, "\"Alice\" <sip:+493012XXXX@x.com>"},
        {"sip:1234567@x.com", 4, "sip:123XXXX@x.com"},
        {"sip:123456@x.com", 4, "sip:123456@x.com"},   // fewer than n + 3 characters
        {"sip:alice@x.com", 4, "sip:alice@x.com"},
        {"sip:+12@x.com", 4, "sip:XXX@x.com"},         // shorter than n: what there is
        {"sip:+4930123456@x.com", 0, "sip:+4930123456@x.com"},
        {"sip:+4930123456@x.com", -2, "sip:+4930123456@x.com"},
        {"not an address", 4, "not an address"},
        {"tel:+4930123456", 4, "tel:+493012XXXX"},
    };
    for (const auto& c : cases) EXPECT_EQ(s(mask_number_digits(str(c.address), c.n)), c.masked) << c.address;
}

}  // namespace

}  // namespace address_texts_test
