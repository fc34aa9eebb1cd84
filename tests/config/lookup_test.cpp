/*
 * Checks how tenants and accounts are found from names, numbers, addresses and URIs, and which
 * names the validity rules accept. The fixture writes a small installation as XML row files, loads
 * the tables from them, and the tests then compare lookup results with row numbers, where 0 stands
 * for nothing found. Several tests add, change or delete rows in the loaded tables midway to see
 * the answer move, so the order of statements inside a test matters. The name rule tests at the
 * end use no fixture, because they pass only a text and need no rows.
 */
#include "../storage/storage_fixture.h"
#include "config/catalogue.h"
#include "config/columns/astatd.h"
#include "config/columns/astath.h"
#include "config/columns/astatm.h"
#include "config/columns/astatw.h"
#include "config/columns/billcdr.h"
#include "config/columns/cdr.h"
#include "config/columns/cdre.h"
#include "config/columns/cdri.h"
#include "config/columns/cdrt.h"
#include "config/columns/chat.h"
#include "config/columns/chist.h"
#include "config/columns/domain_alias.h"
#include "config/columns/emails.h"
#include "config/columns/extensions.h"
#include "config/columns/extlog.h"
#include "config/columns/gstatd.h"
#include "config/columns/gstath.h"
#include "config/columns/gstatm.h"
#include "config/columns/gstatw.h"
#include "config/columns/login.h"
#include "config/columns/outbounds.h"
#include "config/columns/recs.h"
#include "config/columns/smsopting.h"
#include "config/columns/syncedcontacts.h"
#include "config/columns/user_alias.h"
#include "config/columns/users.h"
#include "config/columns/weblogin.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "crypto/tls.h"
#include "core/file.h"
#include "sip/uri.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "calls/call_records.h"
#include <string>
#include <vector>

namespace lookup_test {

using storage_test::s;
using storage_test::t;

namespace {

// Row files as an installation holds them before the start:
//   tenant 1 alpha.net (and a stored alias with capitals, never found),
//   tenant 2 beta.org, which owns "localhost" and so is the default tenant;
//   account 1 alice / 201 (extension) and 2 bob (disabled extension) in 1,
//   account 3 alice / sales (call queue) in 2, account 4 (hunt group) in 1
//   with a later alias row also named bob.
const struct {
    // The number in the file name becomes the row number, which is what the lookups return and
    // what other rows refer to: user_alias/5.xml holds sales with user 3, so finding sales yields
    // account 3.
    const char* path;
    // Only the inside of the row element; SetUp adds the XML declaration and the enclosing tags.
    const char* cells;
} installation[] = {
    {"domains/1.xml", "<name>alpha.net</name><display>Alpha</display>"},
    {"domains/2.xml", "<name>beta.org</name>"},
    {"domain_alias/1.xml", "<domain>1</domain><name>alpha.net</name>"},
    {"domain_alias/2.xml", "<domain>2</domain><name>beta.org</name>"},
    {"domain_alias/3.xml", "<domain>2</domain><name>localhost</name>"},
    {"domain_alias/4.xml", "<domain>1</domain><name>Mixed.Case</name>"},
    {"users/1.xml", "<alias>1</alias><domain>1</domain><id>1</id><type>extensions</type>"},
    {"users/2.xml", "<alias>3</alias><disabled>true</disabled><domain>1</domain><id>2</id><type>extensions</type>"},
    {"users/3.xml", "<alias>5</alias><domain>2</domain><id>1</id><type>acds</type>"},
    {"users/4.xml", "<alias>6</alias><disabled>false</disabled><domain>1</domain><id>1</id><type>hunts</type>"},
    {"user_alias/1.xml", "<domain>1</domain><name>alice</name><type>acc</type><user>1</user>"},
    {"user_alias/2.xml", "<domain>1</domain><name>201</name><type>did</type><user>1</user>"},
    {"user_alias/3.xml", "<domain>1</domain><name>bob</name><type>acc</type><user>2</user>"},
    {"user_alias/4.xml", "<domain>2</domain><name>alice</name><type>acc</type><user>3</user>"},
    {"user_alias/5.xml", "<domain>2</domain><name>sales</name><type>acc</type><user>3</user>"},
    {"user_alias/6.xml", "<domain>1</domain><name>support</name><type>acc</type><user>4</user>"},
    {"user_alias/7.xml", "<domain>1</domain><name>bob</name><type>acc</type><user>4</user>"},
    {"extensions/1.xml", "<display_name>Alice Liddell</display_name><first_name>Alice</first_name>"},
    {"extensions/2.xml", "<first_name>Bob</first_name>"},
};

// Gives each test the installation above in freshly loaded tables, so a test may delete or
// overwrite rows without restoring them.
class lookup_test : public storage_test::storage_dir_test {
protected:
    // The order matters: the base class goes first, then the files are written, and load_tables
    // comes after them because it can only pick up what is already on disk.
    void SetUp() override {
        storage_test::storage_dir_test::SetUp();
        set_server_start_time(usec_time(1));
        // A failed write ends SetUp at the assertion, so the tables are not loaded from a
        // half-written installation.
        for (const auto& f : installation)
            ASSERT_TRUE(write_file(t(std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<row>") + f.cells +
                                     "</row>"),
                                   str(f.path)));
        load_tables();
        // This container lives outside the fixture, so entries from an earlier test would
        // otherwise still be there.
        legs.clear();
    }
    void TearDown() override {
        // These tables are global objects that outlive a test. They are emptied before the base
        // class takes down its part, so that rows left in them do not show up in the next test.
        for (disk_table* d : {&emails::rows, &extlog::rows, &login::rows, &weblogin::rows, &syncedcontacts::rows, &chat::rows, &chist::rows, &smsopting::rows,
                              &billcdr::rows, &cdrt::rows, &cdr::rows, &cdre::rows, &cdri::rows, &gstatm::rows, &astatm::rows, &gstatw::rows, &astatw::rows, &gstatd::rows,
                              &astatd::rows, &gstath::rows, &astath::rows, &recs::rows, &outbounds::rows})
            d->delete_all_rows();
        storage_test::storage_dir_test::TearDown();
    }
    // The lookup a SIP request makes: the URI's user part at its host.
    static int account_of_uri(const char* uri) {
        sip_uri u = sip_uri::from_text(str(uri));
        return account_find_by_address(u.get_user() + str("@") + u.host);
    }
};

TEST_F(lookup_test, stored_tenant_and_extension_are_found_by_name_number_and_uri) {
    EXPECT_EQ(domain_find_by_name(str("alpha.net")), 1);
    // Goes through two tables: the id cell of a users row is the row number in the table for that
    // account's type. Account 1 has id 1, so its first name comes from extensions row 1.
    EXPECT_EQ(s(extensions::rows.get(users::rows.get(1, users::id).to_int(), extensions::first_name)), "Alice");
    EXPECT_EQ(account_find_by_alias(1, str("alice")), 1);
    EXPECT_EQ(account_find_by_alias(1, str("201")), 1);
    EXPECT_EQ(account_find_by_address(str("alice@alpha.net")), 1);
    EXPECT_EQ(account_find_by_address(str("201@alpha.net")), 1);
    EXPECT_EQ(account_of_uri("sip:Alice@ALPHA.net:5060;transport=tcp"), 1);
    EXPECT_EQ(account_of_uri("sip:201@alpha.net"), 1);
    // The host selects tenant 2, where alias row 5 leads to the call queue, so the lookup is not
    // limited to extensions.
    EXPECT_EQ(account_of_uri("sips:sales@beta.org"), 3);
    // The tenant exists but has no such alias. The fallback concerns unknown tenant names only, so
    // the result is 0.
    EXPECT_EQ(account_of_uri("sip:carol@alpha.net"), 0);
    EXPECT_EQ(account_of_uri("sip:bob@alpha.net"), 0);   // disabled
}

// Compares the two tenant lookups on the same names. Both lower the name asked for but not the
// stored one, so the stored Mixed.Case cannot match even when asked in its own spelling: the exact
// lookup gives 0 and the other one falls back to tenant 2. An empty name gets 0 from both, without
// a fallback.
TEST_F(lookup_test, tenant_names) {
    const struct {
        const char* name;
        int with_fallback;
        int exact;
    } cases[] = {
        {"Alpha.Net", 1, 1},    {"beta.org", 2, 2}, {"LOCALHOST", 2, 2}, {"unknown.example", 2, 0},
        {"mixed.case", 2, 0},   {"Mixed.Case", 2, 0}, {"", 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(domain_find_by_name(str(c.name)), c.with_fallback) << c.name;
        EXPECT_EQ(domain_find_by_name_exact(str(c.name)), c.exact) << c.name;
    }
    // Row 3 is the localhost alias that makes tenant 2 the default. Without it an unknown name
    // yields 0 instead of 2, while stored names are found as before.
    domain_alias::rows.delete_row(3);   // no default tenant any more
    EXPECT_EQ(domain_find_by_name(str("unknown.example")), 0);
    EXPECT_EQ(domain_find_by_name(str("alpha.net")), 1);
}

// A server name counts as known when the tenant lookup with fallback finds a tenant. While a
// default tenant exists, even unknown.example is therefore known, and only the empty name is not.
TEST_F(lookup_test, tls_server_names_are_the_tenants_names) {
    // config_start's registration, in force for every test of this area.
    ASSERT_TRUE(tls_server_name_known.provided());
    // Set to a name that no tenant has, so that the last case can show that the setting itself
    // does not make a name known: once the fallback is gone, the answer turns to false.
    settings_store_value(setting_sys_adr, str("pbx-admin.example"));
    const struct {
        const char* name;
        bool known;                  // with beta.org owning "localhost"
        bool known_without_default;  // once nothing owns it
    } cases[] = {
        {"ALPHA.net", true, true},
        {"beta.org", true, true},
        {"unknown.example", true, false},
        {"", false, false},
        // The system's own name is the session's own comparison with sys_adr,
        // not a tenant's name.
        {"pbx-admin.example", true, false},
    };
    for (const auto& c : cases) EXPECT_EQ(tls_server_name_known(str(c.name)), c.known) << c.name;
    // The same names are asked again without the localhost alias, so the only difference between
    // the two loops is the missing default tenant.
    domain_alias::rows.delete_row(3);
    for (const auto& c : cases) EXPECT_EQ(tls_server_name_known(str(c.name)), c.known_without_default) << c.name;
    EXPECT_EQ(s(tls_setting(str("sys_adr"))), "pbx-admin.example");
    // Empties the setting again for the tests that follow. The checks since it was set are
    // EXPECTs, which carry on after a failure, so this line is still reached then.
    settings_store_value(setting_sys_adr, str());
}

// Covers two families of lookups. account_find_by_alias ignores the case of the name asked for and
// returns just the account; the account_alias_lookup functions also return the alias row that
// matched, and account_alias_lookup itself compares the case exactly.
TEST_F(lookup_test, account_aliases) {
    EXPECT_EQ(account_find_by_alias(1, str("Alice")), 1);
    // The same name exists in both tenants, so the tenant number decides: alice is account 1 in
    // tenant 1 and account 3 in tenant 2.
    EXPECT_EQ(account_find_by_alias(2, str("alice")), 3);
    EXPECT_EQ(account_find_by_alias(1, str("sales")), 0);     // another tenant's name
    EXPECT_EQ(account_find_by_alias(0, str("alice")), 0);
    EXPECT_EQ(account_find_by_alias(1, str("")), 0);
    // The first row named bob belongs to a disabled account and hides the next.
    EXPECT_EQ(account_find_by_alias(1, str("bob")), 0);
    // Account 4 is itself enabled and reachable by its other name, so it is the earlier bob row
    // alone that keeps bob from leading to it.
    EXPECT_EQ(account_find_by_alias(1, str("support")), 4);

    // Alice with a capital was found by the lookup above but is not found here; both fields are
    // then 0.
    account_alias_ref ref = account_alias_lookup(1, str("Alice"));
    EXPECT_EQ(ref.account, 0);
    EXPECT_EQ(ref.alias, 0);
    ref = account_alias_lookup(1, str("alice"));
    EXPECT_EQ(ref.account, 1);
    EXPECT_EQ(ref.alias, 1);
    // Account 1 has two alias rows, and the ref tells which one was used: alice is row 1, 201 is
    // row 2.
    ref = account_alias_lookup(1, str("201"));
    EXPECT_EQ(ref.account, 1);
    EXPECT_EQ(ref.alias, 2);
    EXPECT_EQ(account_alias_lookup(1, str("bob")).account, 0);
    // No tenant is given, so the name may belong to any of them; sales exists only in tenant 2.
    ref = account_alias_lookup_any_domain(str("sales"));
    EXPECT_EQ(ref.account, 3);
    EXPECT_EQ(ref.alias, 5);
    // With alice present in rows 1 and 4, the lower row wins.
    EXPECT_EQ(account_alias_lookup_any_domain(str("alice")).alias, 1);
    ref = account_alias_lookup_by_address(str("alice@beta.org"));
    EXPECT_EQ(ref.account, 3);
    EXPECT_EQ(ref.alias, 4);
}

TEST_F(lookup_test, addresses) {
    // A tenant name longer than a short str, and an account name beyond ASCII.
    int long_name = domain_alias::rows.new_row(false);
    domain_alias::rows.set(long_name, domain_alias::name, str("pbx.long-tenant-name.example.com"), false, false);
    domain_alias::rows.set(long_name, domain_alias::domain, str("1"), false, false);
    int umlaut = user_alias::rows.new_row(false);
    // The name is stored in lower case as UTF-8 bytes. The case with the capital letter matches
    // only if lowering handles the two-byte character and not just ASCII.
    user_alias::rows.set(umlaut, user_alias::name, str("\xc3\xa4nne"), false, false);
    user_alias::rows.set(umlaut, user_alias::domain, str("1"), false, false);
    // Points at account 1, so the cases using this name expect 1, just as alice does.
    user_alias::rows.set(umlaut, user_alias::user, str("1"), false, false);
    // Far longer than any stored name. As an account name it is simply not found; as a tenant name
    // it is unknown and leads to tenant 2, where alice is account 3.
    const std::string too_long(300, 'a');
    const struct {
        // A std::string rather than a plain pointer, because two of the addresses are put together
        // at run time.
        std::string address;
        int account;
    } cases[] = {
        {"alice@alpha.net", 1},
        {"alice@@alpha.net", 1},          // a run of at signs is one separator
        {"@@alice@alpha.net", 1},         // and so are leading ones
        {"alice@alpha.net@beta.org", 1},  // the second field
        {"alice@alpha.net\r\nVia: x", 1}, // a field ends at a line end
        {"alice@unknown.example", 3},     // looked up in the default tenant
        {"alice", 0},                     // no tenant part: tenant 0
        {"alice@", 0},
        {"@alpha.net", 0},
        {"sales@BETA.ORG", 3},
        {"Sales@beta.org", 3},
        {"201@PBX.Long-Tenant-Name.Example.COM", 1},
        {"\xc3\x84NNE@alpha.net", 1},       // lowered as UTF-8
        {"\xc3\xa4nne@ALPHA.NET", 1},
        {too_long + "@alpha.net", 0},
        {"alice@" + too_long, 3},           // unknown: the default tenant
        {"", 0},
    };
    for (const auto& c : cases) {
        str address = t(c.address);
        EXPECT_EQ(account_find_by_address(address), c.account) << c.address;
        // The same answer as the look-up by the address's parts as texts.
        EXPECT_EQ(account_find_by_address(address),
                  account_find_by_alias(domain_find_by_name(address.field(1, '@')), address.field(0, '@')))
            << c.address;
    }
}

// An address with a tenant part gives that part back as written, capitals included. Without one
// the answer is the tenant name shared by all alias rows, or empty if there is none or more than
// one.
TEST_F(lookup_test, sole_tenant_name) {
    EXPECT_EQ(s(address_domain_or_sole_alias(str("x@Beta.org"))), "Beta.org");
    EXPECT_EQ(s(address_domain_or_sole_alias(str("x"))), "");   // four different names
    domain_alias::rows.delete_all_rows();
    EXPECT_EQ(s(address_domain_or_sole_alias(str("x"))), "");
    // Two rows carrying the same name still count as one, since what must be unique is the name
    // and not the row.
    for (int i = 0; i < 2; i++) {
        int row = domain_alias::rows.new_row(false);
        domain_alias::rows.set(row, domain_alias::name, str("alpha"), false, false);
    }
    EXPECT_EQ(s(address_domain_or_sole_alias(str("x"))), "alpha");
    // A second, different name ends the uniqueness, and the result goes back to empty.
    int row = domain_alias::rows.new_row(false);
    domain_alias::rows.set(row, domain_alias::name, str("beta"), false, false);
    EXPECT_EQ(s(address_domain_or_sole_alias(str("x"))), "");
}

// The cases mark out what passes as a number: digits with at most one plus, in front. 12 is too
// short but 123 and +12 are long enough, and a plus alone or in the middle does not qualify. alice
// gives false because it is an alias in tenant 1; bob is disabled, so it is not taken as an
// account, and as text it is no number either.
TEST_F(lookup_test, request_user_that_is_neither_account_nor_number) {
    const struct {
        const char* user;
        bool result;
    } cases[] = {
        {"12", true}, {"1a3", true}, {"+", true}, {"", true},   {"123", false}, {"+12", false},
        {"+1+2", true}, {"alice", false}, {"201", false}, {"bob", true},   // disabled: judged as text
        {"carol", true},
    };
    for (const auto& c : cases) EXPECT_EQ(uri_user_not_account_or_number(1, str(c.user)), c.result) << c.user;
}

TEST_F(lookup_test, account_types_and_state) {
    using test_fn = bool (*)(int);
    // Pairs each type text with the one function that must accept it.
    const struct {
        const char* type;
        test_fn test;
    } tests[] = {
        {"extensions", account_is_extension},      {"acds", account_is_acd},
        {"hunts", account_is_hunt_group},          {"orbits", account_is_orbit},
        {"hoots", account_is_hoot},                {"callingcards", account_is_calling_card},
        {"ivrnodes", account_is_ivr_node},         {"doors", account_is_door},
        {"srvflags", account_is_service_flag},     {"attendants", account_is_attendant},
        {"conferences", account_is_conference},
    };
    // A scratch row whose type is overwritten for each subject. It is not given a domain, which
    // keeps it out of the lists by tenant further down.
    int probe = users::rows.new_row(false);
    for (const auto& subject : tests) {
        users::rows.set(probe, users::type, str(subject.type), false, false);
        // Asks all functions about each type, 11 times 11 combinations, so a function that also
        // accepts a foreign type is noticed.
        for (const auto& other : tests) {
            // The addresses tell whether both loops stand on the same entry. That needs both loop
            // variables to be references; copies would have different addresses and the comparison
            // would never be true.
            EXPECT_EQ(other.test(probe), &other == &subject) << subject.type << " asked as " << other.type;
            // Neither 0 nor 999 is a row here, and a missing account is of no type.
            EXPECT_FALSE(other.test(0));
            EXPECT_FALSE(other.test(999));
        }
    }
    EXPECT_TRUE(account_is_extension(1));
    EXPECT_TRUE(account_is_acd(3));
    EXPECT_TRUE(account_is_disabled(2));
    EXPECT_FALSE(account_is_disabled(1));
    EXPECT_FALSE(account_is_disabled(4));   // "false"
    EXPECT_FALSE(account_is_disabled(0));
    users::rows.set(1, users::disabled, str("TRUE"), false, false);
    EXPECT_FALSE(account_is_disabled(1));   // only "true" disables

    // Account 2 is disabled and drops out, while account 4 has the text false and account 1 now
    // has TRUE, neither of which disables.
    EXPECT_EQ(s(accounts_find_active(users_domain, str("1")).to_text()), "1 4");
    // Further column and value pairs narrow the result: of 1 and 4 only 1 is an extension.
    EXPECT_EQ(s(accounts_find_active(users_domain, str("1"), users_type, str("extensions")).to_text()), "1");
    // The probe row ended up with the type conferences, the last one in the table, so it does not
    // appear among the queues.
    EXPECT_EQ(s(accounts_find_active(users_type, str("acds")).to_text()), "3");
}

// A valid name consists of labels of lower case ASCII letters, digits and hyphens, separated by
// dots. A label may neither begin nor end with a hyphen and may not be empty, except that one dot
// may close the name: a. is valid, a..b and .a are not.
TEST(name_rules, tenant_names) {
    const struct {
        const char* name;
        bool valid;
    } cases[] = {
        {"a.b-c", true}, {"a.", true},    {"alpha.net", true}, {"x1-2.example", true}, {"a..b", false},
        {".a", false},   {"-a", false},   {"a-", false},       {"a-.b", false},        {"a.-b", false},
        {"A", false},    {"a_b", false},  {"", false},         {"a b", false},         {"caf\xc3\xa9", false},
    };
    for (const auto& c : cases) EXPECT_EQ(domain_name_is_valid(str(c.name)), c.valid) << c.name;
}

// A leading plus makes the name a number, so only digits may follow: +4930 passes, +49a and ++1 do
// not. Otherwise a plus is an ordinary character, as in a-b+c. Capitals, spaces, at signs and the
// empty name are refused.
TEST(name_rules, account_names) {
    const struct {
        const char* name;
        bool valid;
    } cases[] = {
        {"+4930", true},     {"+", true},      {"john.doe_2", true}, {"a-b+c", true}, {"+49 30", false},
        {"+49a", false},     {"John", false},  {"", false},          {"a@b", false},  {"++1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(account_name_is_valid(str(c.name)), c.valid) << c.name;
}

}  // namespace

}  // namespace lookup_test
