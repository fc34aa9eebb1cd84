// The settings rows of attendants and IVR nodes over REST: every column and
// "primary" in byte order, written back by column, prompt paths kept inside.
#include "config/columns/attendants.h"
#include "rest/type_settings.h"
#include "storage/table.h"
#include "tests/common/loaded_dir.h"
#include "tests/rest/rest_test_util.h"
#include "util/json.h"
#include <gtest/gtest.h>
#include <string>

namespace type_settings_test {

namespace {

// Fixture with an attendant 700 and an IVR node 710 in a.test and a session for that tenant's
// administrator. Tenant b exists so that a foreign administrator can be refused.
class type_settings_test : public rest_test {
protected:
    int a = 0, b = 0, att = 0, ivr = 0;
    void SetUp() override {
        rest_test::SetUp();
        a = tenant("a.test");
        b = tenant("b.test");
        att = account(a, "700", "attendants");
        ivr = account(a, "710", "ivrnodes");
        sign_in(session_level_tenant, 0, a);
    }
    // Reads the stored cell past REST. att is the account id, so type_row has to turn it into the
    // row in attendants first.
    str att_cell(const char* column) { return attendants::rows.get(type_row(att), column_named(attendants::rows, str(column))); }
};

}  // namespace

TEST_F(type_settings_test, get_lists_every_column_and_primary_in_byte_order) {
    attendants::rows.set(type_row(att), column_named(attendants::rows, str("timeout")), str("20"), true, false);
    std::string body = get("/rest/attendant/700@a.test/settings").body;
    json_value v = json_value::from_text(str(body.data(), int(body.size())));
    ASSERT_EQ(v.type(), json_type_object) << body;
    // The one member beyond the table's columns is "primary", which holds the account's name.
    EXPECT_EQ(v.object_members().size(), attendants::rows.column_names().size() + 1);
    EXPECT_EQ(test_log::text(v.get_string(str("primary"))), "700");
    EXPECT_EQ(test_log::text(v.get_string(str("timeout"))), "20");
    EXPECT_EQ(test_log::text(v.get_string(str("wf5"))), "");
    // Byte order: every name after the one before it.
    std::string last;
    size_t at = 1;
    // The text between two quotes before ":" is a name. In {"a":"x" the match is at 3, the name
    // "a" starts at 2, and the search goes on at 8, past the value. An empty value works too, as
    // at + 3 is then its closing quote. Values must not contain quotes.
    while ((at = body.find("\":\"", at)) != std::string::npos) {
        size_t open = body.rfind("\"", at - 1);
        std::string name = body.substr(open + 1, at - open - 1);
        EXPECT_LT(last, name);
        last = name;
        at = body.find("\"", at + 3) + 1;
    }
    EXPECT_NE(get("/rest/ivrnode/710@a.test/settings").body.find("\"primary\":\"710\""), std::string::npos);
}

// The rows run in order on one attendant, so their results build on each other: the refused number
// leaves the 30 written before it, and the rows after the clearing expect "". A bad path in "wf2"
// also keeps the valid "timeout" of 9 from being written. Text that is no JSON object gets 404, a
// bad value 400.
TEST_F(type_settings_test, post_writes_columns) {
    struct row {
        const char* body;
        int status;
        const char* column;
        const char* after;
    } rows[] = {
        {"{\"timeout\":\"30\",\"unknown\":\"x\"}", 200, "timeout", "30"},
        {"{\"timeout\":30}", 400, "timeout", "30"},                // not text: refused, as every body
        {"{\"timeout\":\"\"}", 200, "timeout", ""},
        {"{\"primary\":\"x\"}", 200, "timeout", ""},
        {"[1]", 404, "timeout", ""},
        {"not json", 404, "timeout", ""},
        {"{\"wf1\":\"tenant/greeting.wav\"}", 200, "wf1", "tenant/greeting.wav"},
        {"{\"timeout\":\"9\",\"wf2\":\"/etc/passwd\"}", 400, "timeout", ""},
        {"{\"wavfile\":\"a/../../x.wav\"}", 400, "wavfile", ""},
        {"{\"wf5\":\"..\\\\x.wav\"}", 400, "wf5", ""},
    };
    for (const row& r : rows) {
        EXPECT_EQ(post("/rest/attendant/700@a.test/settings", r.body).status, r.status) << r.body;
        EXPECT_EQ(test_log::text(att_cell(r.column)), r.after) << r.body;
    }
    // "primary" was accepted with 200 above but is read-only: the account keeps its name.
    EXPECT_EQ(test_log::text(account_name(att)), "700");
    EXPECT_TRUE(test_log::logged("REST: Unsupported call for attendant settings: POST /rest/attendant/700@a.test/settings"));
    EXPECT_EQ(call("PUT", "/rest/ivrnode/710@a.test/settings", "{\"wavfile\":\"../x\"}").status, 400);
    EXPECT_EQ(call("PUT", "/rest/ivrnode/710@a.test/settings", "{\"wavfile\":\"menu.wav\"}").body, "{}");
    EXPECT_EQ(call("DELETE", "/rest/ivrnode/710@a.test/settings").status, 404);
    EXPECT_TRUE(test_log::logged("REST: Unsupported call for IVR node settings: DELETE /rest/ivrnode/710@a.test/settings"));

    // The administrator of the other tenant may neither read nor write these settings.
    sign_in(session_level_tenant, 0, b);
    EXPECT_EQ(get("/rest/attendant/700@a.test/settings").status, 403);
    EXPECT_EQ(post("/rest/attendant/700@a.test/settings", "{\"timeout\":\"1\"}").status, 403);
}

// ".." is refused as a whole path segment, not as characters, so "a/b..c.wav" passes. A backslash
// separates segments just as a slash does, and a leading one of either kind is refused.
TEST(prompt_path_allowed, cases) {
    struct row {
        const char* value;
        bool allowed;
    } rows[] = {{"", true}, {"greeting.wav", true}, {"a/b..c.wav", true}, {"/abs.wav", false},
                {"..", false}, {"a/../b", false}, {"a\\..\\b", false}, {"\\x", false}};
    for (const row& r : rows) EXPECT_EQ(prompt_path_allowed(str(r.value)), r.allowed) << r.value;
}

}  // namespace type_settings_test
