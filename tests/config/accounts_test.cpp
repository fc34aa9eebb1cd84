/*
 * Works out an account's names, display name, SIP address, caller-ID number, tenant and prompt
 * language from linked configuration rows and checks the results. A users row leads through its
 * alias cell to a user_alias row, through domain to a domains row, and through type and id to the
 * row that describes that kind of account. Each test starts from the same installed row files and
 * changes single cells on top of them, so what it expects afterwards holds only up to its own end.
 * The callback on the users table and the phone number hook outlive a test, so they are detached
 * again once used.
 */
#include "account_fixture.h"
#include "config/account_hooks.h"
#include "config/accounts.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/user_alias.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "sip/name_addr.h"
#include "sip/uri.h"
#include <string>
#include <vector>

namespace accounts_test {

using account_test::s;
using account_test::t;

namespace {

// Tenant 1 alpha.net "Alpha", tenant 2 beta.org (default tenant, canonical
// names off). Accounts: 1 alice (extension Anna Berg, presents queue 3's
// caller-ID), 2 bob (extension, primary alias "bob" above its number 202), 3
// sales (call queue), 4 support (hunt group without display), 5 line1 (CO line
// on trunk 1), 6 carol (extension of tenant 2 whose users row lacks the tenant),
// 7 dave (alias without tenant), 8 board (conference), 9 park (orbit), 10 night
// (service flag), 11 an extension whose names need quoting.
const account_test::row_file installation[] = {
    {"domains/1.xml", "<ani>tel:+1 +4930555</ani><display>Alpha</display><name>alpha.net</name>"},
    {"domains/2.xml", "<canon>false</canon><lang_audio>it</lang_audio><name>beta.org</name>"},
    {"domain_alias/1.xml", "<domain>1</domain><name>alpha.net</name>"},
    {"domain_alias/2.xml", "<domain>2</domain><name>beta.org</name>"},
    {"domain_alias/3.xml", "<domain>2</domain><name>localhost</name>"},
    {"users/1.xml", "<acdani>3</acdani><alias>1</alias><domain>1</domain><id>1</id><type>extensions</type>"},
    {"users/2.xml",
     "<acdani>1</acdani><alias>4</alias><ani>+4930222 x</ani><domain>1</domain><id>2</id><type>extensions</type>"},
    {"users/3.xml", "<alias>5</alias><ani>sip:q +4930333</ani><domain>1</domain><id>1</id><type>acds</type>"},
    {"users/4.xml", "<alias>6</alias><domain>1</domain><id>1</id><type>hunts</type>"},
    {"users/5.xml", "<alias>7</alias><domain>1</domain><id>1</id><type>colines</type>"},
    {"users/6.xml", "<alias>8</alias><id>3</id><type>extensions</type>"},
    {"users/7.xml", "<alias>9</alias><id>4</id><type>extensions</type>"},
    {"users/8.xml", "<alias>10</alias><domain>2</domain><id>1</id><type>conferences</type>"},
    {"users/9.xml", "<alias>11</alias><domain>1</domain><id>1</id><type>orbits</type>"},
    {"users/10.xml", "<alias>12</alias><domain>1</domain><id>1</id><type>srvflags</type>"},
    {"users/11.xml", "<alias>13</alias><domain>1</domain><id>5</id><type>extensions</type>"},
    {"user_alias/1.xml", "<display>Alice L</display><domain>1</domain><name>alice</name><type>acc</type><user>1</user>"},
    {"user_alias/2.xml", "<display>Desk</display><domain>1</domain><name>201</name><type>did</type><user>1</user>"},
    {"user_alias/3.xml", "<display>Office</display><domain>1</domain><name>202</name><type>did</type><user>2</user>"},
    {"user_alias/4.xml", "<display>Bobby</display><domain>1</domain><name>bob</name><type>acc</type><user>2</user>"},
    {"user_alias/5.xml", "<domain>1</domain><name>sales</name><type>acc</type><user>3</user>"},
    {"user_alias/6.xml", "<domain>1</domain><name>support</name><type>acc</type><user>4</user>"},
    {"user_alias/7.xml", "<domain>1</domain><name>line1</name><type>acc</type><user>5</user>"},
    {"user_alias/8.xml", "<domain>2</domain><name>carol</name><type>acc</type><user>6</user>"},
    {"user_alias/9.xml", "<name>dave</name><type>acc</type><user>7</user>"},
    {"user_alias/10.xml", "<domain>2</domain><name>board</name><type>acc</type><user>8</user>"},
    {"user_alias/11.xml", "<domain>1</domain><name>park</name><type>acc</type><user>9</user>"},
    {"user_alias/12.xml", "<domain>1</domain><name>night</name><type>acc</type><user>10</user>"},
    {"user_alias/13.xml", "<domain>1</domain><name>odd</name><type>acc</type><user>11</user>"},
    {"extensions/1.xml", "<display_name>Berg</display_name><first_name>Anna</first_name><use_acd_dp>true</use_acd_dp>"},
    {"extensions/2.xml", "<first_name>Bob</first_name><use_acd_dp>true</use_acd_dp>"},
    {"extensions/3.xml", "<lang_audio>de</lang_audio>"},
    {"extensions/5.xml", "<display_name>Back\\slash</display_name><first_name>Jo \"JJ\"</first_name>"},
    {"acds/1.xml", "<display>Sales Queue</display>"},
    {"hunts/1.xml", "<display></display>"},
    {"colines/1.xml", "<trunk>1</trunk>"},
    {"trunks/1.xml", "<name>Carrier A</name>"},
    {"conferences/1.xml", "<name>Board</name>"},
    {"orbits/1.xml", "<name>Orbit 1</name>"},
    {"srvflags/1.xml", "<display>Night</display>"},
};

// Counts the change callbacks of the users table, which lets a test tell a tenant that was stored
// from one that was merely computed. It outlives a test, hence the reset in SetUp.
int user_saves = 0;
void count_user_save(const str&, int) { user_saves++; }

// Wraps what the hook was given, so tenant 1 and +4930333 become N(1,+4930333). An expected value
// in that form proves that the hook ran and also which tenant and which word reached it.
str tagged_number(int tenant, const str& text) { return t("N(" + std::to_string(tenant) + "," + s(text) + ")"); }

// Gives each test the rows above and a users table whose changes are counted.
class accounts_test : public account_test::account_dir_test {
protected:
    void SetUp() override {
        account_test::account_dir_test::SetUp();
        // The install comes before the counter is zeroed and the callback attached, so whatever it
        // does to the users table stays out of the count.
        install(installation);
        user_saves = 0;
        users::rows.set_change_callback(count_user_save);
    }
    void TearDown() override {
        // The users table is a global. With the callback left in place, row changes made by later
        // tests would still arrive here.
        users::rows.set_change_callback(nullptr);
        account_test::account_dir_test::TearDown();
    }
    // What the SIP layer prints for a name-addr of that display name and URI.
    static std::string sip_name_addr(const str& display, const str& uri) {
        // Builds the text through the SIP classes instead of joining strings, so that quoting and
        // escaping come from a second source and the comparison does not repeat the rules under
        // test.
        name_addr n;
        n.display_name = display;
        n.uri = sip_uri::from_text(uri);
        return s(n.to_text_compact());
    }
};

// An account that does not exist, such as 99, has to give empty text or an empty list, so callers
// need no check of their own beforehand.
TEST_F(accounts_test, names_and_addresses) {
    EXPECT_EQ(s(account_name(1)), "alice");
    EXPECT_EQ(s(account_name(2)), "bob");
    EXPECT_EQ(s(account_name(0)), "");
    EXPECT_EQ(s(account_name(99)), "");

    // The primary alias comes first although another alias has a lower row id.
    std::vector<str> names = account_alias_names(2);
    // An ASSERT ends the test on a wrong count, because the lines after it index into the vector.
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(s(names[0]), "bob");
    EXPECT_EQ(s(names[1]), "202");
    // For account 1 the primary alias is also the lowest row, so this case looks the same under
    // either order. Account 2 above, with alias row 4 ahead of row 3, tells them apart.
    names = account_alias_names(1);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(s(names[0]), "alice");
    EXPECT_EQ(s(names[1]), "201");
    EXPECT_TRUE(account_alias_names(99).empty());

    // With false the displays of all aliases are joined by one space in the order of the alias
    // names: Bobby from row 4, then Office from row 3. With true the primary alias alone counts.
    EXPECT_EQ(s(account_alias_displays(2, false)), "Bobby Office");
    EXPECT_EQ(s(account_alias_displays(2, true)), "Bobby");
    EXPECT_EQ(s(account_alias_displays(1, false)), "Alice L Desk");
    EXPECT_EQ(s(account_alias_displays(99, true)), "");

    EXPECT_EQ(s(account_address(1)), "alice@alpha.net");
    EXPECT_EQ(s(account_address(6)), "carol@beta.org");   // the alias's own tenant
    // Neither users row 7 nor its alias row 9 names a tenant. The host part is then empty, but the
    // @ stays.
    EXPECT_EQ(s(account_address(7)), "dave@");
    EXPECT_EQ(s(account_address(99)), "");

    EXPECT_EQ(s(domain_name(1)), "alpha.net");
    EXPECT_EQ(s(domain_display_name(1)), "Alpha");
    // Tenant 2 has no display cell, so its name is shown. Tenant 1 has both cells and shows the
    // display.
    EXPECT_EQ(s(domain_display_name(2)), "beta.org");
    EXPECT_EQ(s(domain_display_name(0)), "");
}

// Checks the URIs built from configuration against those the SIP layer prints for the same parts,
// so that the two sets of escaping rules cannot drift apart unnoticed.
TEST_F(accounts_test, sip_uris_match_the_sip_layer) {
    EXPECT_EQ(s(account_sip_uri(1, 0)), "sip:alice@alpha.net");
    // The second argument picks an alias row. 0 means the account's primary alias, while 2 is
    // user_alias row 2, whose name is 201.
    EXPECT_EQ(s(account_sip_uri(1, 2)), "sip:201@alpha.net");
    EXPECT_EQ(s(account_sip_uri(6, 0)), "sip:carol@beta.org");
    EXPECT_EQ(s(domain_user_bracketed_uri(2, str("200"))), "<sip:200@beta.org>");

    // The user texts cover a blank, an @, a two-byte UTF-8 letter, a percent sign, a run of
    // reserved punctuation, a colon, brackets with quote and hash, and the empty user.
    const char* users_of_uri[] = {"a b", "x@y", "\xc3\xbc", "100%", "a;b?c/d&e=f+g$h,i", "t:u", "<>\"#", ""};
    for (const char* user : users_of_uri) {
        // Alias 13 is the primary alias of account 11, so renaming it makes that one account
        // produce a URI for each text in turn.
        user_alias::rows.set(13, user_alias::name, str(user), false, false);
        std::string expected = s(sip_uri::from_parts(str("sip"), str(user), str("alpha.net"), str()).to_text());
        EXPECT_EQ(s(account_sip_uri(11, 0)), expected) << user;
        // This call gets the user as an argument and does not go through an alias, yet it must
        // differ from the account's URI by the angle brackets alone.
        EXPECT_EQ(s(domain_user_bracketed_uri(1, str(user))), "<" + expected + ">") << user;
        // The SIP layer reads the text back to the same user.
        EXPECT_EQ(s(sip_uri::from_text(account_sip_uri(11, 0)).get_user()), user) << user;
    }
}

// For an extension the name is put together from first_name and display_name, in the order the
// tenant or else the system asks for. Other account types show a cell of the row they point to,
// and a CO line goes one step further to the name of its trunk.
TEST_F(accounts_test, display_names) {
    // Account 2 has a first name and no family name. Whatever the order, no comma or blank may be
    // left next to Bob.
    const struct {
        const char* tenant_order;
        const char* system_order;
        const char* anna_berg;
        const char* only_first;
    } orders[] = {
        {"l_space_f", "", "Berg Anna", "Bob"},
        {"f_comma_l", "", "Anna, Berg", "Bob"},
        {"l_comma_f", "", "Berg, Anna", "Bob"},
        {"", "", "Anna Berg", "Bob"},
        {"", "l_comma_f", "Berg, Anna", "Bob"},
        {"l_space_f", "l_comma_f", "Berg Anna", "Bob"},
        {"other", "", "Anna Berg", "Bob"},
    };
    for (const auto& o : orders) {
        // An empty tenant order hands the choice to the system setting, so empty with l_comma_f
        // gives "Berg, Anna". A tenant order wins over the system one: l_space_f with l_comma_f
        // gives "Berg Anna". The unknown word "other" ends in the plain order "Anna Berg".
        domains::rows.set(1, domains::display_format, str(o.tenant_order), false, false);
        settings_store_value(setting_nameformat, str(o.system_order));
        EXPECT_EQ(s(account_display_name(1)), o.anna_berg) << o.tenant_order << "/" << o.system_order;
        EXPECT_EQ(s(account_display_name(2)), o.only_first) << o.tenant_order << "/" << o.system_order;
    }
    const struct {
        int account;
        const char* display;
    } accounts[] = {
        {6, "carol"},         // no first or family name: the account's name
        {3, "Sales Queue"},
        {4, ""},              // other types have no fallback
        {5, "Carrier A"},
        {8, "Board"},
        {9, "Orbit 1"},
        {10, "Night"},
        {0, ""},
        {99, ""},
    };
    for (const auto& a : accounts) EXPECT_EQ(s(account_display_name(a.account)), a.display) << a.account;
}

TEST_F(accounts_test, name_addrs) {
    EXPECT_EQ(s(account_name_addr(1, str())), "\"Anna Berg\" <sip:alice@alpha.net>");
    EXPECT_EQ(s(account_name_addr(1, str("<sip:given@x>"))), "\"Anna Berg\" <sip:alice@alpha.net>");
    // Tenant 1 has no canon cell, and the given text was already replaced above. Setting the cell
    // to true must change nothing, which shows that an absent cell counts as on.
    domains::rows.set(1, domains::canon, str("true"), false, false);
    EXPECT_EQ(s(account_name_addr(1, str("<sip:given@x>"))), "\"Anna Berg\" <sip:alice@alpha.net>");
    // Tenant 2 switched canonical names off: a given text passes untouched.
    EXPECT_EQ(s(account_name_addr(6, str("\"C\" <sip:given@x>"))), "\"C\" <sip:given@x>");
    // With canonical names off there is still nothing to pass on when the given text is empty, so
    // the configured form is built after all.
    EXPECT_EQ(s(account_name_addr(6, str())), "\"carol\" <sip:carol@beta.org>");
    // Account 4 has an empty display name. The quoted part and its blank are then left out, not
    // printed as an empty pair of quotes.
    EXPECT_EQ(s(account_name_addr(4, str())), "<sip:support@alpha.net>");

    // The accounts cover a plain name, an empty one, two of tenant 2 and one whose name holds
    // quotes and a backslash.
    for (int account : {1, 4, 6, 8, 11}) {
        EXPECT_EQ(s(account_name_addr(account, str())), sip_name_addr(account_display_name(account),
                                                                       account_sip_uri(account, 0)))
            << account;
    }
    // A display name with quotes and a backslash reads back unchanged.
    name_addr back = name_addr::from_text(account_name_addr(11, str()));
    EXPECT_EQ(s(back.display_name), "Jo \"JJ\" Back\\slash");
    EXPECT_EQ(s(back.uri.to_text()), "sip:odd@alpha.net");
}

// An ani cell can hold several words, and the first one without a colon is the number. The sales
// queue's "sip:q +4930333" therefore yields +4930333.
TEST_F(accounts_test, caller_id_numbers) {
    normalize_phone_number.provide(tagged_number);
    // Account 1 has acdani 3, the users row of the sales queue, and its extension has use_acd_dp
    // on, so the queue's number is used. Account 2 has the flag too, but its acdani 1 is no queue,
    // so its own ani answers.
    const struct {
        int account;
        const char* ani;
    } cases[] = {
        {1, "N(1,+4930333)"},   // its queue's caller-ID, colon word skipped
        {2, "N(1,+4930222)"},   // acdani names an extension: its own
        {3, "N(1,+4930333)"},
        {4, "N(1,+4930555)"},   // nothing of its own: the tenant's
        {6, ""},                // tenant 2 has none
    };
    for (const auto& c : cases) EXPECT_EQ(s(account_ani(c.account)), c.ani) << c.account;
    // Without the flag account 1 no longer borrows from the queue. It has no ani of its own, so
    // the number of tenant 1 is the one left.
    extensions::rows.set(1, extensions::use_acd_dp, str("false"), false, false);
    EXPECT_EQ(s(account_ani(1)), "N(1,+4930555)");

    // Repeated blanks are skipped and words after the first number are ignored. Where no word
    // qualifies the result is empty, without the tag, although the hook is still attached.
    EXPECT_EQ(s(ani_first_number(2, str("sip:a@b  +4940 +4950"))), "N(2,+4940)");
    EXPECT_EQ(s(ani_first_number(2, str("sip:a@b tel:+1"))), "");
    EXPECT_EQ(s(ani_first_number(2, str(""))), "");

    // Without the web layer the separators are still removed.
    normalize_phone_number.provide(nullptr);
    // The colon word is skipped first, then "(030)/123-45.6" loses its brackets, slash, hyphen and
    // dot.
    EXPECT_EQ(s(ani_first_number(1, str("sip:x (030)/123-45.6"))), "030123456");
    // The bare number without the tag also confirms that the hook is detached.
    EXPECT_EQ(s(account_ani(2)), "+4930222");
}

TEST_F(accounts_test, number_cleanup_without_tenant_rules) {
    // Text that does not read as a number keeps its characters: Alice.Smith keeps the dot and is
    // only put in lower case, and a misplaced plus leaves 12+3 and ++49 as they are. Blanks alone
    // become empty, and 0049 is not rewritten to +49.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"+49 (30) 123-45/6.7", "+49301234567"}, {"(+49)30", "+4930"}, {"Alice.Smith", "alice.smith"},
        {"12+3", "12+3"}, {"++49", "++49"}, {"", ""}, {"  ", ""}, {"0049", "0049"},
    };
    for (const auto& c : cases) EXPECT_EQ(s(phone_number_strip_separators(str(c.in))), c.out) << c.in;
}

TEST_F(accounts_test, tenant_of_an_account_is_derived_once) {
    EXPECT_EQ(account_domain_id(1), 1);
    // Users row 1 names its tenant, so asking for it must not write anything.
    EXPECT_EQ(user_saves, 0);
    EXPECT_EQ(account_domain_id(6), 2);   // from the primary alias, then stored
    EXPECT_EQ(user_saves, 1);
    // The derived tenant has to be in the table and in the row file, so that a later load finds it
    // without deriving it again.
    EXPECT_EQ(s(users::rows.get(6, users::domain)), "2");
    EXPECT_NE(row_text("users/6.xml").find("<domain>2</domain>"), std::string::npos);
    EXPECT_EQ(account_domain_id(6), 2);
    // The count staying at 1 shows that the second call was answered from the stored cell.
    EXPECT_EQ(user_saves, 1);
    EXPECT_EQ(account_domain_id(7), 0);   // the alias has no tenant: nothing stored
    EXPECT_EQ(s(users::rows.get(7, users::domain)), "");
    EXPECT_EQ(user_saves, 1);
    EXPECT_EQ(account_domain_id(0), 0);
    EXPECT_EQ(account_domain_id(99), 0);
}

TEST_F(accounts_test, prompt_language_of_the_tenant) {
    // Tenant 1 has no lang_audio. The answer comes from the system setting, and is "en" as long as
    // that is not set.
    EXPECT_EQ(s(account_domain_audio_language(1)), "en");
    EXPECT_EQ(s(account_domain_audio_language(6)), "it");   // carol's own "de" is not asked
    settings_store_value(setting_language_audio, str("fr"));
    EXPECT_EQ(s(account_domain_audio_language(1)), "fr");
}

}  // namespace

}  // namespace accounts_test
