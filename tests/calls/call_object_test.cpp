// What the new call object learns from small rules: the call's language, its
// caller-ID restriction and the History-Info entry of the called URI.
#include "calls/call_object.h"
#include "calls_fixture.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "calls/call_records.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace call_object_test {

namespace {

using test_log::text;

class call_object_test : public calls_test {
protected:
    void TearDown() override {
        settings_clear();
        calls_test::TearDown();
    }
};

TEST_F(call_object_test, call_language) {
    tenant_set("lang_patterns", "49:de 33:fr 44:");
    tenant_set("lang_audio", "en");
    int ext = add_extension({"100"});
    struct row {
        const char* number;
        int account;
        const char* own;
        const char* language;
    };
    const row rows[] = {
        {"+4930123456", 0, "", "de"},
        {"004930123456", 0, "", "en"},
        {"+33123", 0, "", "fr"},
        {"+44207", 0, "", "en"},      // an entry without language
        {"+44207", 0, "nl", "en"},    // not an extension's call
        {"+1212", 1, "nl", "nl"},     // the extension's own language
        {"+4930", 1, "nl", "de"},
    };
    for (const row& r : rows) {
        type_set(ext, "lang_audio", r.own);
        EXPECT_EQ(text(call_language(tenant, r.account ? ext : 0, str(r.number))), r.language) << r.number;
    }
}

TEST_F(call_object_test, clip_from_privacy) {
    settings_store_value(setting_privacy_clip, str("id header"));
    struct row {
        const char* privacy;
        const char* clip;
    };
    const row rows[] = {{"none; ID ", "true"}, {"user", "false"}, {"", "false"}, {"\tHeader\r\n", "true"}};
    for (const row& r : rows) {
        int c = add_call();
        EXPECT_EQ(text(cobj_set_clip(c, str(r.privacy))), r.clip) << r.privacy;
        EXPECT_EQ(text(cobjs.get(c, cobj_col::anonymous)), r.clip);
    }
    // Once set, a later call with another privacy keeps it.
    int c = add_call();
    cobj_set_clip(c, str("id"));
    EXPECT_EQ(text(cobj_set_clip(c, str(""))), "true");
    // The setting's words must be lower case to match.
    settings_store_value(setting_privacy_clip, str("ID"));
    EXPECT_EQ(text(cobj_set_clip(add_call(), str("id"))), "false");
}

TEST_F(call_object_test, history_info_gets_the_called_uri_once) {
    std::vector<str> entries;
    history_info_add_target(entries, str("sip:100@example.com"));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_NE(text(entries[0]).find("index=1"), std::string::npos);
    history_info_add_target(entries, str("sip:100@example.com"));
    EXPECT_EQ(entries.size(), 1u);
    history_info_add_target(entries, str("sip:101@example.com"));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_NE(text(entries[1]).find("index=1.1"), std::string::npos);
    std::vector<str> back;
    history_info_split(history_info_join(entries), back);
    EXPECT_EQ(back.size(), 2u);
    EXPECT_EQ(text(history_info_join(entries)), text(entries[0]) + " " + text(entries[1]));
}

TEST_F(call_object_test, history_info_indexes_and_received_entries) {
    struct row {
        const char* last;   // the list's last entry, empty for an empty list
        int number;
        const char* index;
    } rows[] = {{"", 1, "index=1"}, {"<sip:a@x>;index=1", 1, "index=1.1"}, {"<sip:a@x>;index=1", 2, "index=1.2"},
                {"<sip:a@x>", 3, "index=3"}, {"<sip:a@x>;index=1.2", 1, "index=1.2.1"}};
    for (const row& r : rows) {
        std::vector<str> list;
        if (*r.last) list.push_back(str(r.last));
        std::string e = text(history_info_entry(list, str("sip:b@x"), r.number));
        EXPECT_NE(e.find(r.index), std::string::npos) << r.last << " " << e;
        EXPECT_EQ(e.find(' '), std::string::npos) << e;
    }
    // A received entry with a display name is kept without it; garbage is dropped.
    std::vector<str> received{str("\"Front Desk\" <sip:100@example.com>;index=1"), str("not an entry at all")};
    std::vector<str> kept = history_info_received(received);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(text(kept[0]).find("Front"), std::string::npos);
    EXPECT_NE(text(kept[0]).find("sip:100@example.com"), std::string::npos);
    EXPECT_NE(text(kept[0]).find("index=1"), std::string::npos);
}

}  // namespace

}  // namespace call_object_test
