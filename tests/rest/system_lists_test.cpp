// The number list of every tenant and the localization lists, served without
// a login.
#include "config/columns/user_alias.h"
#include "rest/system_lists.h"
#include "storage/table.h"
#include "tests/rest/rest_test_util.h"
#include "util/timezone.h"
#include "web/web_session.h"
#include "web/dictionary.h"
#include <gtest/gtest.h>
#include <string>

namespace system_lists_test {

namespace {

// Serves as the translation hook for these tests and knows one text, the German name of English.
// The fixture replaces the shared language list and the translation source, then restores them in
// TearDown. The tests fill the alias table or set up the dictionary and compare the JSON answers
// as text, so member order and row order are part of what is checked.
str translate(const str& section, const str& item, const str& language) {
    return section == "g" && language == "de" && item == "en" ? str("Englisch") : str();
}

class system_lists_test : public rest_test {
protected:
    std::vector<str> kept_languages;
    void SetUp() override {
        rest_test::SetUp();
        user_alias::rows.delete_all_rows();
        // The list is returned by reference and overwritten on the next line, so the old content
        // is copied first for TearDown to put back.
        kept_languages = web_dictionary_languages();
        web_dictionary_languages() = {str("en"), str("de")};
        dict_translate.provide(translate);
        // The same text is also stored in the dictionary itself. TearDown undoes both, this one by
        // storing an empty text.
        dict_set_translation(str("de"), str("g"), str("en"), str("Englisch"));
    }
    void TearDown() override {
        web_dictionary_languages() = kept_languages;
        dict_translate.provide(nullptr);
        dict_set_translation(str("de"), str("g"), str("en"), str());
        rest_test::TearDown();
    }
};

TEST_F(system_lists_test, numbers_are_long_names_or_begin_with_plus) {
    sign_in(session_level_admin, 0);
    EXPECT_EQ(get("/rest/system/numbers").body, "[]");
    int t = tenant("n.test");
    // Emptied again after the tenant is created, so the expected answer holds nothing but the rows
    // added below.
    user_alias::rows.delete_all_rows();
    struct alias {
        const char* name;
        const char* domain;
        bool listed;
    };
    // A name is listed if it begins with a plus or has more than five characters: "12345" is left
    // out, "123456" is listed, and "+2" passes despite its length. The domain "t" is a placeholder
    // for the id of the tenant created above, while "99" is stored as it stands and belongs to no
    // tenant made here.
    const alias aliases[] = {{"100", "t", false},   {"12345", "t", false}, {"+2", "t", true},
                             {"123456", "t", true}, {"office", "t", true}, {"+4930123", "99", true}};
    for (const alias& a : aliases) {
        int row = user_alias::rows.new_row(false);
        user_alias::rows.set(row, user_alias::name, str(a.name), false, false);
        user_alias::rows.set(row, user_alias::display, str("d"), false, false);
        user_alias::rows.set(row, user_alias::text, str("cnam"), false, false);
        user_alias::rows.set(row, user_alias::domain, a.domain[0] == 't' ? str(t) : str(a.domain), true, false);
    }
    // Listed rows keep the order in which they were added. A row whose tenant is unknown is still
    // listed, with an empty domain.
    EXPECT_EQ(get("/rest/system/numbers").body,
              "[{\"domain\":\"n.test\",\"number\":\"+2\",\"display\":\"d\",\"cnam\":\"cnam\"},"
              "{\"domain\":\"n.test\",\"number\":\"123456\",\"display\":\"d\",\"cnam\":\"cnam\"},"
              "{\"domain\":\"n.test\",\"number\":\"office\",\"display\":\"d\",\"cnam\":\"cnam\"},"
              "{\"domain\":\"\",\"number\":\"+4930123\",\"display\":\"d\",\"cnam\":\"cnam\"}]");
    EXPECT_EQ(post("/rest/system/numbers", "{}").status, 404);
    // The list spans all tenants, so an administrator of one of them is refused.
    sign_in(session_level_tenant, 0, t);
    EXPECT_EQ(get("/rest/system/numbers").status, 403);
}

TEST_F(system_lists_test, localization_without_login) {
    timezones_read(str());
    std::string plain = get("/rest/system/localization").body;
    // Only the beginning is compared, because the zones that follow depend on the zone data.
    // Searching backwards from position 0 can match nowhere but at the start.
    EXPECT_EQ(plain.rfind("{\"ivr\":[],\"tone\":[],\"web\":[\"en\",\"de\"],\"zones\":[", 0), 0u) << plain;
    // An unknown language such as "deu" gives the same answer as no language at all.
    EXPECT_EQ(get("/rest/system/localization/deu").body, plain);
    std::string german = get("/rest/system/localization/de").body;
    // With a known language each web entry turns from a plain code into an object that maps the
    // code to its translated name. German has no translation here, so its name is empty rather
    // than left out.
    EXPECT_EQ(german.rfind("{\"ivr\":[],\"tone\":[],\"web\":[{\"en\":\"Englisch\"},{\"de\":\"\"}],\"zones\":", 0), 0u)
        << german;
    EXPECT_EQ(post("/rest/system/localization", "{}").status, 404);
}

}  // namespace

}  // namespace system_lists_test
