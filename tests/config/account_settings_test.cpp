/*
 * Checks how a setting is resolved: from the account's own row, then the tenant, then the system,
 * with a built-in language at the end for the language lookups. The installation gives each step a
 * different value, so the result shows which step answered. The same questions are asked by column
 * name, by column and, for extensions, through a kept column, and the answers have to agree. The
 * capture mark is the special case where reading may also write, which is why changes to the
 * extension rows are counted.
 */
#include "account_fixture.h"
#include "config/account_settings.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "config/pcap_mark.h"
#include "config/table_column.h"
#include "core/format.h"
#include <cstdint>
#include <string>

namespace account_settings_test {

using account_test::s;
using account_test::t;

namespace {

// Tenant 1 alpha.net, tenant 2 beta.org (the default tenant);
//   1 alice (extension, tenant 1), 2 support (hunt group, 1), 3 line1 (CO line,
//   1), 4 board (conference, 2), 5 eve (extension, 2), 6 misc (users row of no
//   type, 1).
const account_test::row_file installation[] = {
    {"domains/1.xml", "<mb_size>30</mb_size><name>alpha.net</name>"},
    {"domains/2.xml",
     "<from_header>&lt;sip:beta@beta.org&gt;</from_header><lang_audio>it</lang_audio><lang_tones>de</lang_tones>"
     "<max_ring_duration>90</max_ring_duration><name>beta.org</name>"},
    {"domain_alias/1.xml", "<domain>1</domain><name>alpha.net</name>"},
    {"domain_alias/2.xml", "<domain>2</domain><name>beta.org</name>"},
    {"domain_alias/3.xml", "<domain>2</domain><name>localhost</name>"},
    {"users/1.xml", "<alias>1</alias><ani>+4930123</ani><domain>1</domain><id>1</id><type>extensions</type>"},
    {"users/2.xml", "<alias>2</alias><domain>1</domain><id>1</id><type>hunts</type>"},
    {"users/3.xml", "<alias>3</alias><ani>+4930999</ani><domain>1</domain><id>1</id><type>colines</type>"},
    {"users/4.xml", "<alias>4</alias><domain>2</domain><id>1</id><type>conferences</type>"},
    {"users/5.xml", "<alias>5</alias><domain>2</domain><id>2</id><type>extensions</type>"},
    {"users/6.xml", "<alias>6</alias><comment>note</comment><domain>1</domain><id>1</id>"},
    {"user_alias/1.xml", "<domain>1</domain><name>alice</name><type>acc</type><user>1</user>"},
    {"user_alias/2.xml", "<domain>1</domain><name>support</name><type>acc</type><user>2</user>"},
    {"user_alias/3.xml", "<domain>1</domain><name>line1</name><type>acc</type><user>3</user>"},
    {"user_alias/4.xml", "<domain>2</domain><name>board</name><type>acc</type><user>4</user>"},
    {"user_alias/5.xml", "<domain>2</domain><name>eve</name><type>acc</type><user>5</user>"},
    {"user_alias/6.xml", "<domain>1</domain><name>misc</name><type>acc</type><user>6</user>"},
    {"extensions/1.xml",
     "<display_name>Berg</display_name><first_name>Anna</first_name><lang_audio>fr</lang_audio>"
     "<mb_size>50</mb_size>"},
    {"extensions/2.xml", "<codecf>18</codecf><codecs>9 0</codecs><first_name>Eve</first_name><mb_warn> </mb_warn>"},
    {"hunts/1.xml", "<display>Support</display><from_header>&lt;sip:hunt@alpha.net&gt;</from_header>"},
    {"conferences/1.xml", "<name>Board</name>"},
};

// Counts changes to extension rows. It lives outside the fixture because the callback is a plain
// function without access to the test object.
int extension_saves = 0;
void count_extension_save(const str&, int) { extension_saves++; }

class account_settings_test : public account_test::account_dir_test {
protected:
    void SetUp() override {
        account_test::account_dir_test::SetUp();
        install(installation);
        // These three give the last fallback step a value that no installed row has, so 100 or the
        // system header in a result can only come from the settings.
        settings_store_value(setting_mb_size, str("100"));
        settings_store_value(setting_from_header, str("<sip:system@pbx>"));
        settings_store_value(setting_codec_preference, str("0 8"));
        // Zeroed and hooked up last, after the rows are installed, so the counter starts with the
        // test's own work.
        extension_saves = 0;
        extensions::rows.set_change_callback(count_extension_save);
    }
    void TearDown() override {
        // The table is global and would go on calling the counter in later tests, so the callback
        // is removed before the base class tears down.
        extensions::rows.set_change_callback(nullptr);
        account_test::account_dir_test::TearDown();
    }
    // Builds a mark of the form end time, point, fraction, blank, given duration. The fraction is
    // passed as text because the number of its digits matters; a negative offset makes a mark that
    // has already run out.
    static std::string mark_at(int64_t seconds_from_now, const char* fraction, const char* given) {
        int64_t at = int64_t(usec_time::now().seconds()) + seconds_from_now;
        return std::to_string(at) + "." + fraction + " " + given;
    }
};

// Alice has her own mb_size of 50. Eve has none and neither has tenant 2, so her lookup goes
// through to the system's 100.
TEST_F(account_settings_test, stored_extension_is_found_and_read_with_fallbacks) {
    int alice = account_find_by_address(str("alice@alpha.net"));
    ASSERT_EQ(alice, 1);
    EXPECT_EQ(s(account_setting(alice, str("first_name"))), "Anna");
    EXPECT_EQ(s(account_domain_system_setting(1, alice, str("mb_size"), str("mb_size"), setting_mb_size)), "50");
    EXPECT_EQ(s(account_domain_system_setting(2, account_find_by_address(str("eve@beta.org")), str("mb_size"),
                                              str("mb_size"), setting_mb_size)),
              "100");
}

// The account's type selects the table that is asked first. The users row answers when that table
// lacks the column, but not when the column is there and merely empty.
TEST_F(account_settings_test, account_setting_by_type) {
    const struct {
        int account;
        const char* name;
        const char* value;
    } cases[] = {
        {1, "first_name", "Anna"},
        {1, "ani", "+4930123"},             // not in extensions: the users cell
        {2, "display", "Support"},
        {2, "lang_audio", ""},              // hunt groups have no language of their own
        {4, "name", "Board"},
        {4, "type", ""},                    // conferences has the column: users is not asked
        {3, "first_name", ""},              // a CO line has only its users row
        {3, "ani", "+4930999"},
        {6, "comment", "note"},             // no type: users only
        {6, "display", ""},
        {5, "mb_warn", " "},                // blanks are a value
        {1, "no_such_column", ""},
        {0, "ani", ""},
        {99, "ani", ""},
        {1, "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(s(account_setting(c.account, str(c.name))), c.value) << c.account << " " << c.name;
        // By named column the same, whichever table's number the column carries.
        str name(c.name);
        // Naming the column in users and then in extensions gives it two different origins. A hunt
        // group or a conference must still answer from its own table, so the lookup cannot rely on
        // the position within the given one.
        EXPECT_EQ(s(account_setting(c.account, column_named(users::rows, name))), c.value) << c.account << " " << c.name;
        EXPECT_EQ(s(account_setting(c.account, column_named(extensions::rows, name))), c.value)
            << c.account << " " << c.name;
    }
    EXPECT_EQ(s(account_setting(1, extensions::first_name)), "Anna");
    EXPECT_EQ(s(account_setting(1, users::ani)), "+4930123");
    // No read above may change an extension row; only a capture mark that no longer holds is
    // cleared on reading.
    EXPECT_EQ(extension_saves, 0);
}

// The kept-column read of an extension's setting gives what the read by name
// gives, for a cell that is set, one that is blank, one that is not set and an
// account that does not exist.
TEST_F(account_settings_test, extension_setting_by_kept_column) {
    // With constinit the compiler rejects an initialiser that would have to run at start-up, so
    // such a column can be kept in static storage without depending on the order in which other
    // globals are built.
    static constinit const table_column first_name(extensions::rows, extensions::first_name);
    static constinit const table_column lang_audio(extensions::rows, extensions::lang_audio);
    static constinit const table_column mb_warn(extensions::rows, extensions::mb_warn);
    const struct {
        int account;
        // Held by reference, so the cases for one column share the same object and go through it
        // again for another account.
        const table_column& column;
        const char* name;
        const char* value;
    } cases[] = {
        {1, first_name, "first_name", "Anna"}, {5, first_name, "first_name", "Eve"},
        {1, lang_audio, "lang_audio", "fr"},   {5, lang_audio, "lang_audio", ""},
        {5, mb_warn, "mb_warn", " "},          {1, mb_warn, "mb_warn", ""},
        {0, first_name, "first_name", ""},     {99, first_name, "first_name", ""},
    };
    for (const auto& c : cases) {
        // The fixed value alone would not show that the two ways of reading agree, so the result
        // is also compared with the read by name.
        EXPECT_EQ(s(extension_setting_of(c.account, c.column)), c.value) << c.account << " " << c.name;
        EXPECT_EQ(s(extension_setting_of(c.account, c.column)), s(account_setting(c.account, str(c.name))))
            << c.account << " " << c.name;
    }
}

TEST_F(account_settings_test, account_tenant_system_fallback) {
    const struct {
        int tenant;
        int account;
        const char* account_column;
        const char* tenant_column;
        int setting;
        // The same row is asked twice: with the system setting as the last step, and with the
        // account and tenant alone. Where the two differ, the value came from the system.
        const char* with_system;
        const char* without_system;
    } cases[] = {
        {1, 1, "mb_size", "mb_size", setting_mb_size, "50", "50"},            // the account's own
        {1, 5, "mb_size", "mb_size", setting_mb_size, "30", "30"},            // empty: the tenant passed in
        {2, 5, "mb_size", "mb_size", setting_mb_size, "100", ""},             // empty twice: the system
        {1, 2, "from_header", "from_header", setting_from_header, "<sip:hunt@alpha.net>", "<sip:hunt@alpha.net>"},
        {2, 4, "from_header", "from_header", setting_from_header, "<sip:beta@beta.org>", "<sip:beta@beta.org>"},
        {1, 3, "from_header", "from_header", setting_from_header, "<sip:system@pbx>", ""},
        {0, 0, "from_header", "from_header", setting_from_header, "<sip:system@pbx>", ""},
        {1, 99, "mb_size", "mb_size", setting_mb_size, "30", "30"},           // no such account
        {9, 5, "mb_size", "mb_size", setting_mb_size, "100", ""},             // no such tenant
        {2, 1, "no_such_column", "no_such_column", setting_mb_size, "100", ""},
        {2, 5, "mb_warn", "mb_warn", setting_mb_size, " ", " "},
        {1, 1, "mb_size", "mb_size", setting_count, "50", "50"},
        {1, 5, "mb_warn_x", "mb_warn_x", setting_count, "", ""},              // index out of range
    };
    // Tenant and account are independent arguments. Eve belongs to tenant 2, yet with tenant 1
    // passed in she gets 30, the value of alpha.net. A single blank, as in mb_warn, counts as set
    // and ends the search.
    for (const auto& c : cases) {
        str account_column(c.account_column), tenant_column(c.tenant_column);
        EXPECT_EQ(s(account_domain_system_setting(c.tenant, c.account, account_column, tenant_column, c.setting)),
                  c.with_system)
            << c.tenant << " " << c.account << " " << c.account_column;
        EXPECT_EQ(s(account_or_domain_setting(c.tenant, c.account, account_column, tenant_column)), c.without_system)
            << c.tenant << " " << c.account << " " << c.account_column;
        // The column is taken from extensions even where the account is a hunt group, so account 2
        // only gives its own header if the column is matched by name in the hunts table.
        column own = column_named(extensions::rows, account_column), shared = column_named(domains::rows, tenant_column);
        EXPECT_EQ(s(account_domain_system_setting(c.tenant, c.account, own, shared, c.setting)), c.with_system)
            << c.tenant << " " << c.account << " " << c.account_column;
        EXPECT_EQ(s(account_or_domain_setting(c.tenant, c.account, own, shared)), c.without_system)
            << c.tenant << " " << c.account << " " << c.account_column;
    }
    // The two columns need not have the same name. Eve's mb_size is empty, so the answer is the
    // tenant's lang_audio.
    EXPECT_EQ(s(account_or_domain_setting(2, 5, extensions::mb_size, domains::lang_audio)), "it");
    // The caller names both columns.
    EXPECT_EQ(s(account_or_domain_setting(2, 5, str("mb_size"), str("lang_audio"))), "it");
}

// Tenant 2 has 90 of its own and keeps it whatever the system says. Tenant 1 has none, so it
// follows the setting from empty to 120, and tenant 0 reads as the system's value.
TEST_F(account_settings_test, tenant_or_system) {
    EXPECT_EQ(s(domain_or_system_setting(2, str("max_ring_duration"), setting_max_ring_duration)), "90");
    EXPECT_EQ(s(domain_or_system_setting(1, str("max_ring_duration"), setting_max_ring_duration)), "");
    settings_store_value(setting_max_ring_duration, str("120"));
    EXPECT_EQ(s(domain_or_system_setting(1, str("max_ring_duration"), setting_max_ring_duration)), "120");
    EXPECT_EQ(s(domain_or_system_setting(0, str("max_ring_duration"), setting_max_ring_duration)), "120");
    EXPECT_EQ(s(domain_or_system_setting(2, str("max_ring_duration"), setting_max_ring_duration)), "90");
    EXPECT_EQ(s(domain_or_system_setting(2, domains::max_ring_duration, setting_max_ring_duration)), "90");
    EXPECT_EQ(s(domain_or_system_setting(1, domains::max_ring_duration, setting_max_ring_duration)), "120");
    EXPECT_EQ(s(domain_or_system_setting(0, domains::max_ring_duration, setting_max_ring_duration)), "120");
}

TEST_F(account_settings_test, codec_lists_fall_back_to_the_system) {
    EXPECT_EQ(s(account_setting(1, str("codecs"))), "0 8");
    EXPECT_EQ(s(account_setting(1, str("codecf"))), "0 8");   // no mobile list either
    settings_store_value(setting_codec_prefmobile, str("9"));
    // The mobile list changes only codecf. The normal list keeps its own system value, so the two
    // fallbacks are separate once a mobile list is set.
    EXPECT_EQ(s(account_setting(1, str("codecf"))), "9");
    EXPECT_EQ(s(account_setting(1, str("codecs"))), "0 8");
    EXPECT_EQ(s(account_setting(5, str("codecs"))), "9 0");
    EXPECT_EQ(s(account_setting(5, str("codecf"))), "18");
    // Only extensions have the fallback.
    EXPECT_EQ(s(account_setting(3, str("codecs"))), "");
}

// Reading a mark that is not active returns nothing and also empties the cell, so the stored row
// heals itself. An active mark is returned as plain true, without its end time.
TEST_F(account_settings_test, capture_mark_reads_and_clears) {
    const struct {
        std::string stored;
        const char* read;
        bool cleared;
    } cases[] = {
        {"true", "true", false},
        {mark_at(3600, "000000", "3600"), "true", false},
        {mark_at(-3600, "000000", "60"), "", true},
        {"false", "", true},
        {"60", "", true},
        {"", "", false},
    };
    for (const auto& c : cases) {
        extensions::rows.set(1, extensions::pcap, t(c.stored), true, false);
        // Set back after the test's own write to the cell, so that only changes made by the read
        // are counted.
        extension_saves = 0;
        EXPECT_EQ(s(account_setting(1, str("pcap"))), c.read) << c.stored;
        EXPECT_EQ(s(extensions::rows.get(1, extensions::pcap)), c.cleared ? "" : c.stored) << c.stored;
        // Exactly one change is expected when the mark is cleared. An empty cell reads as off too,
        // but there is nothing to clear, so no change may be made.
        EXPECT_EQ(extension_saves, c.cleared ? 1 : 0) << c.stored;
        // The clearing reached the row file; a second read writes nothing.
        if (c.cleared) {
            EXPECT_EQ(row_text("extensions/1.xml").find("<pcap>"), std::string::npos) << c.stored;
        }
        extension_saves = 0;
        EXPECT_EQ(s(account_setting(1, str("pcap"))), c.read) << c.stored;
        EXPECT_EQ(extension_saves, 0) << c.stored;
    }
}

// Looks at the bare test of a mark, which takes the text alone and touches no row. The second word
// has to be there but need not be a number: x is accepted, and so are further words.
TEST_F(account_settings_test, capture_mark_activity) {
    const struct {
        std::string mark;
        bool active;
    } cases[] = {
        {"true", true},
        {"", false},
        {"TRUE", false},
        {"false", false},
        {"60", false},
        {mark_at(3600, "000000", "3600"), true},
        {mark_at(3600, "5", "3600"), true},
        {mark_at(3600, "000000", "x"), true},
        {mark_at(3600, "000000", "3600") + " more", true},
        {mark_at(3600, "000000", ""), false},            // one word only
        {std::to_string(usec_time::now().seconds() + 3600) + " 60", false},   // no point
        {std::to_string(usec_time::now().seconds() + 3600) + ".1.2 60", false},
        {mark_at(-3600, "000000", "60"), false},
        {"0.0 60", false},
        {"0.000000 60", false},
        {"abc.def 60", false},
        {"99999999999999999999999.5 60", true},          // saturates, never wraps
        // Five fraction digits are milliseconds (99.999 s), six microseconds.
        {mark_at(-50, "99999", "60"), true},
        {mark_at(-50, "999999", "60"), false},
    };
    for (const auto& c : cases) EXPECT_EQ(timed_switch_is_on(t(c.mark)), c.active) << c.mark;
}

TEST_F(account_settings_test, timed_capture_value) {
    // The clock is read on both sides of the call. The end time must then lie between the two
    // readings plus 60, even if a second ticks over in between.
    uint64_t before = usec_time::now().seconds();
    str mark = timed_switch_from_duration(str("60"));
    uint64_t after = usec_time::now().seconds();
    std::string text = s(mark);
    size_t point = text.find('.'), blank = text.find(' ');
    // Both positions are needed for the cuts below; without a blank or a point the substring calls
    // would work on a position that does not exist.
    ASSERT_NE(point, std::string::npos);
    ASSERT_NE(blank, std::string::npos);
    uint64_t seconds = std::stoull(text.substr(0, point));
    EXPECT_GE(seconds, before + 60);
    EXPECT_LE(seconds, after + 60);
    // The width is part of the format: with five digits the reader would take the fraction as
    // milliseconds and move the end time.
    EXPECT_EQ(blank - point - 1, 6u);   // microseconds, six digits
    EXPECT_EQ(text.substr(blank + 1), "60");
    EXPECT_TRUE(timed_switch_is_on(mark));
    // A negative whole number is still a duration and gives an end five seconds in the past, so
    // the mark is off from the start. Text that is not a whole number, such as 1.5 or 60s, is
    // handed back unchanged below.
    EXPECT_FALSE(timed_switch_is_on(timed_switch_from_duration(str("-5"))));
    for (const char* other : {"", "true", "abc", "1.5", "60s"}) EXPECT_EQ(s(timed_switch_from_duration(str(other))), other);
}

// The order is extension, tenant, system and finally en. The first two checks reach en because no
// system language is set yet; after nl and us are stored, tenant 1 gets those.
TEST_F(account_settings_test, languages) {
    EXPECT_EQ(s(domain_audio_language(1)), "en");   // neither tenant nor system
    EXPECT_EQ(s(domain_tones_language(1)), "en");
    EXPECT_EQ(s(domain_audio_language(2)), "it");
    EXPECT_EQ(s(domain_tones_language(2)), "de");
    settings_store_value(setting_language_audio, str("nl"));
    settings_store_value(setting_language_tones, str("us"));
    EXPECT_EQ(s(domain_audio_language(1)), "nl");
    EXPECT_EQ(s(domain_tones_language(1)), "us");
    EXPECT_EQ(s(domain_audio_language(0)), "nl");

    // The account comes first and the tenant second, the other way round than in
    // account_or_domain_setting. Swapping them compiles, since both are integers.
    EXPECT_EQ(s(account_audio_language(1, 1)), "fr");   // the extension's own
    EXPECT_EQ(s(account_audio_language(5, 2)), "it");   // empty: the tenant's
    EXPECT_EQ(s(account_audio_language(2, 2)), "it");   // a hunt group: the tenant's
    EXPECT_EQ(s(account_audio_language(0, 1)), "nl");
}

}  // namespace

}  // namespace account_settings_test
