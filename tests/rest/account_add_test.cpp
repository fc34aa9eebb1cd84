// Adding accounts over REST: who may, the quota of each type, one extension
// with its details, CSV import and update, deletion by name, and the copy of
// an account with its rows and recordings.
#include "config/columns/attendants.h"
#include "config/columns/cells.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/locations.h"
#include "config/columns/macs.h"
#include "config/columns/pnp_parms.h"
#include "config/columns/user_alias.h"
#include "config/columns/users.h"
#include "config/settings_catalogue.h"
#include "core/escape.h"
#include "core/file.h"
#include "rest/account_add.h"
#include "tests/rest/rest_test_util.h"
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

namespace account_add_test {

namespace {

using test_log::logged;

// SetUp signs nobody in itself. The tests that go through REST each pick the level they need with
// sign_in, while the quota and recording tests call the functions directly.
class account_add_test : public rest_test {
protected:
    int t = 0;
    void SetUp() override {
        rest_test::SetUp();
        t = tenant("a.test");
    }
    // Looks only in tenant t, so a name that exists in b.test alone is not found. The tests read 0
    // as "no such account in a.test".
    int id_of(const char* name) { return account_find_by_alias(t, str(name)); }
    // Goes from the alias to the users row, from there to the row in the extensions table, and
    // then to the column by its name. Nothing here handles a name that is not found, so a test
    // first makes sure the account exists and is an extension.
    std::string ext(const char* name, const char* column) {
        return s(extensions::rows.get(type_row(id_of(name)), column_named(extensions::rows, str(column))));
    }
};

TEST_F(account_add_test, quotas) {
    // Each row gives the limit's text, the number of hunts already there and whether one more may
    // be added. The count must stay below the limit: 1 of 2 passes, 2 of 2 does not. An empty text
    // is no limit even with 5 accounts, but text that is no number refuses the first account just
    // as 0 does.
    struct case_row {
        const char* limit;   // max_hunts
        int existing;
        bool ok;
    } rows[] = {{"", 5, true}, {"2", 1, true}, {"2", 2, false}, {"x", 0, false}, {"0", 0, false}};
    // Runs on over all rows so that no name comes twice: the first row makes h0 to h4, the second
    // h5, the third h6 and h7.
    int made = 0;
    for (const case_row& r : rows) {
        // Starts every row from zero hunts. Otherwise the five of the first row would count
        // against the limit of 2 in the second, and its expected pass would fail.
        users::rows.delete_rows(users::type, str("hunts"));
        for (int i = 0; i < r.existing; i++) account(t, ("h" + std::to_string(made++)).c_str(), "hunts");
        domains::rows.set(t, domains::max_hunts, str(r.limit), true, false);
        EXPECT_EQ(account_type_quota_ok(t, str("hunts")), r.ok) << r.limit << " " << r.existing;
    }
    // Types without a quota column, and no type at all, are never held back.
    domains::rows.set(t, domains::max_extensions, str("0"), true, false);
    EXPECT_TRUE(account_type_quota_ok(t, str("orbits")));
    EXPECT_TRUE(account_type_quota_ok(t, str("")));
    EXPECT_TRUE(account_type_quota_ok(t, str("modify")));
    // The cell that left the three types above alone does stop extensions, which shows that the 0
    // was in force while they passed.
    EXPECT_FALSE(account_type_quota_ok(t, str("extensions")));
}

// Each type's quota is the tenant cell its text names.
TEST_F(account_add_test, each_type_reads_its_quota_cell) {
    // The limit is given as a column name and resolved at run time by column_named, so a new type
    // with a quota needs just one more pair here.
    struct case_row {
        const char* type;
        const char* limit;
    } rows[] = {{"extensions", "max_extensions"}, {"attendants", "max_attendants"},
                {"callingcards", "max_callingcards"}, {"hunts", "max_hunts"}, {"hoots", "max_hoots"},
                {"srvflags", "max_srvflags"}, {"ivrnodes", "max_ivrnodes"}, {"doors", "max_doors"},
                {"acds", "max_acds"}, {"conferences", "max_conferences"}, {"colines", "max_colines"}};
    for (const case_row& r : rows) {
        SCOPED_TRACE(r.type);
        EXPECT_TRUE(account_type_quota_ok(t, str(r.type)));
        // At this moment no other quota cell holds 0, because each round empties its cell again at
        // the end. A type that read a different column would still pass and so fail the next
        // check.
        domains::rows.set(t, column_named(domains::rows, str(r.limit)), str("0"), true, false);
        EXPECT_FALSE(account_type_quota_ok(t, str(r.type)));
        domains::rows.set(t, column_named(domains::rows, str(r.limit)), str(), true, false);
    }
}

TEST_F(account_add_test, clone_recording_files) {
    // The result is not looked at, so a directory that already exists is no failure. If it could
    // not be made, the asserted writes that follow stop the test.
    mkdir("recordings", 0755);
    ASSERT_TRUE(write_file(str("RIFF-audio"), str("recordings/att7.wav")));
    ASSERT_TRUE(write_file(str(""), str("recordings/empty.wav")));
    // Only a file that exists and has content is copied, and then the column names the copy: att7
    // becomes att9. A value starting with $s, a missing file and an empty file keep their value.
    // Paths that lead out of the root lose the column altogether, whether they start with "..",
    // are absolute or climb back from inside recordings.
    struct case_row {
        const char* value;
        const char* after;   // the column's value after, "-" when left out
    } rows[] = {
        {"$s/moh/a.wav", "$s/moh/a.wav"},
        {"recordings/none.wav", "recordings/none.wav"},
        {"recordings/empty.wav", "recordings/empty.wav"},
        {"recordings/att7.wav", "recordings/att9.wav"},
        {"../pbx.xml", "-"},
        {"/etc/passwd", "-"},
        {"recordings/../pbx.xml", "-"},
        {"", ""},
    };
    for (const case_row& r : rows) {
        std::map<str, str> cells{{str("wavfile"), str(r.value)}};
        clone_recording_file(str("wavfile"), cells, str("recordings/att9.wav"));
        auto it = cells.find(str("wavfile"));
        // A removed column and an empty one are different results: "-" means that the map no
        // longer has the key, while the last case expects the key to remain with an empty value.
        EXPECT_EQ(it == cells.end() ? "-" : s(it->second), r.after) << r.value;
    }
    // The cases after att7 were given the same target, so this also shows that none of them wrote
    // over the copy, not even the one naming /etc/passwd.
    EXPECT_EQ(s(load_file(str("recordings/att9.wav"))), "RIFF-audio");
    // A link below the root that leads out of it is left out too.
    ASSERT_EQ(symlink("/etc/hostname", "recordings/link.wav"), 0);
    // The text of this path stays below recordings and has no "..", so comparing text is not
    // enough to refuse it; the link has to be followed to see where it ends.
    std::map<str, str> cells{{str("wavfile"), str("recordings/link.wav")}};
    clone_recording_file(str("wavfile"), cells, str("recordings/att8.wav"));
    EXPECT_EQ(cells.count(str("wavfile")), 0u);
    // No such column: nothing.
    std::map<str, str> other{{str("x"), str("y")}};
    // The size must stay 1: looking the column up must not insert an empty "wavfile" into a map
    // that lacked it, as operator[] of std::map would.
    clone_recording_file(str("wavfile"), other, str("recordings/att8.wav"));
    EXPECT_EQ(other.size(), 1u);
}

TEST_F(account_add_test, permission) {
    // Level 4 stands for no session at all, since the loop signs out for it. tenant_id is a flag
    // and not a row number: nonzero signs in under a.test, 0 under b.test.
    struct case_row {
        int level;
        int tenant_id;
        const char* ac_dom_admin;
        int status;
    } rows[] = {
        {4, 0, "true", 403},
        {session_level_user, 0, "true", 403},
        {session_level_tenant, 0, "true", 403},   // another tenant's administrator
        {session_level_tenant, 1, "true", 200},
        {session_level_tenant, 1, "false", 403},
        {session_level_admin, 0, "false", 200},
        {session_level_root, 0, "false", 200},
    };
    int other = tenant("b.test");
    for (const case_row& r : rows) {
        // Written anew for each row, because a tenant's administrator needs both the own tenant
        // and "true" here, while the admin and root levels get in with "false".
        ctrl_write_setting(setting_ac_dom_admin, str(r.ac_dom_admin));
        if (r.level == 4) sign_out();
        else sign_in(r.level, 0, r.tenant_id ? t : other);
        EXPECT_EQ(get("/rest/domain/a.test/addacc").status, r.status) << r.level << " " << r.ac_dom_admin;
        // The empty object names no source, type or target, so a caller who is let in gets 404.
        // The others still get 403, so permission is decided before the body matters.
        EXPECT_EQ(post("/rest/domain/a.test/cloneaccount", "{}").status, r.status == 200 ? 404 : r.status);
    }
}

TEST_F(account_add_test, add_one_extension) {
    sign_in(session_level_tenant, 0, t);
    // The location has to exist in the tenant before the request, which gives the name HQ; the
    // account then stores this row's number, as checked further down.
    int location = locations::rows.new_row(false);
    locations::rows.set(location, locations::domain, str(t), false, false);
    locations::rows.set(location, locations::name, str("HQ"), true, false);
    // The slash in account_ext joins two names of one account, so 100 and +4930100 must lead to
    // the same row. The plain "{}" in answer shows that the other members sent here, pnp included,
    // count as known ones.
    rest_response r = post("/rest/domain/a.test/addacc",
                        "{\"type\":\"extensions\",\"account_ext\":\"100/+4930100\",\"first_name\":\"Ann\","
                        "\"last_name\":\"Lee\",\"password\":\"sip-Secret-1\",\"mb_pin\":\"4829\",\"email\":\"ann@x.test\","
                        "\"department\":\"R&D\",\"location\":\"HQ\",\"mac\":\"0004f2aabbcc\",\"vendor\":\"Acme\","
                        "\"pnp\":\"ignored\"}");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{}");
    int e = id_of("100");
    ASSERT_GT(e, 0);
    EXPECT_EQ(account_find_by_alias(t, str("+4930100")), e);
    EXPECT_EQ(ext("100", "first_name"), "Ann");
    // Member and column names differ in places: last_name goes to display_name, and email goes to
    // email_address.
    EXPECT_EQ(ext("100", "display_name"), "Lee");
    EXPECT_EQ(ext("100", "password"), "sip-Secret-1");
    EXPECT_EQ(ext("100", "mb_pin"), "4829");
    EXPECT_EQ(ext("100", "email_address"), "ann@x.test");
    EXPECT_EQ(ext("100", "web_pass").size(), 16u);   // none given: a random one
    EXPECT_EQ(ext("100", "prompts"), "{}");
    EXPECT_EQ(s(users::rows.get(e, users::department)), "R&D");
    EXPECT_EQ(s(users::rows.get(e, users::location)), std::to_string(location));
    // The address is posted in lower case and looked up in upper case. The phone row refers to the
    // account by its users row, e, and not by its row in the extensions table.
    int phone = macs::rows.find(macs::adr, str("0004F2AABBCC"));
    ASSERT_GT(phone, 0);
    EXPECT_EQ(s(macs::rows.get(phone, macs::vendor)), "Acme");
    EXPECT_EQ(s(macs::rows.get(phone, macs::user)), std::to_string(e));

    // A name in use, a type that is none, an empty name: refused with the
    // account code's word and the member it concerns, nothing made.
    struct refusal {
        // The field in the answer follows the member the client sent: account_ext for extensions,
        // account for the other types. A single blank counts as no name, and a name is taken
        // across types: hunts cannot have 100 because an extension holds it.
        const char* body;
        const char* answer;
    } refusals[] = {
        {"{\"type\":\"extensions\",\"account_ext\":\"100\"}", "{\"error\":\"user_exists\",\"field\":\"account_ext\"}"},
        {"{\"type\":\"nothing\",\"account\":\"7\"}", "{\"error\":\"invalid_user_type\",\"field\":\"type\"}"},
        {"{\"type\":\"spaceships\"}", "{\"error\":\"invalid_user_type\",\"field\":\"type\"}"},
        {"{\"type\":\"extensions\",\"account_ext\":\"\"}", "{\"error\":\"no_username\",\"field\":\"account_ext\"}"},
        {"{\"type\":\"hunts\",\"account\":\" \"}", "{\"error\":\"no_username\",\"field\":\"account\"}"},
        {"{\"type\":\"hunts\",\"account\":\"100\"}", "{\"error\":\"user_exists\",\"field\":\"account\"}"},
    };
    for (const refusal& x : refusals) {
        // Counted before each request, so that a refusal which left a half-made users row behind
        // would show as a difference.
        size_t before = users::rows.row_count();
        r = post("/rest/domain/a.test/addacc", x.body);
        EXPECT_EQ(r.status, 400) << x.body;
        EXPECT_EQ(r.body, x.answer) << x.body;
        EXPECT_EQ(users::rows.row_count(), before) << x.body;
    }
    EXPECT_EQ(id_of("7"), 0);
    // Other types: one account per blank-separated piece.
    r = post("/rest/domain/a.test/addacc", "{\"type\":\"hunts\",\"account\":\"600 601/6010\"}");
    EXPECT_EQ(r.body, "{}");
    EXPECT_TRUE(account_is_hunt_group(id_of("600")));
    // A blank separates accounts and a slash separates the names of one account, so "600 601/6010"
    // makes two accounts, the second with two names.
    EXPECT_EQ(id_of("6010"), id_of("601"));
    // The quota: max_extensions 2 refuses a third.
    domains::rows.set(t, domains::max_extensions, str("2"), true, false);
    // The refused requests made nothing and hunts are not counted, so 100 is the only extension so
    // far. 101 is the second of 2 and fits, and 102 then gets 403, not the 400 of a bad body.
    EXPECT_EQ(post("/rest/domain/a.test/addacc", "{\"type\":\"extensions\",\"account_ext\":\"101\"}").body, "{}");
    EXPECT_EQ(post("/rest/domain/a.test/addacc", "{\"type\":\"extensions\",\"account_ext\":\"102\"}").status, 403);
    EXPECT_EQ(id_of("102"), 0);
    // PUT adds as POST does.
    EXPECT_EQ(call("PUT", "/rest/domain/a.test/addacc", "{\"type\":\"orbits\",\"account\":\"700\"}").body, "{}");
    EXPECT_GT(id_of("700"), 0);

    // Deletion by name in any case; an unknown name answers false.
    EXPECT_EQ(call("DELETE", "/rest/domain/a.test/addacc/600").body, "true");
    EXPECT_EQ(id_of("600"), 0);
    EXPECT_EQ(call("DELETE", "/rest/domain/a.test/addacc/NOBODY").body, "false");
    EXPECT_EQ(call("PATCH", "/rest/domain/a.test/addacc").status, 404);
}

// The add reads its own members only: any other is named in the answer and
// the log, never taken in silence; a body of known members answers "{}".
TEST_F(account_add_test, members_it_does_not_read_are_named) {
    sign_in(session_level_tenant, 0, t);
    // The ignored members come back sorted, not in the order sent: email_address, mb_enable, cfa
    // is answered as cfa, email_address, mb_enable. The log line lists them in the same order, and
    // the status stays 200 because the account was made.
    struct row {
        const char* body;
        const char* answer;
        const char* line;   // the log line, none when empty
    } rows[] = {
        {"{\"type\":\"extensions\",\"account_ext\":\"120\",\"email\":\"a@x.test\"}", "{}", ""},
        {"{\"type\":\"extensions\",\"account_ext\":\"121\",\"email_address\":\"b@x.test\",\"mb_enable\":\"false\","
         "\"cfa\":\"200\"}",
         "{\"ignored\":[\"cfa\",\"email_address\",\"mb_enable\"]}",
         "REST: Ignored members cfa, email_address, mb_enable in adding accounts to tenant a.test"},
        {"{\"type\":\"hunts\",\"account\":\"620\",\"members\":[1]}", "{\"ignored\":[\"members\"]}",
         "REST: Ignored members members in adding accounts to tenant a.test"},
    };
    for (const row& r : rows) {
        // Without this, the line logged for one row would still be found while the next is
        // checked.
        log_clear();
        rest_response got = post("/rest/domain/a.test/addacc", r.body);
        EXPECT_EQ(got.status, 200) << r.body;
        EXPECT_EQ(got.body, r.answer) << r.body;
        if (*r.line) { EXPECT_TRUE(logged(r.line)) << r.body; }
        else { EXPECT_FALSE(test_log::logged_prefix("REST: Ignored members")) << r.body; }
    }
    EXPECT_EQ(ext("120", "email_address"), "a@x.test");
    EXPECT_GT(id_of("121"), 0);
    // email_address is the column's name but not a member the add reads (that is email), so the
    // column must have stayed empty although a value was posted.
    EXPECT_EQ(ext("121", "email_address"), "");
    EXPECT_NE(ext("121", "cfa"), "200");
    EXPECT_GT(id_of("620"), 0);
    // A refusal that made nothing names no ignored member: nothing was added.
    log_clear();
    EXPECT_EQ(post("/rest/domain/a.test/addacc", "{\"type\":\"extensions\",\"account_ext\":\"120\",\"x\":\"1\"}").status,
              400);
    EXPECT_FALSE(test_log::logged_prefix("REST: Ignored members"));
    // A known member of the wrong type is refused as before.
    EXPECT_EQ(post("/rest/domain/a.test/addacc", "{\"type\":\"extensions\",\"account_ext\":\"122\",\"email\":7}").body,
              "{\"error\":\"wrong_type\",\"field\":\"email\"}");
}

TEST_F(account_add_test, csv_import_and_update) {
    sign_in(session_level_admin, 0);
    int other = tenant("b.test");
    // An account of another tenant whose tenant and row numbers go into the CSV's domain and id
    // columns. If the import took them, 110 would land in b.test or share the row of 900.
    int foreign = account(other, "900");
    // Covers the shapes a CSV may have: semicolons as separator, both kinds of line end, and a
    // quoted cell whose doubled quotes become single ones, giving Mc "Q". The blank in the alias
    // cell joins two names of one account, unlike in the account member, where it separates
    // accounts.
    std::string csv = "type;alias;first_name;password;domain;id;department\n"
                      "extensions;110 4711;\"Mc \"\"Q\"\"\";pw110-Secret;" + std::to_string(other) + ";" +
                      std::to_string(type_row(foreign)) + ";Ops\r\n"
                      "hunts;610;;;;;\n";
    // The empty type leaves the choice to the type column of each line, so one import makes an
    // extension and a hunt group. The text must be escaped because it holds quotes and line ends.
    rest_response r = post("/rest/domain/a.test/addacc", "{\"type\":\"\",\"csv\":" + std::string("\"") +
                                                          s(json_escape_utf8(str(csv.c_str()))) + "\"}");
    EXPECT_EQ(r.body, "{}");
    int e = id_of("110");
    ASSERT_GT(e, 0);
    EXPECT_EQ(id_of("4711"), e);
    EXPECT_EQ(ext("110", "first_name"), "Mc \"Q\"");
    EXPECT_EQ(ext("110", "password"), "pw110-Secret");
    EXPECT_EQ(s(users::rows.get(e, users::department)), "Ops");
    // The columns that tie the account to a tenant and a row are not taken.
    EXPECT_EQ(s(users::rows.get(e, users::domain)), std::to_string(t));
    EXPECT_NE(type_row(e), type_row(foreign));
    EXPECT_TRUE(account_is_hunt_group(id_of("610")));

    // Update: "modify" reads csv1; type and alias name the account.
    std::string update = "alias,type,first_name,alias2\n110,extensions,Maria,x\nnobody,extensions,Z,y\n";
    r = post("/rest/domain/a.test/addacc", "{\"type\":\"modify\",\"csv\":\"type,alias\\nextensions,999\","
                                           "\"csv1\":\"" + s(json_escape_utf8(str(update.c_str()))) + "\"}");
    // A line whose account is not found does not fail the request: 110 is changed, and "nobody"
    // shows up in the log alone.
    EXPECT_EQ(r.body, "{}");
    EXPECT_EQ(ext("110", "first_name"), "Maria");
    // 999 stood in csv, which an update leaves unread, so no account may have come of it.
    EXPECT_EQ(id_of("999"), 0);
    EXPECT_TRUE(logged("Account nobody not found in domain a.test for the update"));
    // A refused line gives its word.
    r = post("/rest/domain/a.test/addacc", "{\"csv\":\"type\\talias\\nextensions\\t110\"}");
    // A refused CSV line is reported with status 200 and the error in the body, unlike the 400 for
    // a single add. The separator here is a tab, and the type member is left out.
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{\"error\":\"user_exists\",\"field\":\"csv\"}");
}

TEST_F(account_add_test, clone) {
    sign_in(session_level_tenant, 0, t);
    int source = account(t, "101");
    int row = type_row(source);
    // Every part of the source gets a value of its own, in the extension's row, the users row and
    // two tables that point to the user, so that the checks can tell what was copied, emptied or
    // made new.
    extensions::rows.set(row, extensions::first_name, str("Bob"), false, false);
    extensions::rows.set(row, extensions::password, str("src-Secret-1"), false, false);
    extensions::rows.set(row, extensions::web_pass, str("src-Web-Pass-1"), false, false);
    extensions::rows.set(row, extensions::mb_pin, str("4829"), false, false);
    extensions::rows.set(row, extensions::email_address, str("bob@x.test"), true, false);
    users::rows.set(source, users::department, str("Ops"), true, false);
    // The cells and pnp_parms rows belong to the account through its users row number. The copy
    // needs rows of its own with its own number there.
    int cell = cells::rows.new_row(false);
    cells::rows.set(cell, cells::number, str("+4917012"), false, false);
    cells::rows.set(cell, cells::user, str(source), true, false);
    int parm = pnp_parms::rows.new_row(false);
    pnp_parms::rows.set(parm, pnp_parms::user, str(source), false, false);
    pnp_parms::rows.set(parm, pnp_parms::name, str("p1"), true, false);

    rest_response r = post("/rest/domain/a.test/cloneaccount", "{\"from\":\"101\",\"type\":\"extensions\",\"to\":[\"102\"]}");
    EXPECT_EQ(r.body, "true");
    int copy = id_of("102");
    ASSERT_GT(copy, 0);
    EXPECT_NE(copy, source);
    EXPECT_EQ(ext("102", "first_name"), "Bob");
    EXPECT_EQ(ext("102", "email_address"), "");
    // The copy's user does not hold the source's credentials.
    EXPECT_EQ(ext("102", "password").size(), 16u);
    EXPECT_NE(ext("102", "password"), "src-Secret-1");
    EXPECT_EQ(ext("102", "web_pass").size(), 16u);
    EXPECT_EQ(ext("102", "mb_pin"), "");
    EXPECT_EQ(s(users::rows.get(copy, users::department)), "Ops");
    EXPECT_NE(s(users::rows.get(copy, users::epid)), s(users::rows.get(source, users::epid)));
    EXPECT_EQ(cells::rows.count(cells::user, str(copy)), 1);
    EXPECT_EQ(pnp_parms::rows.count(pnp_parms::user, str(copy)), 1);
    // The alias column of users holds a row number in user_alias. Had it been copied as it stood,
    // it would lead to the source's name, 101.
    EXPECT_EQ(s(user_alias::rows.get(users::rows.get(copy, users::alias).to_int(), user_alias::name)), "102");

    // All of these end in 404, so the log tells them apart: a wrong type, a "to" that is no array,
    // an unknown source or a broken body is logged as unsupported, while a name already in use is
    // not.
    struct case_row {
        const char* body;
        int status;
        bool unsupported;
    } rows[] = {
        {"{\"from\":\"101\",\"type\":\"hunts\",\"to\":[\"103\"]}", 404, true},
        {"{\"from\":\"101\",\"type\":\"extensions\",\"to\":\"103\"}", 404, true},
        {"{\"from\":\"nobody\",\"type\":\"extensions\",\"to\":[\"103\"]}", 404, true},
        {"{\"from\":\"101\",\"type\":\"extensions\",\"to\":[\"102\"]}", 404, false},   // name in use
        {"not json", 404, true},
    };
    for (const case_row& q : rows) {
        log_clear();
        r = post("/rest/domain/a.test/cloneaccount", q.body);
        EXPECT_EQ(r.status, q.status) << q.body;
        EXPECT_EQ(logged("REST: Unsupported clone request: POST /rest/domain/a.test/cloneaccount"), q.unsupported) << q.body;
    }
    EXPECT_EQ(get("/rest/domain/a.test/cloneaccount").status, 404);
    // 101 and 102 already fill the limit of 2, so copying is held to the same quota as adding and
    // answers 403 as well.
    domains::rows.set(t, domains::max_extensions, str("2"), true, false);
    EXPECT_EQ(post("/rest/domain/a.test/cloneaccount", "{\"from\":\"101\",\"type\":\"extensions\",\"to\":[\"103\"]}")
                  .status,
              403);
}

TEST_F(account_add_test, clone_an_attendant_with_recordings) {
    sign_in(session_level_admin, 0);
    mkdir("recordings", 0755);
    ASSERT_TRUE(write_file(str("RIFF-att"), str("recordings/att5.wav")));
    int source = account(t, "800", "attendants");
    int row = type_row(source);
    // Four columns for four outcomes: a file to copy, a $s value that stays shared, a missing file
    // whose value is kept, and a path out of the root that is dropped.
    attendants::rows.set(row, attendants::wavfile, str("recordings/att5.wav"), false, false);
    attendants::rows.set(row, attendants::wf2, str("$s/shared.wav"), false, false);
    attendants::rows.set(row, attendants::wf3, str("recordings/missing.wav"), false, false);
    attendants::rows.set(row, attendants::wf4, str("../pbx.xml"), true, false);
    EXPECT_EQ(post("/rest/domain/a.test/cloneaccount", "{\"from\":\"800\",\"type\":\"attendants\",\"to\":[\"801\"]}").body,
              "true");
    int copy = id_of("801");
    int copy_row = type_row(copy);
    // The copied file is named after the copy's users row, so a copy in row 12 would get
    // recordings/att12.wav, and two accounts do not share one file.
    std::string wav = "recordings/att" + std::to_string(copy) + ".wav";
    EXPECT_EQ(s(attendants::rows.get(copy_row, attendants::wavfile)), wav);
    EXPECT_EQ(s(load_file(str(wav.c_str()))), "RIFF-att");
    EXPECT_EQ(s(attendants::rows.get(copy_row, attendants::wf2)), "$s/shared.wav");
    EXPECT_EQ(s(attendants::rows.get(copy_row, attendants::wf3)), "recordings/missing.wav");
    // Leaving the column out of the copied cells shows up here as an empty value. The clone as a
    // whole still succeeds.
    EXPECT_EQ(s(attendants::rows.get(copy_row, attendants::wf4)), "");
}

}  // namespace

}  // namespace account_add_test
