// The dictionary file at start: the user-interface directory's copy before
// the system file, the web languages rebuilt from it, a file that is no
// dictionary leaving the loaded one; and the shipped dictionary labelling the
// call-history table of the mails.
#include "config/columns/cdr.h"
#include "config/columns/cdri.h"
#include "web/dictionary.h"
#include "web/web_services.h"
#include "web/web_session.h"
#include "calls/call_records.h"
#include "core/file.h"
#include "features/call_history.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "tests/common/account_rows.h"
#include "tests/common/loaded_dir.h"
#include "util/timezone.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace dictionary_load_test {

namespace {

std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }

std::vector<std::string> languages() {
    std::vector<std::string> out;
    for (const str& l : web_dictionary_languages()) out.push_back(s(l));
    return out;
}

class dictionary_load_test : public loaded_dir_test {
protected:
    std::vector<str> kept_languages;
    void SetUp() override {
        loaded_dir_test::SetUp();
        kept_languages = web_dictionary_languages();
        dict_clear();
    }
    void TearDown() override {
        dict_clear();
        web_dictionary_languages() = kept_languages;
        dict_translate.provide(nullptr);
        loaded_dir_test::TearDown();
    }
};

TEST_F(dictionary_load_test, the_user_directory_copy_comes_first) {
    write_file(str("{\"de\":{\"g\":{\"yes\":\"Ja\"}},\"en\":{\"g\":{\"yes\":\"Yes\",\"empty\":\"\"}},"
                   "\"null\":{\"g\":{\"yes\":\"-\"}},\"fr\":{\"g\":\"no sections\"}}"),
               str("dict.json"));
    dictionary_load();
    EXPECT_EQ(s(dict_lookup(str("g"), str("yes"), str("de"))), "Ja");
    EXPECT_EQ(s(dict_lookup(str("dom_x"), str("yes"), str("it"))), "Yes");   // English, global section
    EXPECT_TRUE(dict_lookup(str("g"), str("empty"), str("en")).empty());
    EXPECT_EQ(languages(), (std::vector<std::string>{"en", "de"}));

    // The dictionary tools' copy wins over the system file.
    make_parent_directories(str("pbxaui/dict.json"));
    write_file(str("\xEF\xBB\xBF{\"en\":{\"g\":{\"yes\":\"Sure\"}}}"), str("pbxaui/dict.json"));
    dictionary_load();
    EXPECT_EQ(s(dict_lookup(str("g"), str("yes"), str("de"))), "Sure");
    EXPECT_EQ(languages(), (std::vector<std::string>{"en"}));

    // A file that is no dictionary changes nothing and says so.
    write_file(str("[\"not\", \"a\", \"dictionary\"]"), str("pbxaui/dict.json"));
    log_clear();
    dictionary_load();
    EXPECT_EQ(s(dict_lookup(str("g"), str("yes"), str("en"))), "Sure");
    EXPECT_TRUE(test_log::logged("Dictionary: dict.json holds no dictionary"));
}

// The mail's call-history table takes its labels from the dictionary the
// system ships.
TEST_F(dictionary_load_test, the_shipped_dictionary_labels_the_call_history) {
    str shipped = load_file(str(QUILM_SOURCE_DIR) + "/web/dict.json");
    ASSERT_FALSE(shipped.empty());
    write_file(shipped, str("dict.json"));
    dictionary_load();
    dict_translate.provide(dict_lookup);
    int tenant = account_rows::add_tenant("pbx.test");
    int owner = account_rows::add_extension(tenant, "101", "pw101secret");
    int call = cdr::rows.new_row(false);
    cdr::rows.set(call, cdr::i, str("labels-1"), false);
    cdr::rows.set(call, cdr::t0, str("1700000000.000000"), true);
    int item = cdri::rows.new_row(false);
    cdri::rows.set(item, cdri::cid, str("labels-1"), false);
    cdri::rows.set(item, cdri::y, str("mailbox"), false);
    cdri::rows.set(item, cdri::u, str(long(owner)), false);
    cdri::rows.set(item, cdri::s, str("1700000002.000000"), false);
    cdri::rows.set(item, cdri::dr, str("3000"), false);
    cdri::rows.set(item, cdri::dt, str("5000"), false);
    cdri::rows.set(item, cdri::l, str("en"), false);
    cdri::rows.set(item, cdri::r, str("reason-hr"), true);
    std::string html = s(email_call_history(call, str("en"), false));
    for (const char* label : {"101 (Mailbox)", "<li>Ringing time: 00:03</li>", "<li>Talk time: 00:05</li>",
                              "<li>Language: en</li>", "<li>Reason: Caller hung up (reason-hr)</li>"})
        EXPECT_NE(html.find(label), std::string::npos) << label << " in " << html;
}

}  // namespace

}  // namespace dictionary_load_test
