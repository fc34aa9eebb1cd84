/*
 * Sends SOAP management requests through soap_request_dispatch and compares the reply, the stored
 * rows and the log with what is expected. The fixture makes three tenants and two extensions,
 * run() wraps a request body in an envelope, and small helpers cut the answer out of the reply. A
 * refused request still ends with status 200, so a refusal shows in the body (Index 0, Ok false or
 * an empty response element) and usually in a log line. The steps of one test share the tables and
 * the log, so many steps build on rows made before them, and the log is cleared where an older
 * line could satisfy a check.
 */
#include "integrations/soap/soap_dispatch.h"
#include "integrations/soap/soap_routing.h"
#include "calls/hand_over.h"
#include "config/account_delete.h"
#include "config/tenant_create.h"
#include "config/groups.h"
#include "config/columns/acds.h"
#include "config/columns/conferences.h"
#include "config/columns/dial_plan.h"
#include "config/columns/dial_plan_entry.h"
#include "config/columns/domain_alias.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/extlog.h"
#include "config/columns/hoots.h"
#include "config/columns/locations.h"
#include "config/columns/registrations.h"
#include "config/columns/schedules.h"
#include "config/columns/trunks.h"
#include "config/columns/users.h"
#include "features/codes/scheduled_calls.h"
#include "features/group/conference_schedules.h"
#include "config/lookup.h"
#include "core/int_set.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "tests/common/account_rows.h"
#include "tests/common/loaded_dir.h"
#include "web/web_session.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace soap_management_test {

namespace {

// Copies by length rather than up to a terminator, so a zero byte inside a value would be kept and
// show up in a comparison.
std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }
str t(const std::string& v) { return str(v.c_str(), int(v.size())); }
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
// The response element's content.
std::string inner(const std::string& reply, const std::string& element) {
    // The tag has to appear exactly like this, without attributes. With element "a" and reply
    // "<a>x</a>" the positions are 0 and 4; the start then moves on by 1 + 2 to 3, and substr(3,
    // 1) gives "x".
    size_t a = reply.find("<" + element + ">");
    size_t b = reply.find("</" + element + ">");
    // A marker instead of an empty string, because an element that is present but empty is an
    // answer of its own in several tests and must differ from a missing one.
    if (a == std::string::npos || b == std::string::npos) return "<none>";
    a += element.size() + 2;
    return reply.substr(a, b - a);
}
// Reads the first Index only; stoi stops at the "<" of the closing tag, and 7 is the length of
// "<Index>". Since a missing element gives -1, a check for 0 also proves that the reply carried an
// Index.
int index_of(const std::string& reply) {
    size_t a = reply.find("<Index>");
    return a == std::string::npos ? -1 : std::stoi(reply.substr(a + 7));
}
// Counts the rows of the activity-log table whose whole message equals the text. These are table
// rows and not lines of the log that log_clear() empties, so a count covers everything the test
// has done so far.
int extlog_count(const std::string& text) {
    int n = 0;
    for (int row = extlog::rows.first(); row > 0; row = extlog::rows.next(row))
        if (s(extlog::rows.get(row, extlog::m)) == text) n++;
    return n;
}

// Base of every test here: it prepares the tenants and extensions and offers the calls that send a
// request as a system administrator.
class soap_management_test : public loaded_dir_test {
protected:
    // Row ids, filled in by SetUp; a valid id is above 0. Three tenants are kept so that a change
    // landing in the wrong one can be noticed.
    int tenant = 0, other = 0, fallback = 0, anna = 0, foreign = 0;
    web_session root;
    void SetUp() override {
        loaded_dir_test::SetUp();
        tenant = account_rows::add_tenant("t1.test");
        other = account_rows::add_tenant("t2.test");
        // A tenant owning "localhost": a mistyped tenant must not land here.
        fallback = account_rows::add_tenant("localhost");
        // Both extensions are called "100", in different tenants, so a lookup that ignored the
        // tenant could hit the wrong one. The last argument becomes the extension's password,
        // which the reset test relies on.
        anna = account_rows::add_extension(tenant, "100", "sip");
        foreign = account_rows::add_extension(other, "100", "sip");
        // Without this level the dispatcher makes no reply for management requests, as the last
        // part of every_management_request_reaches_its_handler shows for a tenant-level session.
        root.level = session_level_root;
    }
    // Returns the whole reply text for inner() and index_of(). Use it only for requests that are
    // to be answered with 200 and "Ok", which includes refused ones.
    std::string run(const std::string& request) {
        // Starts at a value that is no success, so a dispatch that left the status alone would
        // fail the check below.
        int status = 0;
        str reason, reply;
        soap_request_dispatch(root, t("<s:Envelope xmlns:s=\"x\"><s:Body>" + request + "</s:Body></s:Envelope>"),
                              status, reason, reply);
        // EXPECT and not ASSERT: the fatal form returns without a value and so does not compile in
        // a function that returns a string.
        EXPECT_EQ(status, 200);
        EXPECT_EQ(s(reason), "Ok");
        return s(reply);
    }
    // Gives the account that holds the name in the given tenant, or 0 when the name is free there.
    int alias_account(int in, const char* name) { return account_find_by_alias(in, str(name)); }
};

// Follows new accounts from the request to the account row, the type row, the names and both logs,
// then checks that refused creations add no account row.
TEST_F(soap_management_test, create_account) {
    // Taken before the first creation: the request carries two names, yet the table may grow by
    // one row only.
    int users_before = users::rows.size();
    // Type in capitals, the names under a prefix with two blanks between them.
    std::string r = run("<CreateAccount><Domain>t1.test</Domain><Type>ACDS</Type><p:Name>700  sales</p:Name>"
                        "</CreateAccount>");
    int acd = index_of(r);
    ASSERT_GT(acd, 0) << r;
    EXPECT_TRUE(has(r, "<sns:CreateAccountResponse><Index>"));
    // The type was sent as "ACDS"; it is stored in lower case, the form that the other checks of
    // this column compare with.
    EXPECT_EQ(s(users::rows.get(acd, users::type)), "acds");
    EXPECT_EQ(alias_account(tenant, "700"), acd);
    EXPECT_EQ(alias_account(tenant, "sales"), acd);
    // The account's id column holds the number of its row in the table of its type, so the type
    // row is reached through the account row.
    EXPECT_TRUE(acds::rows.exists(users::rows.get(acd, users::id).to_int()));
    // Everything made is written.
    EXPECT_FALSE(acds::rows.is_dirty(users::rows.get(acd, users::id).to_int()));
    // A dirty row would be one whose change is still waiting to be written; both the type row and
    // the account row have to be done when the answer is there.
    EXPECT_FALSE(users::rows.is_dirty(acd));
    EXPECT_EQ(users::rows.size(), users_before + 1);

    // A password is masked in the activity log and the log line.
    int ext = index_of(run("<CreateAccount><Domain>t1.test</Domain><Type>extensions</Type><Name>150</Name>"
                           "<password>s3cret</password><comment>desk</comment></CreateAccount>"));
    ASSERT_GT(ext, 0);
    // Exactly one entry: the password setting is recorded once, with its value replaced.
    EXPECT_EQ(extlog_count("SOAP: Create account value password to ********"), 1);
    EXPECT_TRUE(test_log::logged("Other parameter password, ********"));
    // The counterpart of the line above: finding the masked line alone would not rule out that the
    // plain one was logged as well.
    EXPECT_FALSE(test_log::logged("Other parameter password, s3cret"));
    EXPECT_EQ(s(users::rows.get(ext, users::comment)), "desk");
    // Masking is for the logs only; the type row gets the value from the request. The comment, in
    // contrast, goes to the account row, so one request fills columns of two tables.
    EXPECT_EQ(s(extensions::rows.get(users::rows.get(ext, users::id).to_int(), extensions::password)), "s3cret");
    EXPECT_FALSE(extensions::rows.is_dirty(users::rows.get(ext, users::id).to_int()));
    EXPECT_FALSE(users::rows.is_dirty(ext));

    // A CO line gets no type row and no settings.
    int acds_before = acds::rows.size();
    // The comment is sent on purpose: the check below that it stays empty shows that settings are
    // skipped for this type.
    int coline = index_of(run("<CreateAccount><Domain>t1.test</Domain><Type>colines</Type><Name>co1</Name>"
                              "<comment>x</comment></CreateAccount>"));
    ASSERT_GT(coline, 0);
    EXPECT_EQ(s(users::rows.get(coline, users::type)), "colines");
    EXPECT_TRUE(users::rows.get(coline, users::comment).empty());
    EXPECT_EQ(acds::rows.size(), acds_before);

    // One refused creation: a label for the trace, the content of the request and the log line
    // that gives the reason. The first and the last case expect the same wording although one has
    // an unsuitable type and the other a taken name.
    struct row {
        const char* what;
        std::string request;
        const char* log;
    } refused[] = {
        {"no account type", "<Domain>t1.test</Domain><Type>trunks</Type><Name>900</Name>", "User already exists 900"},
        {"empty tenant", "<Domain></Domain><Type>acds</Type><Name>901</Name>", "Invalid SOAP message"},
        {"mistyped tenant", "<Domain>t3.test</Domain><Type>acds</Type><Name>902</Name>", "Wrong domain t3.test"},
        {"name taken", "<Domain>t1.test</Domain><Type>hunts</Type><Name>703 sales</Name>",
         "User already exists 703 sales"},
    };
    for (const row& c : refused) {
        SCOPED_TRACE(c.what);
        // Needed in each round, as two cases expect a line beginning "User already exists" and
        // earlier steps have logged too.
        log_clear();
        int before = users::rows.size();
        // 0 and not -1: a refusal still answers with an Index element. In the last case "703" is
        // free and only "sales" is taken, and that is enough to refuse the whole request.
        EXPECT_EQ(index_of(run("<CreateAccount>" + c.request + "</CreateAccount>")), 0);
        EXPECT_TRUE(test_log::logged(c.log));
        EXPECT_EQ(users::rows.size(), before);
    }
    // The name from the mistyped-tenant case must not have turned up in the tenant that owns
    // "localhost" either.
    EXPECT_EQ(alias_account(fallback, "902"), 0);
}

// Checks that creating an account updates the group cache in place, and that this gives the same
// sets as building the cache anew.
TEST_F(soap_management_test, created_accounts_join_the_tenants_default_group) {
    // The group every tenant gets, its cache built as at a start.
    domain_default_group_create(tenant);
    // The existing extension is in the group once it is created, so its first group is the default
    // one, and its id is learned without looking the group up by name.
    int group = group_account_groups(tenant, anna).front();
    ASSERT_GT(group, 0);
    int ext = index_of(run("<CreateAccount><Domain>t1.test</Domain><Type>extensions</Type><Name>150</Name>"
                           "<password>s3cret</password></CreateAccount>"));
    int acd = index_of(run("<CreateAccount><Domain>t1.test</Domain><Type>acds</Type><Name>700</Name></CreateAccount>"));
    ASSERT_GT(ext, 0);
    ASSERT_GT(acd, 0);
    // The answers are computed while the array is initialised, so all queries have run before the
    // first one is compared. A queue is no member and has no permission of its own, yet members
    // may pick up its calls.
    const struct {
        const char* what;
        bool answer, expected;
    } checks[] = {
        {"the extension is a member", group_account_groups(tenant, ext).contains(group), true},
        {"the queue is none", group_account_groups(tenant, acd).contains(group), false},
        {"the extension has the web", group_permission(tenant, ext, str("web")), true},
        {"and is among its holders", group_permission_holders(tenant, str("web")).contains(ext), true},
        {"the queue has not", group_permission(tenant, acd, str("web")), false},
        {"the extension may pick up the first", group_permission_for(tenant, ext, anna, str("pickup")), true},
        {"the first may pick up the queue", group_permission_for(tenant, anna, acd, str("pickup")), true},
    };
    for (const auto& c : checks) EXPECT_EQ(c.answer, c.expected) << c.what;
    // What a rebuild of the cache answers.
    const group_cache_entry* entry = group_cache_find(tenant, group);
    ASSERT_NE(entry, nullptr);
    // Copies, taken before the rebuild, because the entry they come from is about to be rebuilt
    // and would no longer show the state that the creations left.
    int_set members = entry->members, pickup = group_scope_find(*entry, str("pickup"))->accounts;
    group_cache_rebuild(tenant);
    // Looked up again, since a pointer obtained before the rebuild need not point to a live entry
    // afterwards.
    entry = group_cache_find(tenant, group);
    ASSERT_NE(entry, nullptr);
    // Compared as text, so that a failure prints both sets and shows which account differs.
    EXPECT_EQ(s(members.to_text()), s(entry->members.to_text()));
    EXPECT_EQ(s(pickup.to_text()), s(group_scope_find(*entry, str("pickup"))->accounts.to_text()));
}

// Columns that tie an account to its tenant, type row or name are treated as unknown parameters,
// both on creation and when a single parameter is set.
TEST_F(soap_management_test, settings_never_move_an_account) {
    // "id" and "alias" would tie the account to another type row or name.
    int other_row = users::rows.get(foreign, users::id).to_int();
    int acd = index_of(run("<CreateAccount><Domain>t1.test</Domain><Type>extensions</Type><Name>160</Name>"
                           "<id>" + std::to_string(other_row) + "</id><alias>1</alias></CreateAccount>"));
    // The account made here is an extension, despite the variable's name. The forbidden settings
    // do not stop the creation; they are dropped and logged.
    ASSERT_GT(acd, 0);
    // Had the id setting been applied, the new account would share the type row of the extension
    // in the other tenant.
    EXPECT_NE(users::rows.get(acd, users::id).to_int(), other_row);
    EXPECT_TRUE(test_log::logged("Unknown parameter id"));
    EXPECT_TRUE(test_log::logged("Unknown parameter alias"));
    EXPECT_EQ(users::rows.get(acd, users::domain).to_int(), tenant);
    // From here on, "Unknown parameter domain" can only come from the request that follows.
    log_clear();
    std::string r = run("<SetExtensionParameterRequest><Extension>100@t1.test</Extension><Parameter>domain</Parameter>"
                        "<Value>" + std::to_string(other) + "</Value></SetExtensionParameterRequest>");
    // Unlike the creation above, which succeeds without the odd settings, setting just one unknown
    // parameter is answered with false.
    EXPECT_EQ(inner(r, "sns:SetExtensionParameterResponse"), "<Ok>false</Ok>");
    EXPECT_EQ(users::rows.get(anna, users::domain).to_int(), tenant);
    EXPECT_TRUE(test_log::logged("Unknown parameter domain"));
}

// Walks one queue through refused changes, a real change and its deletion. The returned Index
// tells which account was found and not whether anything was changed.
TEST_F(soap_management_test, modify_and_delete_account) {
    int acd = index_of(run("<CreateAccount><Domain>t1.test</Domain><Type>acds</Type><Name>700 sales</Name>"
                           "</CreateAccount>"));
    ASSERT_GT(acd, 0);
    // Remembered now, because after the deletion the account row is gone and could no longer lead
    // to the type row.
    int row = users::rows.get(acd, users::id).to_int();
    // Names are compared as stored.
    EXPECT_EQ(index_of(run("<ModifyAccount><Domain>t1.test</Domain><Type>acds</Type><Name>SALES</Name>"
                           "<comment>x</comment></ModifyAccount>")), 0);
    EXPECT_TRUE(test_log::logged("Could not find user SALES"));
    // Another type changes nothing and names the account.
    EXPECT_EQ(index_of(run("<ModifyAccount><Domain>t1.test</Domain><Type>hunts</Type><Name>700</Name>"
                           "<comment>x</comment><timeout>9</timeout></ModifyAccount>")), acd);
    EXPECT_TRUE(test_log::logged("Could not find hunts account 700"));
    // The request had one setting for the account row and one for the type row; with the wrong
    // type neither may be written, hence the two checks.
    EXPECT_TRUE(users::rows.get(acd, users::comment).empty());
    EXPECT_TRUE(acds::rows.get(row, acds::timeout).empty());
    // Settings in byte order of their names.
    log_clear();
    // The type in capitals still matches. The unknown settings are sent as zb, then za, so the
    // order found in the log cannot simply be that of the request.
    EXPECT_EQ(index_of(run("<ModifyAccount><Domain>t1.test</Domain><Type>ACDS</Type><Name>sales</Name><zb>1</zb>"
                           "<za>2</za><timeout>9</timeout></ModifyAccount>")), acd);
    EXPECT_EQ(s(acds::rows.get(row, acds::timeout)), "9");
    std::vector<std::string> unknown;
    // The texts come in the order they were logged, and rfind with position 0 tests for a prefix.
    // Comparing the whole list also proves that no other setting, such as timeout, was reported as
    // unknown.
    for (const std::string& line : test_log::texts())
        if (line.rfind("Unknown parameter", 0) == 0) unknown.push_back(line);
    EXPECT_EQ(unknown, (std::vector<std::string>{"Unknown parameter za", "Unknown parameter zb"}));
    // A mistyped tenant changes nothing in the default tenant.
    account_rows::add_account(fallback, "acds", acds::rows.new_row(false), {"700"});
    // The default tenant now has its own "700" of the same type. A request falling back to that
    // tenant would find this account and return its id instead of 0.
    EXPECT_EQ(index_of(run("<ModifyAccount><Domain>t9.test</Domain><Type>acds</Type><Name>700</Name>"
                           "<comment>typo</comment></ModifyAccount>")), 0);
    EXPECT_TRUE(test_log::logged("Wrong domain t9.test"));
    // Any type deletes the account of the name.
    EXPECT_EQ(index_of(run("<DeleteAccount><Domain>t1.test</Domain><Type>whatever</Type><Name>700</Name>"
                           "</DeleteAccount>")), acd);
    // Deleting by the name "700" takes the account, its type row and its second name "sales"
    // along.
    EXPECT_FALSE(users::rows.exists(acd));
    EXPECT_FALSE(acds::rows.exists(row));
    EXPECT_EQ(alias_account(tenant, "sales"), 0);
    // The same name once more, now with the right type: nothing is left to find, so the answer is
    // 0.
    EXPECT_EQ(index_of(run("<DeleteAccount><Domain>t1.test</Domain><Type>acds</Type><Name>700</Name>"
                           "</DeleteAccount>")), 0);
}

// Sets one parameter at a time and distinguishes three answers: true, false and an empty response
// element. The cases share one extension, so the values checked at the end are the sum of all of
// them.
TEST_F(soap_management_test, set_extension_parameter) {
    int hoot = account_rows::add_account(tenant, "hoots", hoots::rows.new_row(false), {"300"});
    (void)hoot;
    // Two plans, one in each tenant. The domain column holds the tenant's row id as text, which is
    // what decides whether the extension may use the plan.
    int plan = dial_plan::rows.new_row(false);
    dial_plan::rows.set(plan, dial_plan::name, str("foreign"), false, false);
    dial_plan::rows.set(plan, dial_plan::domain, str(other), false, false);
    int own_plan = dial_plan::rows.new_row(false);
    dial_plan::rows.set(own_plan, dial_plan::name, str("own"), false, false);
    dial_plan::rows.set(own_plan, dial_plan::domain, str(tenant), false, false);
    users::rows.set(anna, users::credit, str("10"), false, false);
    int row = users::rows.get(anna, users::id).to_int();
    // The answer is the full content of the response element, so "" means an empty element and not
    // a missing one. An empty log text means that the log is not looked at for that case.
    struct row_case {
        const char* what;
        const char* extension;
        const char* parameter;
        const char* value;
        const char* answer;
        const char* log;
    } cases[] = {
        {"a paging group", "300@t1.test", "comment", "x", "<Ok>false</Ok>", ""},
        {"no account", "999@t1.test", "comment", "x", "<Ok>false</Ok>", ""},
        {"mistyped tenant", "100@t3.test", "comment", "x", "<Ok>false</Ok>", ""},
        {"plan of another tenant", "100@t1.test", "dial_plan", "foreign", "",
         "SetExtensionParameterRequest: Dial plan foreign not found in domain t1.test"},
        {"own plan", "100@t1.test", "dial_plan", "own", "", ""},
        {"check-sync and more", "100@t1.test", "check-sync-now", "1", "", "Anybody still set check-sync?"},
        {"letter case of dial_plan", "100@t1.test", "Dial_plan", "own", "<Ok>false</Ok>", "Unknown parameter Dial_plan"},
        {"credit", "100@t1.test", "add-credit", "2.50", "<Ok>true</Ok>", ""},
        {"password", "100@t1.test", "password", "n3w", "<Ok>true</Ok>", ""},
        {"users column", "100@t1.test", "comment", "front", "<Ok>true</Ok>", ""},
    };
    for (const row_case& c : cases) {
        SCOPED_TRACE(c.what);
        log_clear();
        std::string r = run(std::string("<SetExtensionParameterRequest><Extension>") + c.extension + "</Extension>"
                            "<Parameter>" + c.parameter + "</Parameter><Value>" + c.value + "</Value>"
                            "</SetExtensionParameterRequest>");
        EXPECT_EQ(inner(r, "sns:SetExtensionParameterResponse"), c.answer);
        // Tests the first character; for the cases without an expected line it is the terminator
        // and the check is skipped.
        if (*c.log) {
            EXPECT_TRUE(test_log::logged(c.log));
        }
    }
    // The plan is sent by name and stored as a row id. The later case with "Dial_plan" is refused,
    // as the letter case of this parameter counts.
    EXPECT_EQ(users::rows.get(anna, users::dial_plan).to_int(), own_plan);
    // An addition and not an assignment: 10 from the start plus 2.50 gives 12.5, stored without
    // the trailing zero.
    EXPECT_EQ(s(users::rows.get(anna, users::credit)), "12.5");
    EXPECT_EQ(s(extensions::rows.get(row, extensions::password)), "n3w");
    EXPECT_EQ(extlog_count("SOAP: Set password to ********"), 1);
    EXPECT_EQ(s(users::rows.get(anna, users::comment)), "front");
    // The extension in the other tenant is also called "100"; its comment shows that the change
    // stayed within the tenant.
    EXPECT_TRUE(users::rows.get(foreign, users::comment).empty());
}

// The password survives a reset unless KeepPassword is given as "FALSE"; leaving the element out
// counts as keeping it.
TEST_F(soap_management_test, reset_extension_keeps_passwords_unless_told) {
    int row = users::rows.get(anna, users::id).to_int();
    // The cases run on the same row and depend on their order: the first finds the password from
    // the fixture, the second empties it, and the third needs a new one.
    struct row_case {
        const char* keep;
        const char* password;
    } cases[] = {{nullptr, "sip"}, {"FALSE", ""}, {"TRUE", "x"}};
    for (const row_case& c : cases) {
        SCOPED_TRACE(c.keep ? c.keep : "absent");
        // Only the third case matches. The second one has cleared the password, so without a fresh
        // value a kept password could not be told from a cleared one.
        if (*c.password == 'x') extensions::rows.set(row, extensions::password, str("x"), false, false);
        std::string keep = c.keep ? std::string("<KeepPassword>") + c.keep + "</KeepPassword>" : "";
        std::string r = run("<ResetExtensionParameterRequest><Extension>100@t1.test</Extension>" + keep +
                            "</ResetExtensionParameterRequest>");
        // The reset is answered under the element name of the set request; there is no response
        // element of its own.
        EXPECT_EQ(inner(r, "sns:SetExtensionParameterResponse"), "<Ok>true</Ok>");
        EXPECT_EQ(s(extensions::rows.get(row, extensions::password)), c.password);
    }
    // One entry for each of the three resets, whatever was asked about the password.
    EXPECT_EQ(extlog_count("SOAP: Reset extension"), 3);
    // A reset with a tenant that does not exist must fail and not reach the "100" of another
    // tenant.
    std::string r = run("<ResetExtensionParameterRequest><Extension>100@t3.test</Extension>"
                        "</ResetExtensionParameterRequest>");
    EXPECT_EQ(inner(r, "sns:SetExtensionParameterResponse"), "<Ok>false</Ok>");
}

// Extensions and paging groups are both accounts, but each delete request accepts only its own
// kind, which the crossed deletion below checks.
TEST_F(soap_management_test, create_and_delete_extensions_and_paging_groups) {
    // Two names for one extension, and one setting in two spellings with opposite values; "false",
    // the value under the lower-case name, has to be the one stored.
    std::string r = run("<CreateExtension><Extension>200 201</Extension><Domain>t1.test</Domain><DND>true</DND>"
                        "<dnd>false</dnd><comment>c</comment></CreateExtension>");
    int ext = index_of(r);
    ASSERT_GT(ext, 0) << r;
    EXPECT_EQ(alias_account(tenant, "201"), ext);
    int row = users::rows.get(ext, users::id).to_int();
    EXPECT_EQ(s(extensions::rows.get(row, extensions::dnd)), "false");
    // The request names neither prompts nor an epid, so both are values that the creation fills in
    // itself.
    EXPECT_EQ(s(extensions::rows.get(row, extensions::prompts)), "{}");
    EXPECT_FALSE(users::rows.get(ext, users::epid).empty());
    EXPECT_EQ(extlog_count("SOAP: Create extension value dnd to false"), 1);
    // "202" is free but "201" belongs to the extension made above, and one taken name refuses the
    // request; the log names the whole list as sent.
    EXPECT_EQ(index_of(run("<CreateExtension><Extension>202 201</Extension><Domain>t1.test</Domain>"
                           "</CreateExtension>")), 0);
    EXPECT_TRUE(test_log::logged("User already exists 202 201"));
    EXPECT_EQ(index_of(run("<CreateExtension><Extension>203</Extension><Domain>t3.test</Domain></CreateExtension>")),
              0);
    EXPECT_TRUE(test_log::logged("Wrong domain t3.test"));

    int hoot = index_of(run("<CreatePaging><Name>300</Name><Domain>t1.test</Domain><display>Hall</display>"
                            "</CreatePaging>"));
    ASSERT_GT(hoot, 0);
    // A paging group is stored under the type "hoots", and its display setting lands in the row of
    // that table.
    EXPECT_EQ(s(users::rows.get(hoot, users::type)), "hoots");
    EXPECT_EQ(s(hoots::rows.get(users::rows.get(hoot, users::id).to_int(), hoots::display)), "Hall");
    // A value that is no secret appears in the log as it was sent.
    EXPECT_TRUE(test_log::logged("Other parameter display, Hall"));

    log_clear();
    // The name exists but belongs to a paging group, so the request for extensions answers false
    // and must leave the account in place.
    r = run("<DeleteExtension><Extension>300</Extension><Domain>t1.test</Domain></DeleteExtension>");
    EXPECT_EQ(inner(r, "sns:DeleteExtensionResponse"), "<Ok>false</Ok>");
    EXPECT_TRUE(users::rows.exists(hoot));
    // The tenant element is written in lower case here and is still understood.
    r = run("<DeletePaging><Name>300</Name><domain>t1.test</domain></DeletePaging>");
    EXPECT_EQ(inner(r, "sns:DeletePagingResponse"), "<Ok>true</Ok>");
    EXPECT_FALSE(users::rows.exists(hoot));
    // Either of the two names is enough to delete the extension.
    r = run("<DeleteExtension><Extension>200</Extension><Domain>t1.test</Domain></DeleteExtension>");
    EXPECT_EQ(inner(r, "sns:DeleteExtensionResponse"), "<Ok>true</Ok>");
    EXPECT_FALSE(users::rows.exists(ext));
    // Without a tenant the request is invalid, even though a "100" exists; no tenant is assumed.
    r = run("<DeleteExtension><Extension>100</Extension></DeleteExtension>");
    EXPECT_EQ(inner(r, "sns:DeleteExtensionResponse"), "<Ok>false</Ok>");
    EXPECT_TRUE(test_log::logged("Invalid SOAP message"));
}

// Repeated CreateDialplan requests for one name add entries to the existing plan. The test counts
// these entries and then deletes plans by their exact name.
TEST_F(soap_management_test, dial_plans) {
    // The trunk has to exist in the tenant beforehand, because an entry names it by its name and
    // the stored entry refers to its row.
    int trunk = trunks::rows.new_row(false);
    trunks::rows.set(trunk, trunks::name, str("carrier"), false, false);
    trunks::rows.set(trunk, trunks::domain, str(tenant), false, false);
    std::string r = run("<CreateDialplan><Name>out</Name><Domain>t1.test</Domain></CreateDialplan>");
    int plan = index_of(r);
    ASSERT_GT(plan, 0);
    EXPECT_TRUE(has(r, "<sns:CreateDialplanResponse>"));
    EXPECT_EQ(soap_find_dial_plan(tenant, str("out")), plan);
    // A plan in the other tenant, used below as the target to which an entry must not be moved.
    int foreign_plan = index_of(run("<CreateDialplan><Name>theirs</Name><Domain>t2.test</Domain></CreateDialplan>"));
    ASSERT_GT(foreign_plan, 0);
    // The expected index is 0 in all cases, also where an entry is added: only a newly made plan
    // is returned with its id.
    struct row_case {
        const char* what;
        std::string entry;
        int index;
        const char* log;
    } cases[] = {
        {"entry into the existing plan", "<Entry><pattern>9</pattern><trunk>carrier</trunk></Entry><Entry>"
                                         "<preference>5</preference></Entry>", 0, ""},
        {"the same pattern again", "<Entry><pattern>9</pattern></Entry>", 0, "dialplan pattern already exists 9"},
        {"no pattern", "<Entry><trunk>-</trunk></Entry>", 0, ""},
        {"no pattern again", "<Entry><trunk>+</trunk></Entry>", 0, "dialplan pattern already exists "},
        {"unknown trunk, moving entry", "<Entry><pattern>8</pattern><trunk>nowhere</trunk><id>" +
                                            std::to_string(foreign_plan) + "</id><bogus>1</bogus></Entry>", 0,
         "Could not find the trunk nowhere. Dialplan will not be setup right"},
    };
    // The cases build on each other: each repetition is refused because of the entry that the case
    // before it made.
    for (const row_case& c : cases) {
        SCOPED_TRACE(c.what);
        log_clear();
        EXPECT_EQ(index_of(run("<CreateDialplan><Name>out</Name><Domain>t1.test</Domain>" + c.entry +
                               "</CreateDialplan>")), c.index);
        if (*c.log) {
            EXPECT_TRUE(test_log::logged(c.log));
        }
    }
    // The log was cleared at the start of each round, so these two lines come from the last case
    // alone.
    EXPECT_TRUE(test_log::logged("Unknown parameter id"));
    EXPECT_TRUE(test_log::logged("Unknown parameter bogus"));
    int_set entries = dial_plan_entry::rows.find_all(dial_plan_entry::id, str(plan));
    // Patterns "9", none and "8" make three. The two repetitions add nothing, and the second Entry
    // element of the first case, which has only a preference, makes no entry of its own.
    EXPECT_EQ(entries.size(), 3);
    // The id column ties an entry to its plan; had the id setting been applied, the entry for "8"
    // would be found here.
    EXPECT_EQ(dial_plan_entry::rows.find_all(dial_plan_entry::id, str(foreign_plan)).size(), 0);
    int nine = dial_plan_entry::rows.find(dial_plan_entry::id, str(plan), dial_plan_entry::pattern, str("9"));
    EXPECT_EQ(dial_plan_entry::rows.get(nine, dial_plan_entry::trunk).to_int(), trunk);
    // The preference came in a separate Entry element without a pattern and still ended up on the
    // entry for "9".
    EXPECT_EQ(s(dial_plan_entry::rows.get(nine, dial_plan_entry::preference)), "5");
    // Found by an empty pattern. Its trunk is still "-", so the refused repetition with "+" did
    // not overwrite it.
    int dash = dial_plan_entry::rows.find(dial_plan_entry::id, str(plan), dial_plan_entry::pattern, str());
    EXPECT_EQ(s(dial_plan_entry::rows.get(dash, dial_plan_entry::trunk)), "-");
    int eight = dial_plan_entry::rows.find(dial_plan_entry::id, str(plan), dial_plan_entry::pattern, str("8"));
    // The entry is made even though its trunk is unknown; the trunk column just stays empty.
    EXPECT_TRUE(dial_plan_entry::rows.get(eight, dial_plan_entry::trunk).empty());
    EXPECT_EQ(index_of(run("<CreateDialplan><Name>x</Name><Domain>t3.test</Domain></CreateDialplan>")), 0);
    EXPECT_TRUE(test_log::logged("Wrong domain t3.test"));

    // Two plans of one name go together; another letter case is another name.
    int twin = dial_plan::rows.new_row(false);
    // Made directly in the table, because a request with this name would go to the existing plan
    // and not make a second one.
    dial_plan::rows.set(twin, dial_plan::name, str("out"), false, false);
    dial_plan::rows.set(twin, dial_plan::domain, str(tenant), false, false);
    r = run("<DeleteDialplan><Name>OUT</Name><Domain>t1.test</Domain></DeleteDialplan>");
    EXPECT_EQ(inner(r, "sns:DeleteDialplanResponse"), "<Ok>false</Ok>");
    EXPECT_TRUE(test_log::logged("dialplan(OUT) does not exists"));
    r = run("<DeleteDialplan><Name>out</Name><Domain>t1.test</Domain></DeleteDialplan>");
    // One Ok for each plan deleted, so two plans of the same name give two of them.
    EXPECT_EQ(inner(r, "sns:DeleteDialplanResponse"), "<Ok>true</Ok><Ok>true</Ok>");
    EXPECT_FALSE(dial_plan::rows.exists(plan));
    EXPECT_FALSE(dial_plan::rows.exists(twin));
    // The entries go with their plan; otherwise they would be left pointing to a row that no
    // longer exists.
    EXPECT_EQ(dial_plan_entry::rows.find_all(dial_plan_entry::id, str(plan)).size(), 0);
    EXPECT_TRUE(dial_plan::rows.exists(foreign_plan));
}

// Covers creating, rewriting and deleting trunks, with the tenant deciding which trunk a request
// may touch.
TEST_F(soap_management_test, trunks) {
    std::string r = run("<CreateTrunk><Name>carrier</Name><Domain>t1.test</Domain><Reg_Registrar>127.0.0.5 x"
                        "</Reg_Registrar><reg_pass>pw</reg_pass></CreateTrunk>");
    int trunk = index_of(r);
    ASSERT_GT(trunk, 0) << r;
    // A successful creation is answered with the Index alone; Ok appears only in some of the
    // refusals below.
    EXPECT_FALSE(has(r, "<Ok>"));
    // Sent as "Reg_Registrar" with a second word: the letter case of the name does not matter, and
    // the value is cut at the blank.
    EXPECT_EQ(s(trunks::rows.get(trunk, trunks::reg_registrar)), "127.0.0.5");
    EXPECT_EQ(trunks::rows.get(trunk, trunks::domain).to_int(), tenant);
    EXPECT_TRUE(test_log::logged("trunk parameter reg_pass, ********"));
    int theirs = index_of(run("<CreateTrunk><Name>theirs</Name><Domain>t2.test</Domain></CreateTrunk>"));
    ASSERT_GT(theirs, 0);
    // The answer is the exact content of the response. Ok false comes before the Index only where
    // the tenant is missing or unknown; the other refusals give just Index 0.
    struct row_case {
        const char* what;
        std::string request;
        const char* answer;
    } cases[] = {
        {"colon in the name", "<Name>a:b</Name><Domain>t1.test</Domain>", "<Index>0</Index>"},
        {"missing tenant", "<Name>x</Name>", "<Ok>false</Ok><Index>0</Index>"},
        {"mistyped tenant", "<Name>x</Name><Domain>t3.test</Domain>", "<Ok>false</Ok><Index>0</Index>"},
        {"name taken", "<Name>carrier</Name><Domain>t1.test</Domain>", "<Index>0</Index>"},
        {"another tenant's trunk", "<Name>moved</Name><Domain>t1.test</Domain><trunk>" + std::to_string(theirs) +
                                       "</trunk>", "<Index>0</Index>"},
    };
    for (const row_case& c : cases) {
        SCOPED_TRACE(c.what);
        int before = trunks::rows.size();
        EXPECT_EQ(inner(run("<CreateTrunk>" + c.request + "</CreateTrunk>"), "sns:CreateTrunkResponse"), c.answer);
        // A refusal must not leave a half-made trunk behind, so the size is compared in every
        // round.
        EXPECT_EQ(trunks::rows.size(), before);
    }
    // The log is not cleared in the loop, so the lines of all the cases can be checked together
    // here.
    EXPECT_TRUE(test_log::logged("There was a problem in creating the trunk"));
    EXPECT_TRUE(test_log::logged("Wrong domain name (t3.test)"));
    // The last case passed this trunk's id along with the first tenant's name; neither its name
    // nor its tenant may have changed.
    EXPECT_EQ(s(trunks::rows.get(theirs, trunks::name)), "theirs");
    EXPECT_EQ(trunks::rows.get(theirs, trunks::domain).to_int(), other);
    // The tenant's own trunk is rewritten.
    EXPECT_EQ(index_of(run("<CreateTrunk><Name>renamed</Name><Domain>t1.test</Domain><trunk>" + std::to_string(trunk) +
                           "</trunk></CreateTrunk>")), trunk);
    // With the id of a trunk in the same tenant, the request changes that row and returns its id.
    EXPECT_EQ(s(trunks::rows.get(trunk, trunks::name)), "renamed");

    // A second trunk of the same name, to see that a deletion by name removes both.
    int twin = trunks::rows.new_row(false);
    trunks::rows.set(twin, trunks::name, str("renamed"), false, false);
    trunks::rows.set(twin, trunks::domain, str(tenant), false, false);
    // Names are compared with their letter case, so "Renamed" finds nothing.
    r = run("<DeleteTrunk><Name>Renamed</Name><Domain>t1.test</Domain></DeleteTrunk>");
    EXPECT_EQ(inner(r, "sns:DeleteTrunkResponse"), "<Ok>false</Ok>");
    EXPECT_TRUE(test_log::logged("trunk(Renamed) does not exists in domain (t1.test)"));
    // The trunk does exist, but in another tenant; an unknown tenant name must not widen the
    // search.
    r = run("<DeleteTrunk><Name>theirs</Name><Domain>t9.test</Domain></DeleteTrunk>");
    EXPECT_EQ(inner(r, "sns:DeleteTrunkResponse"), "<Ok>false</Ok>");
    r = run("<DeleteTrunk><Name>renamed</Name><Domain>t1.test</Domain></DeleteTrunk>");
    // Two trunks go, but there is one Ok, unlike the deletion of dial plans with one for each
    // plan.
    EXPECT_EQ(inner(r, "sns:DeleteTrunkResponse"), "<Ok>true</Ok>");
    EXPECT_FALSE(trunks::rows.exists(trunk));
    EXPECT_FALSE(trunks::rows.exists(twin));
    EXPECT_TRUE(trunks::rows.exists(theirs));
}

// A tenant has one primary name and further alias names; the test makes one with three names and
// takes them away in two different ways.
TEST_F(soap_management_test, tenants) {
    std::string r = run("<CreateDomain><Name>New.Test</Name><Alias>b.test  c.test</Alias><cfn_timeout>20</cfn_timeout>"
                        "<nocolumn>1</nocolumn></CreateDomain>");
    int made = index_of(r);
    ASSERT_GT(made, 0) << r;
    // The name is stored in lower case. Deletion does not convert its input, which is why the name
    // in capitals finds nothing further down.
    EXPECT_EQ(s(domains::rows.get(made, domains::name)), "new.test");
    EXPECT_EQ(domain_find_by_name_exact(str("c.test")), made);
    // Three rows: the name itself and the two aliases. The double blank between the aliases makes
    // no empty one.
    EXPECT_EQ(domain_alias::rows.find_all(domain_alias::domain, str(made)).size(), 3);
    EXPECT_EQ(s(domains::rows.get(made, domains::cfn_timeout)), "20");
    EXPECT_TRUE(test_log::logged("Unknown parameter nocolumn"));
    // "b.test" is already an alias of the tenant above, so the creation fails; the setting sent
    // with it must not reach that tenant, which keeps 20.
    EXPECT_EQ(index_of(run("<CreateDomain><Name>b.test</Name><cfn_timeout>5</cfn_timeout></CreateDomain>")), 0);
    EXPECT_TRUE(test_log::logged("domain b.test creation failed"));
    EXPECT_EQ(s(domains::rows.get(made, domains::cfn_timeout)), "20");

    // A name in capitals is no stored name.
    EXPECT_EQ(index_of(run("<DeleteDomain><Name>NEW.TEST</Name></DeleteDomain>")), 0);
    // Only the one name; the next becomes the primary one.
    EXPECT_EQ(index_of(run("<DeleteDomain><Name>new.test</Name><alias>true</alias></DeleteDomain>")), made);
    // Two names are left, so the tenant stays although its first name is gone.
    EXPECT_TRUE(domains::rows.exists(made));
    EXPECT_EQ(domain_find_by_name_exact(str("new.test")), 0);
    // Which of the remaining names moves up is left open; it only has to be another one.
    EXPECT_NE(s(domains::rows.get(made, domains::name)), "new.test");
    // "TRUE" is not "true": the whole tenant goes.
    EXPECT_EQ(index_of(run("<DeleteDomain><Name>b.test</Name><alias>TRUE</alias></DeleteDomain>")), made);
    EXPECT_FALSE(domains::rows.exists(made));
    // The other alias has to go with the tenant, or the name would still lead to a deleted row.
    EXPECT_EQ(domain_find_by_name_exact(str("c.test")), 0);
}

// Adds credit to an extension and to a tenant, then reads registrations back as counts and as a
// list.
TEST_F(soap_management_test, credit_and_registration_counts) {
    users::rows.set(anna, users::credit, str("10"), false, false);
    std::string r = run("<AddCredit><Domain>t1.test</Domain><Extension>100</Extension><Amount>2.50</Amount>"
                        "</AddCredit>");
    // 10 plus 2.50 is 12.5; the reply gives the new balance and not the amount added.
    EXPECT_EQ(inner(r, "sns:AddCreditResponse"), "<Ok>true</Ok><CreditBalance>12.5</CreditBalance>");
    EXPECT_EQ(s(users::rows.get(anna, users::credit)), "12.5");
    // Without an Extension element the credit goes to the tenant. Its balance of 1.25 after this
    // one payment shows that it began at nothing.
    r = run("<AddCredit><Domain>t1.test</Domain><Amount>1.25</Amount></AddCredit>");
    EXPECT_EQ(inner(r, "sns:AddCreditResponse"), "<Ok>true</Ok><CreditBalance>1.25</CreditBalance>");
    EXPECT_EQ(s(domains::rows.get(tenant, domains::credit)), "1.25");
    // Requests that must credit nobody: an unknown tenant, an unknown extension and a missing
    // amount. Each is answered with Ok false and no balance.
    struct row_case {
        const char* request;
        const char* log;
    } refused[] = {
        {"<Domain>t3.test</Domain><Amount>5</Amount>", "Wrong domain name (t3.test)"},
        {"<Domain>t1.test</Domain><Extension>999</Extension><Amount>5</Amount>", "User (999) not found"},
        {"<Domain>t1.test</Domain>", "Invalid SOAP message"},
    };
    for (const row_case& c : refused) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(inner(run(std::string("<AddCredit>") + c.request + "</AddCredit>"), "sns:AddCreditResponse"),
                  "<Ok>false</Ok>");
        EXPECT_TRUE(test_log::logged(c.log));
    }
    // The amount sent with the mistyped tenant must not have gone to the tenant that owns
    // "localhost".
    EXPECT_TRUE(domains::rows.get(fallback, domains::credit).empty());

    // Writes a registration row directly. An empty event stands for a plain registration, any
    // other for a subscription, whose target is another account's id, or 0 for none. The agent has
    // an "&" so that the escaping in the reply is tested.
    auto add_registration = [](int in, int account, const char* event, const char* contact, int target) {
        int row = registrations::rows.new_row(false);
        registrations::rows.set(row, registrations::domain, str(in), false, false);
        registrations::rows.set(row, registrations::fuser, str(account), false, false);
        registrations::rows.set(row, registrations::event, str(event), false, false);
        registrations::rows.set(row, registrations::contact, str(contact), false, false);
        registrations::rows.set(row, registrations::user_agent, str("Phone & Co"), false, false);
        registrations::rows.set(row, registrations::tuser, str(target), false, false);
    };
    // The target of the subscription below; the list has to name it as "101" and not by its row
    // id.
    int bert = account_rows::add_extension(tenant, "101", "x");
    // Four rows: two registrations and one subscription of the first extension, and one
    // registration of its namesake in the other tenant.
    add_registration(tenant, anna, "", "<sip:100@127.0.0.1:5070>", 0);
    add_registration(tenant, anna, "dialog", "sip:100@127.0.0.1:5070", bert);
    add_registration(tenant, anna, "", "sip:100@127.0.0.2", 0);
    add_registration(other, foreign, "", "sip:x", 0);
    // Subscriptions are not counted, so the first extension has 2. Without a tenant both
    // extensions named "100" count, which makes 2 + 1 = 3. An unknown tenant or user gives an
    // empty answer and not 0.
    struct count_case {
        const char* request;
        const char* answer;
    } counts[] = {
        {"<User>100</User><Domain>t1.test</Domain>", "<Result>2</Result>"},
        {"<Domain>t1.test</Domain>", "<Result>2</Result>"},
        {"<user>100</user>", "<Result>3</Result>"},
        {"<Domain>t3.test</Domain>", ""},
        {"<User>999</User><Domain>t1.test</Domain>", ""},
    };
    for (const count_case& c : counts) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(inner(run(std::string("<CountRegistrations>") + c.request + "</CountRegistrations>"),
                        "sns:CountRegistrationsResponse"),
                  c.answer);
    }
    r = run("<GetRegistrations><Extension>100</Extension><Domain>t1.test</Domain></GetRegistrations>");
    // The list contains the subscription too, in the order the rows were made. Only that one has a
    // Target, and angle brackets and "&" are escaped so that the reply stays well-formed.
    EXPECT_EQ(inner(r, "sns:GetRegResponse"),
              "<Registration><Type>REGISTER</Type><Contact>&lt;sip:100@127.0.0.1:5070&gt;</Contact><Device>Phone &amp; "
              "Co</Device></Registration><Registration><Type>dialog</Type><Target>101</Target><Contact>"
              "sip:100@127.0.0.1:5070</Contact><Device>Phone &amp; Co</Device></Registration><Registration><Type>"
              "REGISTER</Type><Contact>sip:100@127.0.0.2</Contact><Device>Phone &amp; Co</Device></Registration>");
    r = run("<GetRegistrations><Extension>100</Extension><Domain>t3.test</Domain></GetRegistrations>");
    EXPECT_EQ(inner(r, "sns:GetRegResponse"), "<Ok>false</Ok>");
    EXPECT_EQ(inner(run("<GetRegistrationCount><Domain>t1.test</Domain></GetRegistrationCount>"), "sns:GetRegCountResponse"),
              "<RegistrationCount>2</RegistrationCount>");
    // This tenant exists but has no registrations, so the count is an explicit 0.
    EXPECT_EQ(inner(run("<GetRegistrationCount><Domain>localhost</Domain></GetRegistrationCount>"),
                    "sns:GetRegCountResponse"),
              "<RegistrationCount>0</RegistrationCount>");
}

// Searches a table by column values with Skip, Max and Back. Requests that cannot be served give
// an empty response element and no error.
TEST_F(soap_management_test, table_search) {
    std::vector<int> rows;
    // 25 rows are more than a skip of 10 and a page of 10 together, so paging from the top and
    // from the bottom gives different rows.
    for (int i = 0; i < 25; i++) {
        int row = locations::rows.new_row(false);
        locations::rows.set(row, locations::domain, str(tenant), false, false);
        locations::rows.set(row, locations::name, str("n"), false, false);
        rows.push_back(row);
    }
    // Builds the expected answer for the rows from "from" up to, but not including, "to", in the
    // order they were made.
    auto ids = [&](int from, int to) {
        std::string out;
        for (int i = from; i < to; i++) out += "<Index>" + std::to_string(rows[size_t(i)]) + "</Index>";
        return out;
    };
    std::string dom = std::to_string(tenant);
    std::string by_tenant = "<Column><Name>domain</Name><Value>" + dom + "</Value></Column>";
    // Downward, the last ten rows (24 to 15) are skipped and the next ten are 14 to 5, but they
    // are listed in rising order, hence ids(5, 15). Only "true" in lower case turns the direction.
    // A negative skip counts as 0, and of two values for one column the later one holds.
    struct row_case {
        const char* what;
        std::string request;
        std::string answer;
    } cases[] = {
        {"upward", "<Table>locations</Table><Skip>10</Skip><Max>10</Max>" + by_tenant, ids(10, 20)},
        {"downward", "<Table>locations</Table><Skip>10</Skip><Max>10</Max><Back>true</Back>" + by_tenant, ids(5, 15)},
        {"Back in capitals", "<Table>locations</Table><Skip>10</Skip><Max>10</Max><Back>True</Back>" + by_tenant,
         ids(10, 20)},
        {"two criteria, later value", "<Table>locations</Table><Max>2</Max>" + by_tenant +
                                          "<Column><Name>name</Name><Value>x</Value></Column><Column><Name>name"
                                          "</Name><Value>n</Value></Column>", ids(0, 2)},
        {"no criteria, negative skip", "<Table>locations</Table><Skip>-3</Skip><Max>1</Max>", ids(0, 1)},
        {"max 0", "<Table>locations</Table><Max>0</Max>" + by_tenant, ""},
        {"four criteria", "<Table>locations</Table>" + by_tenant + "<Column><Name>name</Name><Value>n</Value></Column>"
                          "<Column><Name>a</Name><Value></Value></Column><Column><Name>b</Name><Value></Value>"
                          "</Column>", ""},
        {"unknown column", "<Table>locations</Table><Column><Name>nocolumn</Name><Value></Value></Column>", ""},
        {"disk table", "<Table>cdr</Table>", ""},
        {"letter case of the table", "<Table>Locations</Table>", ""},
    };
    for (const row_case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(inner(run("<DBSearch>" + c.request + "</DBSearch>"), "sns:DBSearchResponse"), c.answer);
    }
}

// Guards the table of request names: a request that lost its handler, or changed its response
// element, is noticed here.
TEST_F(soap_management_test, every_management_request_reaches_its_handler) {
    // Pairs of request and response element. They are listed in full because the response name
    // cannot always be derived from the request, as with GetRegistrations and GetRegResponse. One
    // request is written in lower case, as letter case does not matter here.
    const char* const rows[][2] = {
        {"CreateAccount", "sns:CreateAccountResponse"},
        {"modifyaccount", "sns:ModifyAccountResponse"},
        {"DeleteAccount", "sns:DeleteAccountResponse"},
        {"SetExtensionParameterRequest", "sns:SetExtensionParameterResponse"},
        {"ResetExtensionParameterRequest", "sns:SetExtensionParameterResponse"},
        {"CreateExtension", "sns:CreateExtensionResponse"},
        {"DeleteExtension", "sns:DeleteExtensionResponse"},
        {"CreatePaging", "sns:CreatePagingResponse"},
        {"DeletePaging", "sns:DeletePagingResponse"},
        {"CreateDialplan", "sns:CreateDialplanResponse"},
        {"DeleteDialplan", "sns:DeleteDialplanResponse"},
        {"CreateTrunk", "sns:CreateTrunkResponse"},
        {"DeleteTrunk", "sns:DeleteTrunkResponse"},
        {"CreateDomain", "sns:CreateDomainResponse"},
        {"DeleteDomain", "sns:DeleteDomainResponse"},
        {"AddCredit", "sns:AddCreditResponse"},
        {"CountRegistrations", "sns:CountRegistrationsResponse"},
        {"GetRegistrations", "sns:GetRegResponse"},
        {"GetRegistrationCount", "sns:GetRegCountResponse"},
        {"DBSearch", "sns:DBSearchResponse"},
        {"ScheduleConference", "sns:ScheduleConferenceResponse"},
        {"ModifyConference", "sns:ModifyConferenceResponse"},
        {"DeleteConference", "sns:DeleteConferenceResponse"},
        {"ReferCallRequest", "sns:ReferCallResponse"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r[0]);
        // Sends the request empty and with a prefix. Only the presence of the response element is
        // checked, so a refusal for missing values is as good as a success.
        EXPECT_NE(inner(run(std::string("<x:") + r[0] + "/>"), r[1]), "<none>");
    }
    // A session that is no system administrator's is answered nothing.
    web_session tenant_admin;
    tenant_admin.level = session_level_tenant;
    int status = 0;
    str reason, reply;
    // Called directly, because run() uses the administrator's session and insists on status 200
    // with "Ok".
    soap_request_dispatch(tenant_admin, t("<Envelope><Body><CreateDomain><Name>x.test</Name></CreateDomain></Body>"
                                          "</Envelope>"), status, reason, reply);
    EXPECT_TRUE(reply.empty());
    // An empty reply alone would not show that nothing was done, so the tenant is looked up as
    // well.
    EXPECT_EQ(domain_find_by_name_exact(str("x.test")), 0);
}

// Outside the test, so that the callback, which captures nothing, can count in it. It outlives a
// run of the test and is therefore set to 0 there.
int invitations = 0;

// Follows one booking through creation, changes and deletion. Next to the stored row it watches
// the list of scheduled calls, which has to keep step with the row's start time and initiate flag.
TEST_F(soap_management_test, conference_schedules) {
    invitations = 0;
    // The sending of mail is replaced by a counter that reports success, so no mail leaves the
    // test; the two functions below it are the real ones.
    conference_email_send.provide([](int, const str&, const str&, const email_header_list&,
                                     const email_attachment_list&) {
        invitations++;
        return true;
    });
    scheduled_call_add.provide(scheduled_call_add_run);
    scheduled_conference_delete.provide(scheduled_conference_delete_run);
    // The moderator gets an email address; the accounts made by the fixture are not given one
    // there.
    extensions::rows.set(users::rows.get(anna, users::id).to_int(), extensions::email_address, str("a@t1.test"), false,
                         false);
    int room = account_rows::add_account(tenant, "conferences", conferences::rows.new_row(false), {"800"});
    int room2 = account_rows::add_account(tenant, "conferences", conferences::rows.new_row(false), {"801"});
    int bert = account_rows::add_extension(tenant, "101", "x");
    // Writes each call that dials a number into a conference as "number@seconds", so that one
    // comparison covers both whom it calls and when. Calls of other kinds are left out.
    auto joins = [] {
        std::vector<std::string> out;
        for (const scheduled_call& c : scheduled_calls_list())
            if (c.kind == "conf_join") out.push_back(s(c.value) + "@" + std::to_string(c.due.seconds()));
        return out;
    };
    // Complete except for the participants, so that it serves both as the first refused case and
    // as the start of the valid request.
    const std::string booking = "<Domain>t1.test</Domain><Extension>100</Extension><Room>800</Room>"
                                "<Date>12/30/2030</Date><StartTime>2:30PM</StartTime><EndTime>3:30PM</EndTime>";
    struct refused_case {
        const char* what;
        std::string request;
        const char* log;
    } refused[] = {
        {"no participants", booking, "Invalid SOAP message"},
        {"room is an extension", "<Domain>t1.test</Domain><Extension>100</Extension><Room>101</Room><StartTime>1"
                                 "</StartTime><EndTime>2</EndTime><Participants>101</Participants>",
         "Account 101 is not a conference"},
        {"no moderator", "<Domain>t1.test</Domain><Extension>999</Extension><Room>800</Room><StartTime>1</StartTime>"
                         "<EndTime>2</EndTime><Participants>101</Participants>",
         "Schedule Conf: Could not find 999@t1.test"},
        {"mistyped tenant", "<Domain>t3.test</Domain><Extension>100</Extension><Room>800</Room><StartTime>1"
                            "</StartTime><EndTime>2</EndTime><Participants>101</Participants>",
         "Wrong domain t3.test"},
    };
    for (const refused_case& c : refused) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(index_of(run("<ScheduleConference>" + c.request + "</ScheduleConference>")), 0);
        EXPECT_TRUE(test_log::logged(c.log));
    }
    // None of the refused bookings may have left a row; the table was empty before them.
    EXPECT_EQ(schedules::rows.size(), 0);

    // The participants are an extension and an outside address, separated by a semicolon. Only the
    // entry in Numbers is called at the start, which is why one call is expected below.
    int id = index_of(run("<ScheduleConference>" + booking + "<Participants>101;x@y.test</Participants><Numbers>5551"
                          "</Numbers><Initiate>true</Initiate><Name>Weekly</Name></ScheduleConference>"));
    ASSERT_GT(id, 0);
    // Neither of these two columns is in the request; they are the values a booking gets by
    // default.
    EXPECT_EQ(s(schedules::rows.get(id, schedules::mod_enter)), "no_mod");
    EXPECT_EQ(s(schedules::rows.get(id, schedules::mod_exit)), "no_change");
    EXPECT_EQ(schedules::rows.get(id, schedules::id).to_int(), room);
    // The stored times serve as reference for the later steps, so the test does not have to work
    // out the seconds for a local date itself.
    std::string start = s(schedules::rows.get(id, schedules::start));
    std::string end = s(schedules::rows.get(id, schedules::end));
    ASSERT_EQ(joins(), std::vector<std::string>{"5551@" + start});
    EXPECT_GT(invitations, 0);

    // Another account's request changes nothing.
    std::string other_mod = "<Domain>t1.test</Domain><Extension>101</Extension><Id>" + std::to_string(id) + "</Id>";
    // The returned Index is the schedule's id although nothing is changed, so only the stored name
    // and the unchanged call show the refusal. Without it, Initiate false would have cancelled the
    // call.
    EXPECT_EQ(index_of(run("<ModifyConference>" + other_mod + "<Name>x</Name><Initiate>false</Initiate>"
                           "</ModifyConference>")), id);
    EXPECT_EQ(s(schedules::rows.get(id, schedules::name)), "Weekly");
    EXPECT_EQ(joins().size(), 1u);
    (void)bert;

    std::string own = "<Domain>t1.test</Domain><Extension>100</Extension><Id>" + std::to_string(id) + "</Id>";
    // Numbers alone add no call and stay as stored.
    run("<ModifyConference>" + own + "<Numbers>777</Numbers></ModifyConference>");
    EXPECT_EQ(joins(), std::vector<std::string>{"5551@" + start});
    // The stored list stays as well, so it still agrees with the call that is scheduled.
    EXPECT_EQ(s(schedules::rows.get(id, schedules::numbers)), "5551");
    // A time that cannot be placed keeps the stored times.
    run("<ModifyConference>" + own + "<Date>1/1/1960</Date><StartTime>1:00</StartTime></ModifyConference>");
    EXPECT_EQ(s(schedules::rows.get(id, schedules::start)), start);
    EXPECT_EQ(joins(), std::vector<std::string>{"5551@" + start});
    // A new start moves the calls of the stored numbers.
    run("<ModifyConference>" + own + "<Date>12/30/2030</Date><StartTime>3:30PM</StartTime></ModifyConference>");
    std::string moved = s(schedules::rows.get(id, schedules::start));
    // From 2:30PM to 3:30PM is one hour, 3600 seconds. The end was not sent and stays where it
    // was.
    EXPECT_EQ(std::stol(moved), std::stol(start) + 3600);
    EXPECT_EQ(s(schedules::rows.get(id, schedules::end)), end);
    // Exactly one call at the new time: the old one has to be replaced and not joined by a second.
    EXPECT_EQ(joins(), std::vector<std::string>{"5551@" + moved});
    // A room that is no conference room, or no account, is ignored; the rest is written.
    for (const char* r : {"101", "999"}) {
        // The name is sent with the unusable room to show that the rest of the request is still
        // applied.
        run("<ModifyConference>" + own + "<Room>" + r + "</Room><Name>Monthly</Name></ModifyConference>");
        EXPECT_EQ(schedules::rows.get(id, schedules::id).to_int(), room);
    }
    EXPECT_EQ(s(schedules::rows.get(id, schedules::name)), "Monthly");
    run("<ModifyConference>" + own + "<Room>801</Room></ModifyConference>");
    EXPECT_EQ(schedules::rows.get(id, schedules::id).to_int(), room2);
    // Initiate false cancels the calls.
    run("<ModifyConference>" + own + "<Initiate>false</Initiate></ModifyConference>");
    EXPECT_TRUE(joins().empty());
    EXPECT_EQ(s(schedules::rows.get(id, schedules::initiate_call)), "false");
    // Cancelling the calls leaves the booking itself and its time in place.
    EXPECT_EQ(s(schedules::rows.get(id, schedules::start)), moved);

    EXPECT_EQ(index_of(run("<DeleteConference><Domain>t1.test</Domain><Extension>100</Extension><Id>x</Id>"
                           "</DeleteConference>")), 0);
    EXPECT_TRUE(test_log::logged("Invalid SOAP message or wrong schedule id"));
    // As with the change, another account gets the id back, but the row must still exist
    // afterwards.
    EXPECT_EQ(index_of(run("<DeleteConference>" + other_mod + "</DeleteConference>")), id);
    EXPECT_TRUE(schedules::rows.exists(id));
    EXPECT_EQ(index_of(run("<DeleteConference>" + own + "</DeleteConference>")), id);
    EXPECT_FALSE(schedules::rows.exists(id));
    // The three hooks are shared by the whole program, so they are cleared for the tests that run
    // after this one.
    conference_email_send.provide(nullptr);
    scheduled_call_add.provide(nullptr);
    scheduled_conference_delete.provide(nullptr);
}

// This request is stricter than most of the others here: its element names must have the exact
// letter case, and the tenant must exist.
TEST_F(soap_management_test, refer_call_reads_names_as_written_and_exact_tenants) {
    // Neither lower-case names nor a mistyped tenant find a call to move.
    for (const char* request : {"<ReferCallRequest><user>100@t1.test</user><destination>sip:1@x</destination>"
                                "</ReferCallRequest>",
                                "<ReferCallRequest><User>100@t3.test</User><Destination>sip:1@x</Destination>"
                                "</ReferCallRequest>"}) {
        SCOPED_TRACE(request);
        std::string r = run(request);
        // Nothing found is answered with an empty response element, without an Ok or an Index.
        EXPECT_TRUE(has(r, "<sns:ReferCallResponse></sns:ReferCallResponse>")) << r;
        // No line with this prefix may appear, in addition to the empty answer.
        EXPECT_FALSE(test_log::logged_prefix("Refer:"));
    }
}

}  // namespace

}  // namespace soap_management_test
