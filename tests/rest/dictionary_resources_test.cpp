// Translations read and edited over REST, the help links of topics, and the
// language lists.
#include "rest/dictionary_resources.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "tests/common/loaded_dir.h"
#include "tests/rest/rest_test_util.h"
#include "web/dictionary.h"
#include <gtest/gtest.h>
#include <string>

namespace dictionary_resources_test {

namespace {

class dictionary_resources_test : public rest_test {
protected:
    void SetUp() override {
        rest_test::SetUp();
        dict_clear();
        sign_in(session_level_admin);
    }
    void TearDown() override {
        dict_clear();
        rest_test::TearDown();
    }
};

}  // namespace

TEST_F(dictionary_resources_test, keys_of_items) {
    struct {
        const char* file;
        const char* item;
        bool editing;
        const char* key;
    } cases[] = {
        {"timezones.xml", "gmt-0100", false, "GMT+0100"}, {"timezones.xml", "europe/berlin", false, "EUROPE/BERLIN"},
        {"timezones", "gmt-0100", false, "gmt-0100"},     {"timezones", "gmt-0100", true, "GMT+0100"},
        {"", "welcome", false, "welcome"},                {"page.htm", "gmt-0100", true, "gmt-0100"},
    };
    for (const auto& k : cases) EXPECT_EQ(s(dict_item_key(str(k.file), str(k.item), k.editing)), k.key) << k.item;
    EXPECT_EQ(s(language_code_list_json(str("en de fr"))), "[\"en\",\"de\",\"fr\"]");
    dict_set_translation(str("de"), str("g"), str("en"), str("Englisch"));
    EXPECT_EQ(s(language_name_list_json(str("en"), str("de"))), "[{\"en\":\"Englisch\"}]");
}

TEST_F(dictionary_resources_test, read_and_edit) {
    EXPECT_EQ(get("/rest/system/dict").body, "");
    dict_set_translation(str("de"), str("g"), str("welcome"), str("Willkommen"));
    dict_set_translation(str("de"), str("timezones"), str("GMT+0100"), str("MEZ"));
    EXPECT_EQ(get("/rest/system/dict/de/welcome").body, "\"Willkommen\"");
    EXPECT_EQ(get("/rest/system/dict/de/timezones.xml/gmt-0100").body, "\"MEZ\"");

    EXPECT_EQ(call("PUT", "/rest/system/dict/de/timezones/gmt-0200", "\"OEZ\"").body, "{}");
    EXPECT_EQ(s(dict_lookup(str("timezones"), str("GMT+0200"), str("de"))), "OEZ");
    EXPECT_EQ(post("/rest/system/dict", R"({"lang":"de","item":"bye","file":"page.htm","content":"Tschuess"})").body,
              "{}");
    EXPECT_EQ(s(dict_lookup(str("page"), str("bye"), str("de"))), "Tschuess");

    // Bodies that do not parse store nothing.
    for (const char* body : {"Willkommen", "{\"text\":\"x\"}", "\"unclosed"})
        EXPECT_EQ(call("PUT", "/rest/system/dict/de/welcome", body).status, 400) << body;
    EXPECT_EQ(post("/rest/system/dict", "{\"lang\":\"de\",\"item\":").status, 400);
    EXPECT_EQ(s(dict_lookup(str("g"), str("welcome"), str("de"))), "Willkommen");
    EXPECT_EQ(call("DELETE", "/rest/system/dict/de/welcome").status, 404);
    sign_in(session_level_tenant, 0, tenant("a.test"));
    EXPECT_EQ(get("/rest/system/dict/de/welcome").status, 403);
}

TEST_F(dictionary_resources_test, help_links_in_the_order_asked) {
    sign_out();
    rest_response r = get("/rest/system/help/en/b,a,b");
    EXPECT_EQ(r.status, 200);
    size_t hash = r.body.find("\"#\":"), b1 = r.body.find("\"b\":"), a1 = r.body.find("\"a\":");
    EXPECT_EQ(hash, 1u) << r.body;
    EXPECT_LT(b1, a1);
    EXPECT_NE(r.body.find("\"b\":", a1), std::string::npos) << r.body;
    EXPECT_EQ(post("/rest/system/help/en/a", "{}").status, 404);
}

}  // namespace dictionary_resources_test
