#include "account_fixture.h"
#include "config/columns/mohs.h"
#include "config/moh_prompts.h"
#include "config/settings.h"
#include "core/file.h"
#include "core/str.h"
#include "storage/table.h"
#include <string>

namespace moh_prompts_test {

using account_test::s;
using account_test::t;

namespace {

// Tenant 1 chose system source 1; tenant 2 chose tenant 1's source 2 and has
// source 3 of its own; tenant 3 chose source 2 and has none; tenant 4 chose
// nothing.
const account_test::row_file installation[] = {
    {"domains/1.xml", "<moh>1</moh><name>alpha.net</name>"},
    {"domains/2.xml", "<moh>2</moh><name>beta.org</name>"},
    {"domains/3.xml", "<moh>2</moh><name>gamma.org</name>"},
    {"domains/4.xml", "<name>delta.org</name>"},
    {"mohs/1.xml", "<file>music.wav</file><seek>5</seek><type>wavein</type><volume>7</volume>"},
    {"mohs/2.xml", "<domain>1</domain><file>239.1.1.1:5000</file><type>rtp</type>"},
    {"mohs/3.xml", "<domain>2</domain><file>x.wav</file><type>file</type><volume></volume>"},
};

class moh_prompts_test : public account_test::account_dir_test {
protected:
    void SetUp() override {
        account_test::account_dir_test::SetUp();
        install(installation);
        settings_apply_defaults();
        prompt_registry_clear();
    }
    void TearDown() override {
        prompt_registry_clear();
        account_test::account_dir_test::TearDown();
    }
};

TEST_F(moh_prompts_test, music_on_hold_source) {
    struct {
        int tenant;
        const char* source;
        const char* seek;
        int volume;
        int row;
    } cases[] = {
        {1, "wavein", "5", 7, 1},
        {2, "file:x.wav", "", -1, 3},
        {3, "wavein", "5", 7, 1},
        {4, "wavein", "5", 7, 1},
        {9, "wavein", "5", 7, 1},
    };
    for (const auto& c : cases) {
        str source, seek("preset");
        int volume = -1, row = -1;
        domain_music_on_hold(c.tenant, source, seek, volume, row);
        EXPECT_EQ(s(source), c.source) << c.tenant;
        EXPECT_EQ(s(seek), c.seek) << c.tenant;
        EXPECT_EQ(volume, c.volume) << c.tenant;
        EXPECT_EQ(row, c.row) << c.tenant;
    }
    mohs::rows.delete_row(1);
    str source, seek("preset");
    int volume = -1, row = -1;
    domain_music_on_hold(4, source, seek, volume, row);
    EXPECT_EQ(s(source), "moh.wav");
    EXPECT_EQ(s(seek), "preset");
    EXPECT_EQ(row, -1);
    domain_music_on_hold(1, source, seek, volume, row);
    EXPECT_EQ(s(source), "rtp:239.1.1.1:5000");

    EXPECT_EQ(s(moh_source_text(str("wavein"), str("ignored"))), "wavein");
    EXPECT_EQ(s(moh_source_text(str("rtp"), str("239.1.1.1:5000"))), "rtp:239.1.1.1:5000");
    EXPECT_EQ(s(moh_source_text(str("http"), str("radio"))), "http:radio");
}

TEST_F(moh_prompts_test, optional_prompts) {
    ASSERT_TRUE(write_file(str("new"), str("audio_en/mb_to_move2.wav")));
    ASSERT_TRUE(write_file(str(), str("audio_en/aa_sales.wav")));
    ASSERT_TRUE(write_file(str("neu"), str("audio_de-AT/aa_sales.wav")));
    ASSERT_TRUE(write_file(str("x"), str("audio_moh/music.wav")));
    // Until a scan nothing is known.
    EXPECT_FALSE(prompt_available(str("$a/mb_to_move2.wav"), str("en")));
    prompt_scan_installed_languages();
    struct {
        const char* reference;
        const char* language;
        bool available;
    } cases[] = {
        {"$a/mb_to_move2.wav", "en", true},
        {"mb_to_move2.wav", "en", true},
        {"mb_to_move2", "en", true},
        {"$a/mb_to_move2.wav", "de-AT", false},
        {"$a/aa_sales.wav", "en", false},       // an empty file does not count
        {"$a/aa_sales.wav", "de-AT", true},
        {"$a/aa_sales.wav", "../audio_de-AT", false},
        {"$a/aa_sales.wav", "de-AT/..", false},
        {"$a/aa_sales.wav", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(prompt_available(str(c.reference), str(c.language)), c.available) << c.reference << " " << c.language;
    for (const char* language : {"en", "de-AT", "pt_BR", "x1"}) EXPECT_TRUE(prompt_language_valid(str(language)));
    for (const char* language : {"", "../en", "en/x", "e n", "en."}) EXPECT_FALSE(prompt_language_valid(str(language)));
}

TEST_F(moh_prompts_test, own_recordings) {
    struct {
        const char* value;
        bool enabled;
    } cases[] = {{"", true}, {"true", true}, {"false", false}, {"False", true}, {"no", true}};
    for (const auto& c : cases) {
        settings_store_value(setting_rec_access_own, str(c.value));
        EXPECT_EQ(recording_access_own_enabled(), c.enabled) << c.value;
    }
}

}  // namespace

}  // namespace moh_prompts_test
