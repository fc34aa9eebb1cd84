/*
 * Runs the choice of codec lists for extensions, a hunt group and trunks against one fixed
 * installation and checks both the list returned and the log line that explains it. The fixture
 * installs the rows, applies the default settings and makes one call row whose id goes into each
 * choice. While a choice is made, on_call_log writes what the call log is told into the shared
 * vector, which a case must clear before it asks. The last test puts the daemon's own call log in
 * the recorder's place and follows the line on into the system log.
 */
#include "account_fixture.h"
#include "calls/call_facts.h"
#include "calls/call_log.h"
#include "calls/call_objects.h"
#include "config/codec_presets.h"
#include "config/settings.h"
#include "core/log.h"
#include "core/str.h"
#include "storage/table.h"
#include "calls/call_records.h"
#include <string>
#include <vector>

namespace codec_presets_test {

using account_test::s;

namespace {

// Extension 1 alice (own lists), extension 2 bob (none), hunt group 3 sales,
// all of tenant 1; the call object belongs to tenant 2. Trunks: 1 Teams with
// its own list, 2 Teams without one, 3 Teams with 13 listed, 4 not Teams.
const account_test::row_file installation[] = {
    {"domains/1.xml", "<name>alpha.net</name>"},
    {"domains/2.xml", "<name>beta.org</name>"},
    {"domain_alias/1.xml", "<domain>1</domain><name>alpha.net</name>"},
    {"users/1.xml", "<alias>1</alias><domain>1</domain><id>1</id><type>extensions</type>"},
    {"users/2.xml", "<alias>2</alias><domain>1</domain><id>2</id><type>extensions</type>"},
    {"users/3.xml", "<alias>3</alias><domain>1</domain><id>1</id><type>hunts</type>"},
    {"user_alias/1.xml", "<domain>1</domain><name>alice</name><user>1</user>"},
    {"user_alias/2.xml", "<domain>1</domain><name>bob</name><user>2</user>"},
    {"user_alias/3.xml", "<domain>1</domain><name>sales</name><user>3</user>"},
    {"extensions/1.xml", "<codecf>opus</codecf><codecs>9 0</codecs>"},
    {"extensions/2.xml", ""},
    {"hunts/1.xml", ""},
    {"trunks/1.xml", "<codecs>0 8 113</codecs><name>T1</name><teams>true</teams>"},
    {"trunks/2.xml", "<name>T2</name><teams>true</teams>"},
    {"trunks/3.xml", "<codecs>0 8 13</codecs><name>T3</name><teams>true</teams>"},
    {"trunks/4.xml", "<codecs>0 8</codecs><name>T4</name>"},
};

// Filled by on_call_log and read by the sources test. SetUp does not empty it, so a test that
// compares it has to clear it first.
std::vector<std::string> lines;
// Flattens a call log entry to "call category/level tenant text", so that for call 1 a trunk line
// reads "1 2/8 2 Use trunk codecs ...". The last argument is left out of the text and so goes
// unchecked.
void on_call_log(int call_object, int category, int level, int tenant, const str& text, const str&) {
    lines.push_back(std::to_string(call_object) + " " + std::to_string(category) + "/" + std::to_string(level) + " " +
                    std::to_string(tenant) + " " + s(text));
}

class codec_presets_test : public account_test::account_dir_test {
protected:
    void SetUp() override {
        account_test::account_dir_test::SetUp();
        // The call handling answers what this area reads of calls and legs.
        call_facts_register();
        install(installation);
        settings_apply_defaults();
        cobjs.clear();
        call = cobjs.new_row();
        // The accounts belong to tenant 1 and the call to tenant 2, so the 2 after the category
        // and level in the expected lines shows that the logged tenant is the call's, not the
        // account's.
        cobjs.set(call, cobj_col::domain, 2);
        cobj_log.provide(on_call_log);
    }
    void TearDown() override {
        // The provider is global and would outlive the test, so it is withdrawn here, whichever
        // one the test left in place.
        cobj_log.provide(nullptr);
        cobjs.clear();
        account_test::account_dir_test::TearDown();
    }
    int call = 0;
};

// The cases walk down the fallbacks: the account's or trunk's own list, then the global setting,
// then the built-in preset. With an empty mobile setting, mobile bob gets the regular global list
// instead. Teams trunks get 13 appended to the result, while the logged list is still the one
// before that: T1 logs "0 8 113" and returns "0 8 113 13".
TEST_F(codec_presets_test, sources) {
    struct {
        int account;   // 0: trunk
        int trunk;
        bool mobile;
        bool cleared;   // both codec settings emptied
        const char* prefmobile;   // nullptr: default
        const char* list;
        const char* line;
    } cases[] = {
        {1, 0, false, false, nullptr, "9 0", "2/9 2 Use regular extension codecs \"9 0\" for alice"},
        {1, 0, true, false, nullptr, "opus", "2/9 2 Use mobile extension codecs \"opus\" for mobile alice"},
        {2, 0, false, false, nullptr, "0 8 opus 9 18", "2/9 1 Use regular global codecs \"0 8 opus 9 18\" for bob"},
        {2, 0, true, false, nullptr, "opus 0 8", "2/9 2 Use mobile global codecs \"opus 0 8\" for mobile bob"},
        {2, 0, true, false, "", "0 8 opus 9 18",
         "2/9 2 Use regular global codecs \"0 8 opus 9 18\" for mobile bob"},
        {2, 0, true, true, nullptr, "opus 0 8", "2/9 2 Use preset mobile codecs \"opus 0 8\" for mobile bob"},
        {2, 0, false, true, nullptr, "0 8 opus 9 18", "2/9 2 Use preset codecs \"0 8 opus 9 18\" for mobile bob"},
        {3, 0, false, false, nullptr, "0 8 opus 9 18", "2/9 1 Use regular global codecs \"0 8 opus 9 18\" for sales"},
        {0, 1, false, false, nullptr, "0 8 113 13", "2/8 2 Use trunk codecs \"0 8 113\" for T1"},
        {0, 2, false, false, nullptr, "0 8 opus 9 18 13", "2/8 2 Use global codecs \"0 8 opus 9 18\" for trunk T2"},
        {0, 2, false, true, nullptr, "0 8 opus 9 18 13", "2/9 2 Use preset codecs \"0 8 opus 9 18\" for trunk T2"},
        {0, 3, false, false, nullptr, "0 8 13", "2/8 2 Use trunk codecs \"0 8 13\" for T3"},
        {0, 4, false, false, nullptr, "0 8", "2/8 2 Use trunk codecs \"0 8\" for T4"},
    };
    for (const auto& c : cases) {
        // A case may have emptied or replaced the codec settings, so each one starts again from
        // the defaults. The case for sales relies on it, as the two before it ran with both
        // settings empty.
        settings_apply_defaults();
        if (c.cleared) {
            settings_store_value(setting_codec_preference, str());
            settings_store_value(setting_codec_prefmobile, str());
        }
        // An empty string is a value to store here, which is how the case with "" differs from
        // those with nullptr, where the default stays.
        if (c.prefmobile) settings_store_value(setting_codec_prefmobile, str(c.prefmobile));
        lines.clear();
        str list = c.account ? account_codec_preference(call, c.account, c.mobile) : trunk_codec_preference(call, c.trunk);
        EXPECT_EQ(s(list), c.list) << c.line;
        // Comparing the whole vector also fails a choice that logs nothing or logs twice.
        EXPECT_EQ(lines, std::vector<std::string>{std::to_string(call) + " " + c.line});
    }
}

// 13 goes to the end of the list, and just once: a list that has it already keeps its order, as
// "13 0" shows. Entries are compared whole, so the 113 in "0 8 113" does not count as 13.
TEST_F(codec_presets_test, comfort_noise) {
    struct {
        const char* list;
        bool add;
        const char* result;
    } cases[] = {{"0 8", true, "0 8 13"}, {"0 8 13", true, "0 8 13"}, {"0 8 113", true, "0 8 113 13"},
                 {"13 0", true, "13 0"},  {"0 8", false, "0 8"}};
    for (const auto& c : cases) EXPECT_EQ(s(codecs_add_comfort_noise(str(c.list), c.add)), c.result) << c.list;
}

// The call's log, as the daemon registers it, tells the system log too.
TEST_F(codec_presets_test, the_call_log_tells_the_system_log) {
    cobj_log.provide(call_object_log);
    // Trunk choices are logged at level 8, so a threshold of 9 lets them through. It goes back to
    // 0 before the check, as the level is not part of what the fixture restores.
    log_set_level(log_media, str("9"));
    EXPECT_EQ(s(trunk_codec_preference(call, 1)), "0 8 113 13");
    log_set_level(log_media, str("0"));
    EXPECT_TRUE(logged("Call " + std::to_string(call) + ": Use trunk codecs \"0 8 113\" for T1"));
}

}  // namespace

}  // namespace codec_presets_test
