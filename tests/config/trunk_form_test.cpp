// The trunk saves of the form, the management API and the trunk text, the
// deletion with its dependants, the CO lines, and the edit-form loaders, over
// a small installation of two tenants.
#include "account_fixture.h"
#include "config/columns/colines.h"
#include "config/columns/dial_plan.h"
#include "config/columns/dial_plan_entry.h"
#include "config/columns/trunks.h"
#include "config/columns/user_alias.h"
#include "config/columns/users.h"
#include "config/settings.h"
#include "config/trunk_activation.h"
#include "config/trunk_form.h"
#include "core/log.h"
#include "core/str.h"
#include "storage/table.h"
#include <map>
#include <string>
#include <vector>

namespace trunk_form_test {

using account_test::s;
using account_test::t;

namespace {

// Tenant 1 (country code 1) with trunks 12 "Alpha" (password "secret", a
// CO line "co1", two dial-plan entries, an alias bound to it) and 15 "Beta";
// tenant 2 (no dial plan) with its own trunk 20 "Alpha".
const account_test::row_file installation[] = {
    {"domains/1.xml", "<country_code>1</country_code><name>alpha.net</name>"},
    {"domains/2.xml", "<country_code>44</country_code><name>beta.org</name>"},
    {"domain_alias/1.xml", "<domain>1</domain><name>alpha.net</name>"},
    {"domain_alias/2.xml", "<domain>2</domain><name>beta.org</name>"},
    {"dial_plan/1.xml", "<domain>1</domain><name>Main</name>"},
    {"dial_plan_entry/1.xml", "<id>1</id><pattern>*</pattern><trunk>12</trunk>"},
    {"dial_plan_entry/2.xml", "<id>1</id><pattern>9*</pattern><trunk>12</trunk>"},
    {"dial_plan_entry/3.xml", "<id>1</id><pattern>8*</pattern><trunk>15</trunk>"},
    {"trunks/12.xml", "<domain>1</domain><hru>own</hru><name>Alpha</name><reg_pass>secret</reg_pass>"
                      "<type>register</type><uuid>u-12</uuid>"},
    {"trunks/15.xml", "<domain>1</domain><name>Beta</name><type>gateway</type>"},
    {"trunks/20.xml", "<domain>2</domain><name>Alpha</name><reg_pass>other</reg_pass><type>gateway</type>"},
    {"users/30.xml", "<alias>5</alias><domain>1</domain><id>1</id><type>colines</type>"},
    {"user_alias/5.xml", "<domain>1</domain><name>co1</name><user>30</user>"},
    {"user_alias/6.xml", "<domain>1</domain><name>4711</name><trunk>12</trunk><user>0</user>"},
    {"colines/1.xml", "<trunk>12</trunk><type>old</type>"},
    {"mohs/3.xml", "<domain>1</domain><file>hold.wav</file><name>Hold</name><type>file</type>"},
};

using attrs = std::map<str, str>;

// The attributes of a logged-in tenant. The saves read the tenant from "domain" and write their
// error marks into the same map, so a test that looks for a mark should know what the map already
// holds.
attrs session(int tenant) { return attrs{{str("domain"), str(tenant)}}; }

// Builds the submitted values. A field left out and a field given as "" are different inputs, and
// several rules below depend on that.
attrs fields(std::initializer_list<std::pair<const char*, const char*>> list) {
    attrs out;
    for (const auto& [k, v] : list) out[str(k)] = str(v);
    return out;
}

// Looks the column up by its name, so that names such as "global" can be written as plain text.
std::string cell(int row, const char* column) { return s(trunks::rows.get(row, column_named(trunks::rows, str(column)))); }
// Tells a missing attribute from an empty one. It uses find() because operator[] would add the key
// it looks for.
std::string at(const attrs& a, const char* key) {
    auto it = a.find(str(key));
    return it == a.end() ? "<absent>" : s(it->second);
}

class trunk_form_test : public account_test::account_dir_test {
protected:
    void SetUp() override {
        account_test::account_dir_test::SetUp();
        install(installation);
        settings_apply_defaults();
        log_set_level(log_trunk, str("9"));
    }
    void TearDown() override {
        log_set_level(log_trunk, str("0"));
        account_test::account_dir_test::TearDown();
    }
};

// Blanks, tabs and line ends around a name are cut off before the check. Letters, digits, inner
// blanks and the signs of the first row pass; a colon, comma, at sign or non-ASCII letter is
// refused, and so is a name that is empty after trimming. A name must be free only within its
// tenant: "Beta" is taken by trunk 15 in tenant 1 but can be used in tenant 2.
TEST_F(trunk_form_test, names_are_trimmed_checked_and_unique_per_tenant) {
    struct row {
        const char* name;
        int tenant;
        const char* error;      // the attribute set to "true", or "" for a save
        const char* refused;    // the name attribute kept
    };
    const row rows[] = {
        {" \tSIP-1 _+./& x\r\n", 1, "", ""},
        {"a:b", 1, "dom_name", "a:b"},
        {"a,b", 1, "dom_name", "a,b"},
        {"a@b", 1, "dom_name", "a@b"},
        {"M\xc3\xbcller", 1, "dom_name", "M\xc3\xbcller"},
        {"  \t ", 1, "dom_name", ""},
        {"Beta", 1, "dom_exists", "Beta"},
        {"Beta", 2, "", ""},
    };
    for (const row& r : rows) {
        attrs a = session(r.tenant);
        // An empty trunk field asks for a new row.
        attrs f = fields({{"name", r.name}, {"trunk", ""}, {"type", "gateway"}});
        // Kept to show that a refused save leaves no half-made row behind.
        int before = trunks::rows.size();
        trunk_save_from_form(a, f);
        if (*r.error) {
            EXPECT_EQ(at(a, r.error), "true") << r.name;
            // The refused text goes back under a different attribute for each error: "tname" for a
            // bad name, "name" for one already taken.
            EXPECT_EQ(at(a, std::string(r.error) == "dom_name" ? "tname" : "name"), r.refused) << r.name;
            EXPECT_EQ(trunks::rows.size(), before) << r.name;
            continue;
        }
        // The form's save returns nothing; it writes the number of the new row back into the trunk
        // field.
        int id = s(f[str("trunk")]).empty() ? 0 : f[str("trunk")].to_int();
        ASSERT_GT(id, 0) << r.name;
        // The expected text is trimmed here in the same way, so the first row must be stored as
        // "SIP-1 _+./& x".
        EXPECT_EQ(cell(id, "name"), std::string(str(r.name).trim(str(" \t\r\n")).data(),
                                                 size_t(str(r.name).trim(str(" \t\r\n")).length())));
        EXPECT_EQ(cell(id, "domain"), std::to_string(r.tenant));
        EXPECT_EQ(cell(id, "uuid").size(), 36u);
        EXPECT_EQ(at(a, "name"), "<absent>");
    }
    EXPECT_EQ(log_texts().empty(), false);
}

// Covers updates of an existing row: which cells stay when their field is not sent, and which
// saves are refused.
TEST_F(trunk_form_test, form_updates_keep_their_rules) {
    attrs a = session(1);
    // Under its own name: saved; the password stays without the field; the
    // row's own request-URI template stays, the empty From and To get the
    // header rules every trunk gets; reg_global is the column global,
    // "global" is ignored.
    attrs f = fields({{"name", "Alpha"}, {"trunk", "12"}, {"reg_global", "true"}, {"global", "no"}, {"codecs", ""}});
    trunk_save_from_form(a, f);
    // A trunk does not collide with its own name; only another row of the tenant counts as a
    // duplicate.
    EXPECT_EQ(at(a, "dom_exists"), "<absent>");
    EXPECT_EQ(cell(12, "reg_pass"), "secret");
    EXPECT_EQ(cell(12, "hru"), "own");
    EXPECT_EQ(cell(12, "hf"), "{from}");
    EXPECT_EQ(cell(12, "ht"), "{to}");
    EXPECT_EQ(cell(12, "global"), "true");
    // No type was sent, so the form's save leaves the stored one. The API's save treats most
    // absent columns differently.
    EXPECT_EQ(cell(12, "type"), "register");
    EXPECT_EQ(cell(12, "uuid"), "u-12");
    // An empty password field empties it.
    f = fields({{"name", "Alpha"}, {"trunk", "12"}, {"reg_pass", ""}});
    trunk_save_from_form(a, f);
    // Here the field is present and empty, which is an order to clear the password, while its
    // absence above kept it.
    EXPECT_EQ(cell(12, "reg_pass"), "");
    // Under another trunk's name: refused.
    f = fields({{"name", "Beta"}, {"trunk", "12"}, {"type", "x"}});
    trunk_save_from_form(a, f);
    EXPECT_EQ(at(a, "dom_exists"), "true");
    EXPECT_EQ(cell(12, "name"), "Alpha");
    // Another tenant's trunk is not touched.
    a = session(1);
    // Trunk 20 belongs to tenant 2 and the session to tenant 1. The session was made anew because
    // the old one still carries dom_exists.
    f = fields({{"name", "Taken"}, {"trunk", "20"}, {"type", "x"}});
    trunk_save_from_form(a, f);
    EXPECT_EQ(cell(20, "name"), "Alpha");
    EXPECT_EQ(cell(20, "type"), "gateway");
}

// The default plan depends on whether the tenant has a dial plan, not on whether it has trunks:
// tenant 2 already owns trunk 20 and still gets one.
TEST_F(trunk_form_test, a_new_trunk_gets_the_tenants_first_dial_plan) {
    attrs a = session(2);
    attrs f = fields({{"name", "Second"}, {"trunk", ""}});
    // Tenant 2 has a trunk but no dial plan yet.
    trunk_save_from_form(a, f);
    int first = f[str("trunk")].to_int();
    int plan = dial_plan::rows.find(dial_plan::domain, str("2"));
    // The row number is used for the next lookup, so the test stops if no plan was made.
    ASSERT_GT(plan, 0);
    EXPECT_EQ(s(dial_plan::rows.get(plan, dial_plan::name)), "Default");
    // Country code 44 gives the plan with one entry, and that entry leads to the trunk just saved.
    EXPECT_EQ(dial_plan_entry::rows.count(dial_plan_entry::trunk, str(first)), 1);
    attrs g = fields({{"name", "Third"}, {"trunk", ""}});
    trunk_save_from_form(a, g);
    // The third trunk finds a plan in place, so no second one is made for it.
    EXPECT_EQ(dial_plan::rows.find_all(dial_plan::domain, str("2")).size(), 1u);
    // The loader shows what was stored.
    attrs shown;
    // Takes the number as text, exactly as the save left it in the trunk field.
    trunk_load_form_attributes(shown, f[str("trunk")]);
    EXPECT_EQ(at(shown, "tname"), "Second");
    EXPECT_EQ(at(shown, "trunk"), s(f[str("trunk")]));
}

TEST_F(trunk_form_test, api_saves) {
    attrs a = session(1);
    // An add: first words, empty absent columns, no use_epid.
    attrs p = fields({{"name", "Api"}, {"reg_account", "first second"}, {"outbound_proxy", "  1.2.3.4:5060 x"},
                      {"use_epid", "true"}, {"reg_pass", "pw"}});
    int id = trunk_save_from_parameters(a, p);
    ASSERT_GT(id, 0);
    // The number is returned and also written into the parameters, as the form's save does.
    EXPECT_EQ(s(p[str("trunk")]), std::to_string(id));
    EXPECT_EQ(cell(id, "reg_account"), "first");
    EXPECT_EQ(cell(id, "outbound_proxy"), "1.2.3.4:5060");
    EXPECT_EQ(cell(id, "codecs"), "");
    // The parameter was sent as "true", but this save does not take it over.
    EXPECT_EQ(cell(id, "use_epid"), "");
    EXPECT_EQ(cell(id, "uuid").size(), 36u);
    EXPECT_EQ(cell(id, "domain"), "1");
    EXPECT_EQ(at(a, "name"), "<absent>");

    struct row {
        const char* what;
        int tenant;
        attrs parameters;
        int result;
    };
    // The first five rows have to be refused, each for another reason; the last is a valid update
    // that leaves out the password.
    const std::vector<row> rows = {
        {"another tenant's trunk", 1, fields({{"name", "Mine"}, {"trunk", "20"}}), 0},
        {"no such row", 1, fields({{"name", "Ghost"}, {"trunk", "99"}}), 0},
        {"not a number", 1, fields({{"name", "Ghost"}, {"trunk", "x"}}), 0},
        {"duplicate", 1, fields({{"name", "Beta"}, {"trunk", "12"}}), 0},
        {"bad name", 1, fields({{"name", "a:b"}}), 0},
        {"own trunk without password", 1, fields({{"name", "Alpha"}, {"trunk", "12"}, {"type", "proxy"}}), 12},
    };
    // Copied on purpose: the save writes into its parameters, and the table is constant.
    for (row r : rows) {
        // A fresh session for each row, so that an error mark of one case cannot reach the next.
        attrs s1 = session(r.tenant);
        EXPECT_EQ(trunk_save_from_parameters(s1, r.parameters), r.result) << r.what;
    }
    EXPECT_EQ(cell(20, "name"), "Alpha");
    EXPECT_EQ(cell(20, "reg_pass"), "other");
    // A number without a row is refused; it does not create the row under that number.
    EXPECT_FALSE(trunks::rows.exists(99));
    EXPECT_EQ(cell(12, "type"), "proxy");
    // The password is the exception among absent parameters: it stays when not sent. Sent empty,
    // as below, it is cleared.
    EXPECT_EQ(cell(12, "reg_pass"), "secret");
    attrs s2 = session(1);
    attrs clear = fields({{"name", "Alpha"}, {"trunk", "12"}, {"reg_pass", ""}});
    EXPECT_EQ(trunk_save_from_parameters(s2, clear), 12);
    EXPECT_EQ(cell(12, "reg_pass"), "");
}

// Both saves end in the same completion: an empty From brings in the default rules, a From that is
// set leaves empty neighbours empty. Trunk 12 sent without templates loses its "own" URI and gets
// all three defaults; trunk 15 sent with "{from-clip}" keeps an empty request URI and To.
TEST_F(trunk_form_test, every_save_gives_the_same_header_rules) {
    const char* const own_uri = "<sip:{local-uri-number}@{trunk-host}>";
    struct row {
        const char* what;
        bool form;   // the form's save, else the API's
        attrs given;
        const char* hru;
        const char* hf;
        const char* ht;
    };
    const std::vector<row> rows = {
        {"a new trunk by the form", true, fields({{"name", "Form"}, {"trunk", ""}}), "{request-uri}", "{from}", "{to}"},
        {"a new trunk by the API", false, fields({{"name", "Api"}}), "{request-uri}", "{from}", "{to}"},
        {"the form's own templates", true,
         fields({{"name", "Own"}, {"trunk", ""}, {"hru", own_uri}, {"hf", "sip:{ani}@{domain}"}, {"ht", ""}}), own_uri,
         "sip:{ani}@{domain}", ""},
        // The API save empties what it is not sent: the rules come back.
        {"an API update sending none", false, fields({{"name", "Alpha"}, {"trunk", "12"}}), "{request-uri}", "{from}",
         "{to}"},
        {"an API update sending its From only", false, fields({{"name", "Beta"}, {"trunk", "15"}, {"hf", "{from-clip}"}}),
         "", "{from-clip}", ""},
    };
    // A copy again, since the lookup below and the saves both change the given values.
    for (row r : rows) {
        attrs a = session(1);
        int id = 0;
        // operator[] adds an empty trunk entry where the row has none, so the API's add is called
        // here with "trunk" present and empty.
        const bool made = r.given[str("trunk")].empty();
        // Has to be read before the save, to show afterwards that an update left the identity
        // alone.
        const str before = made ? str() : trunks::rows.get(r.given[str("trunk")].to_int(), trunks::uuid);
        if (r.form) {
            trunk_save_from_form(a, r.given);
            // The form reports the row through the trunk field, the API's save through its result.
            id = r.given[str("trunk")].to_int();
        } else {
            id = trunk_save_from_parameters(a, r.given);
        }
        ASSERT_GT(id, 0) << r.what;
        EXPECT_EQ(cell(id, "hru"), r.hru) << r.what;
        EXPECT_EQ(cell(id, "hf"), r.hf) << r.what;
        EXPECT_EQ(cell(id, "ht"), r.ht) << r.what;
        // A new trunk gets its identity; a stored one keeps what it had (row
        // 15, of an older version, none).
        if (made) EXPECT_EQ(cell(id, "uuid").size(), 36u) << r.what;
        else EXPECT_EQ(cell(id, "uuid"), s(before)) << r.what;
        // What the row file holds is what the next start reads.
        EXPECT_NE(row_text("trunks/" + std::to_string(id) + ".xml").find("<hf>" + std::string(r.hf) + "</hf>"),
                  std::string::npos)
            << r.what;
    }
    // A trunk text that empties the From template gets the rules back.
    attrs a = session(1);
    // Relies on the last case above, which left "{from-clip}" as the From and an empty request
    // URI. The line empties the From, and the completion then fills both.
    trunk_apply_text(15, str("headerfrom:\n"), a);
    EXPECT_EQ(cell(15, "hf"), "{from}");
    EXPECT_EQ(cell(15, "hru"), "{request-uri}");
}

TEST_F(trunk_form_test, trunk_text) {
    attrs a = session(1);
    trunk_apply_text(12,
                     str("RegPass: ********\nANI: 4930\nwrtcDESTname: web\noutboundproxy: 1.2.3.4:5060\n"
                         "code:: after two\ncodecs\nname: Renamed\n# type: comment\n#type: x\n"
                         "tname: Beta\ncolines: co1:pri co2\n"),
                     a);
    // A password of asterisks stands for the hidden one and leaves the stored password in place.
    EXPECT_EQ(cell(12, "reg_pass"), "secret");
    EXPECT_EQ(cell(12, "remote_party"), "4930");
    EXPECT_EQ(cell(12, "wrtc_dest_name"), "web");
    EXPECT_EQ(cell(12, "outbound_proxy"), "1.2.3.4:5060");
    EXPECT_EQ(cell(12, "code"), "after two");
    EXPECT_EQ(cell(12, "codecs"), "");
    EXPECT_EQ(cell(12, "type"), "register");
    // A taken name is refused as in the form.
    EXPECT_EQ(cell(12, "name"), "Alpha");
    EXPECT_EQ(at(a, "dom_exists"), "true");
    // co1 stays with its new type; co2 is a new CO-line account.
    int_set lines = colines::rows.find_all(colines::trunk, str("12"));
    // The value "co1:pri co2" is a list split at blanks, each item a name with an optional type
    // after a colon. The known co1 keeps its row 1, whose type goes from "old" to "pri".
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(s(colines::rows.get(1, colines::type)), "pri");
    EXPECT_GT(user_alias::rows.find(user_alias::name, str("co2")), 0);

    // No colines line: they stay; a valid tname renames; an empty regpass empties.
    trunk_apply_text(12, str("tname: Gamma\r\nregpass:\r\n"), a);
    // The text had "\r\n" line ends; the carriage return must not become part of the name or count
    // as a password.
    EXPECT_EQ(cell(12, "name"), "Gamma");
    EXPECT_EQ(cell(12, "reg_pass"), "");
    // A text without a colines line leaves both lines alone. The next text has the line with an
    // empty value, which means that the trunk has none, so both are removed.
    EXPECT_EQ(colines::rows.find_all(colines::trunk, str("12")).size(), 2u);
    trunk_apply_text(12, str("regpass: new\ncolines:\n"), a);
    EXPECT_EQ(cell(12, "reg_pass"), "new");
    EXPECT_EQ(colines::rows.find_all(colines::trunk, str("12")).size(), 0u);
    // Account 30 belonged to co1 and goes with its CO line.
    EXPECT_FALSE(users::rows.exists(30));
    // No such trunk: nothing.
    trunk_apply_text(77, str("tname: X\n"), a);
    EXPECT_FALSE(trunks::rows.exists(77));
}

// The refused calls come first, because the last one removes the row they are tested on. Trunk 12
// belongs to tenant 1, so the session of tenant 2 cannot delete it.
TEST_F(trunk_form_test, deletion_takes_the_dependants_and_only_in_the_tenant) {
    attrs other = session(2);
    trunk_delete(other, 12);
    EXPECT_TRUE(trunks::rows.exists(12));
    attrs a = session(1);
    trunk_delete(a, 99);
    // An unknown number deletes nothing: trunks 12, 15 and 20 are all still there.
    EXPECT_EQ(trunks::rows.size(), 3);
    trunk_delete(a, 12);
    EXPECT_FALSE(trunks::rows.exists(12));
    EXPECT_FALSE(users::rows.exists(30));
    EXPECT_EQ(colines::rows.find_all(colines::trunk, str("12")).size(), 0u);
    EXPECT_FALSE(dial_plan_entry::rows.exists(1));
    EXPECT_FALSE(dial_plan_entry::rows.exists(2));
    // This entry of the same plan leads to trunk 15, so only the entries of the deleted trunk are
    // taken out, not the plan's others.
    EXPECT_TRUE(dial_plan_entry::rows.exists(3));
    // The alias has user 0 and is tied to the trunk by its trunk cell alone, so removing the CO
    // line's account would not have caught it.
    EXPECT_FALSE(user_alias::rows.exists(6));
}

// The loaders copy a row into attributes for an edit form. The trunk's name appears as "tname",
// and the password and the UUID are left out.
TEST_F(trunk_form_test, loaders) {
    attrs a;
    trunk_load_form_attributes(a, str("12"));
    EXPECT_EQ(at(a, "trunk"), "12");
    EXPECT_EQ(at(a, "tname"), "Alpha");
    EXPECT_EQ(at(a, "hru"), "own");
    EXPECT_EQ(at(a, "reg_pass"), "<absent>");
    EXPECT_EQ(at(a, "uuid"), "<absent>");
    // Goes through every value, so that the password cannot slip out under another key either.
    for (const auto& [k, v] : a) EXPECT_NE(s(v), "secret") << s(k);
    attrs b;
    // A text that names no trunk is handed back as it came, and the other attributes are set to
    // empty, not left out.
    trunk_load_form_attributes(b, str("x"));
    EXPECT_EQ(at(b, "trunk"), "x");
    EXPECT_EQ(at(b, "tname"), "");
    EXPECT_EQ(at(b, "type"), "");
    attrs m;
    moh_load_form_attributes(m, 3);
    EXPECT_EQ(at(m, "moh_id"), "3");
    EXPECT_EQ(at(m, "moh_name"), "Hold");
    EXPECT_EQ(at(m, "moh_file"), "hold.wav");
    EXPECT_EQ(at(m, "moh_domain"), "1");
    attrs none;
    // With number 0 all five attributes must exist and be empty; at() would return "<absent>" for
    // one that was not set.
    moh_load_form_attributes(none, 0);
    for (const char* k : {"moh_id", "moh_name", "moh_type", "moh_file", "moh_domain"}) EXPECT_EQ(at(none, k), "") << k;
}

}  // namespace

}  // namespace trunk_form_test
