/*
 * Checks which music on hold a tenant hears, which optional voice prompts count as installed,
 * whose a music file is, and when access to one's own recordings is on. The row files are
 * installed afresh for a test, and the functions under test then read the shared tables, the
 * settings and the prompt registry instead of being handed data. Tests add or delete rows in
 * mohs::rows to move from one rule to the next, so the order of steps within a test matters.
 * Expected values are literals, except in the shipped-music test, which takes its file names from
 * the audio script.
 */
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

// The prompt registry outlives a single test, so it is cleared on both sides: a scan made by one
// test would otherwise answer for the next, which expects nothing to be known before its own scan.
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

// The choice falls in steps: the tenant's chosen source if it may use it, else a source of its
// own, else the system's, else a fixed file. Tenant 2 chose row 2, which belongs to tenant 1, and
// so lands on its own row 3. Tenant 3 made the same choice, has no source of its own and gets row
// 1. Tenant 9 has no domain row and is treated like tenant 4.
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
        // The preset seek shows whether the output was written: tenant 2's row has no seek and
        // must still replace "preset" with an empty text.
        str source, seek("preset");
        int volume = -1, row = -1;
        domain_music_on_hold(c.tenant, source, seek, volume, row);
        EXPECT_EQ(s(source), c.source) << c.tenant;
        EXPECT_EQ(s(seek), c.seek) << c.tenant;
        EXPECT_EQ(volume, c.volume) << c.tenant;
        EXPECT_EQ(row, c.row) << c.tenant;
    }
    // Without row 1 there is no system source left. Tenant 4 falls through to the built-in file
    // name with row -1, and its seek stays as the caller set it.
    mohs::rows.delete_row(1);
    str source, seek("preset");
    int volume = -1, row = -1;
    domain_music_on_hold(4, source, seek, volume, row);
    EXPECT_EQ(s(source), "moh.wav");
    EXPECT_EQ(s(seek), "preset");
    EXPECT_EQ(row, -1);
    // Tenant 1 still names the deleted row 1, so the search moves on to its own row 2 and not
    // straight to the built-in file.
    domain_music_on_hold(1, source, seek, volume, row);
    EXPECT_EQ(s(source), "rtp:239.1.1.1:5000");

    // A "wavein" source has no address, so the second argument is dropped; the other types are
    // joined to theirs with a colon.
    EXPECT_EQ(s(moh_source_text(str("wavein"), str("ignored"))), "wavein");
    EXPECT_EQ(s(moh_source_text(str("rtp"), str("239.1.1.1:5000"))), "rtp:239.1.1.1:5000");
    EXPECT_EQ(s(moh_source_text(str("http"), str("radio"))), "http:radio");
}

TEST_F(moh_prompts_test, optional_prompts) {
    // The language is the part of the folder name after "audio_". The same prompt is empty in
    // English and filled in Austrian German, so the cases can tell the two languages apart.
    ASSERT_TRUE(write_file(str("new"), str("audio_en/mb_to_move2.wav")));
    ASSERT_TRUE(write_file(str(), str("audio_en/aa_sales.wav")));
    ASSERT_TRUE(write_file(str("neu"), str("audio_de-AT/aa_sales.wav")));
    ASSERT_TRUE(write_file(str("x"), str("audio_moh/music.wav")));
    // Until a scan nothing is known.
    EXPECT_FALSE(prompt_available(str("$a/mb_to_move2.wav"), str("en")));
    // The answers come from what this scan recorded; files written before it are unknown until it
    // runs.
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
    // Letters, digits, "-" and "_" pass. Blanks, dots and slashes are refused because the language
    // becomes part of a folder name, and an empty language names none.
    for (const char* language : {"en", "de-AT", "pt_BR", "x1"}) EXPECT_TRUE(prompt_language_valid(str(language)));
    for (const char* language : {"", "../en", "en/x", "e n", "en."}) EXPECT_FALSE(prompt_language_valid(str(language)));
}

// Whose a music file is: the system's (shipped, or named by a row of no
// tenant) whatever tenants' rows name it too; else the tenants' whose rows
// name it, bare or by its path in the music folder.
TEST_F(moh_prompts_test, music_files_of_the_system_and_of_tenants) {
    // Pairs of tenant and file, added next to the installed rows. "recordings/a.wav" has a folder
    // of its own, so it lies outside the music folder and has no bare form.
    const char* rows[][2] = {{"1", "dingdong.wav"}, {"2", "audio_moh/mine.wav"}, {"1", "recordings/a.wav"}};
    for (const auto& r : rows) {
        int row = mohs::rows.new_row(false);
        mohs::rows.set(row, mohs::domain, str(r[0]), false, false);
        mohs::rows.set(row, mohs::type, str("file"), false, false);
        mohs::rows.set(row, mohs::file, str(r[1]), true, false);
    }
    // The questions are answered independently: "dingdong.wav" is the system's and yet counts as
    // named by tenant 1, hence also as named by another tenant when asked for tenant 2.
    struct {
        const char* file;
        bool system, of_1, of_2, beside_1, beside_2;   // beside: another tenant's row names it
    } cases[] = {
        // Shipped: the system's, though tenant 1 names it in a row of its own.
        {"dingdong.wav", true, true, false, false, true},
        {"audio_moh/dingdong.wav", true, true, false, false, true},
        {"bi_gong1.wav", true, false, false, false, false},
        // Named by the system's row 1.
        {"music.wav", true, false, false, false, false},
        {"audio_moh/music.wav", true, false, false, false, false},
        // Tenant 2's, bare or by path; tenant 1's outside the music folder.
        {"mine.wav", false, false, true, true, false},
        {"audio_moh/mine.wav", false, false, true, true, false},
        {"recordings/a.wav", false, true, false, false, true},
        {"audio_moh/sub/dingdong.wav", false, false, false, false, false},
        {"jingle.wav", false, false, false, false, false},
        {"", false, false, false, false, false},
    };
    for (const auto& c : cases) {
        str file(c.file);
        EXPECT_EQ(moh_system_music(file), c.system) << c.file;
        EXPECT_EQ(moh_file_named_by_tenant(file, 1), c.of_1) << c.file;
        EXPECT_EQ(moh_file_named_by_tenant(file, 2), c.of_2) << c.file;
        EXPECT_EQ(moh_file_named_by_other_tenant(file, 1), c.beside_1) << c.file;
        EXPECT_EQ(moh_file_named_by_other_tenant(file, 2), c.beside_2) << c.file;
    }
    // The music folder is put in front of bare names only; a name with a slash is taken as a path
    // already.
    EXPECT_EQ(s(moh_file_path(str("x.wav"))), "audio_moh/x.wav");
    EXPECT_EQ(s(moh_file_path(str("b/c.wav"))), "b/c.wav");
}

// Every file the set-up makes in the music folder is the system's music.
TEST_F(moh_prompts_test, the_shipped_music_is_what_the_set_up_makes) {
    std::string script = s(load_file(str(QUILM_SOURCE_DIR "/scripts/audio/make_audio.sh")));
    ASSERT_FALSE(script.empty());
    // With no rows left, a file can count as the system's only because it is shipped. Row 1 would
    // otherwise vouch for music.wav and hide its absence from the shipped names.
    mohs::rows.delete_all_rows();
    int made = 0;
    const std::string folder = "/audio_moh/";
    for (size_t at = script.find(folder); at != std::string::npos; at = script.find(folder, at + 1)) {
        size_t end = script.find(".wav", at);
        // The length runs from behind the folder to the end of ".wav": for "/audio_moh/a.wav"
        // found at 0, end is 12 and 12 + 4 - 0 - 11 gives the 5 letters of "a.wav". If no ".wav"
        // follows, the sum wraps to a huge length, which substr cuts at the end of the script, and
        // the next line drops the match.
        std::string name = script.substr(at + folder.size(), end + 4 - at - folder.size());
        // A blank, quote, "$" or slash means that the match is a shell variable or ran on into
        // another path, so it is no literal file name.
        if (end == std::string::npos || name.find_first_of(" \"$/") != std::string::npos) continue;
        made++;
        EXPECT_TRUE(moh_system_music(str(name.c_str()))) << name;
    }
    // Guards against a loop that matched nothing and so passed. Mentions are counted, not distinct
    // files.
    EXPECT_GE(made, 16);
    EXPECT_FALSE(moh_system_music(str("made_up.wav")));
}

// Access is on unless the setting is exactly "false"; an empty value, "no" and the capitalised
// "False" leave it on.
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
