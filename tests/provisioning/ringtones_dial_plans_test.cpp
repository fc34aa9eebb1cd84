// The ring tones and device dial plans loaded from their files, the
// ring-tone header a phone's User-Agent gets, and the web language of
// extensions, conferences, tenants and the system.
#include "provisioning/device_dial_plans.h"
#include "provisioning/ringtones.h"
#include "config/account_settings.h"
#include "config/columns/conferences.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/hunts.h"
#include "config/columns/users.h"
#include "config/columns/webpages.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "sip/call_ports.h"
#include "sip/message.h"
#include "sip/ring_tones.h"
#include "storage/table.h"
#include "tests/common/account_rows.h"
#include "tests/common/loaded_dir.h"
#include "web/dictionary.h"
#include <gtest/gtest.h>
#include <string>

namespace ringtones_dial_plans_test {

namespace {

// Loads ring tones and device dial plans from XML text, then checks the lookups, JSON lists and
// SIP headers made from them, and finally the order in which a web language is chosen. Tones,
// plans and translations are held in state shared between tests, so the fixture empties it on both
// sides of a test. Within a test the order of loads matters, because a later load changes what an
// earlier one left. Results pass through text, which copies by length into a std::string for
// comparison.
std::string text(const str& v) { return std::string(v.data(), size_t(v.length())); }

class ringtones_test : public loaded_dir_test {
protected:
    void SetUp() override {
        loaded_dir_test::SetUp();
        // Leftover tones would break the tests that expect "[]" before the first load or that
        // state exact index values.
        ringtones_clear();
        device_dial_plans_clear();
        dict_clear();
    }
    void TearDown() override {
        ringtones_clear();
        device_dial_plans_clear();
        dict_clear();
        // The header test installs ringtone_entries_of as the source of tones; removing it keeps
        // that source from reaching later tests.
        ring_tone_entries.provide(nullptr);
        loaded_dir_test::TearDown();
    }
};

TEST_F(ringtones_test, load_merge_and_defaults) {
    load_ringtones(str("<?xml version=\"1.0\"?><!-- tones --><ringtones>"
                       "<tone type=\"internal\"><vendor ua=\"\">none</vendor></tone>"
                       "<tone name=\"b\" type=\"internal\" file=\"b.wav\">"
                       "<vendor ua=\"Yealink\" type=\"Answer-Mode\">Auto</vendor>"
                       "<vendor ua=\"Snom\" type=\"call-info\">&lt;x&gt;</vendor>"
                       "<vendor ua=\"\">info=b</vendor><other/></tone>"
                       "<tone name=\"a\" type=\"intercom\"/>"
                       "<tone name=\"b\" type=\"external\"><vendor ua=\"\">info=b2</vendor></tone>"
                       "</ringtones>"));
    // Four tones are read but two are kept: the nameless one is skipped and the second "b" takes
    // the place of the first. Both still use up an index, which is why the JSON below shows "a" at
    // 2 and "b" at 3.
    EXPECT_EQ(ringtone_count(), 2);
    // The later "b" replaces the earlier, with its own index.
    std::vector<ring_tone_entry> b = ringtone_entries_of(str("b"));
    // Merging the two "b" tones would give four entries here; replacement leaves just the one of
    // the later tone.
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(text(b[0].value), "info=b2");
    EXPECT_EQ(text(ringtone_default_name(str("intercom"))), "a");
    // The first "b" made itself the internal default. The default is held by name, so it survives
    // the replacement by a "b" of type external.
    EXPECT_EQ(text(ringtone_default_name(str("internal"))), "b");
    EXPECT_EQ(text(ringtone_default_name(str("external"))), "b");
    // The melodies a user chooses from leave the intercom tone out.
    std::vector<str> melodies = ringtone_melody_names();
    ASSERT_EQ(melodies.size(), 1u);
    EXPECT_EQ(text(melodies[0]), "b");
    EXPECT_EQ(text(ringtones_json(0, str("en"))),
              "[{\"index\":2,\"value\":\"a\",\"text\":\"a\",\"intercom\":true,\"comment\":\"\",\"file\":\"\"},"
              "{\"index\":3,\"value\":\"b\",\"text\":\"b\",\"intercom\":false,\"comment\":\"\",\"file\":\"\"}]");
    // A reload without "b" keeps it and the defaults it set; another root
    // changes nothing.
    load_ringtones(str("<ringtones><tone name=\"c\"><vendor ua=\"x\" type=\"ANSWER-MODE\">y</vendor></tone></ringtones>"));
    load_ringtones(str("<tones><tone name=\"d\"/></tones>"));
    EXPECT_EQ(ringtone_count(), 3);
    // The type attribute is matched without regard to case: "ANSWER-MODE" gives the kind 2.
    EXPECT_EQ(ringtone_entries_of(str("c"))[0].kind, 2);
    EXPECT_EQ(text(ringtone_default_name(str("internal"))), "b");
    EXPECT_TRUE(ringtone_entries_of(str("d")).empty());
}

TEST_F(ringtones_test, json_translation_and_comment) {
    EXPECT_EQ(text(ringtones_json(0, str("de"))), "[]");
    dict_set_translation(str("de"), str("ringtones"), str("soft"), str("Leise"));
    // A tone's comment comes from the webpages row named like its file. "loud" names no file, so
    // its comment stays empty.
    int page = webpages::rows.new_row(false);
    webpages::rows.set(page, webpages::name, str("soft.wav"), false, false);
    webpages::rows.set(page, webpages::comment, str("quiet one"), false, false);
    load_ringtones(str("<ringtones><tone name=\"soft\" file=\"soft.wav\"/><tone name=\"loud\"/></ringtones>"));
    // Sorted by tone name: by index "soft" (0) would come first, and by shown text "Leise" would.
    EXPECT_EQ(text(ringtones_json(0, str("de"))),
              "[{\"index\":1,\"value\":\"loud\",\"text\":\"loud\",\"intercom\":false,\"comment\":\"\",\"file\":\"\"},"
              "{\"index\":0,\"value\":\"soft\",\"text\":\"Leise\",\"intercom\":false,\"comment\":\"quiet one\","
              "\"file\":\"soft.wav\"}]");
}

// The first entry whose expression finds the User-Agent, ignoring case.
TEST_F(ringtones_test, ring_tone_header_by_user_agent) {
    ring_tone_entries.provide(ringtone_entries_of);
    // An empty ua fits whatever agent is left, so that entry has to stand last; placed first, it
    // would win over the named ones. An entry without a type produces Alert-Info.
    load_ringtones(str("<ringtones><tone name=\"t\">"
                       "<vendor ua=\"BARESIP\">&lt;http://{http-adr}/t&gt;;from={from-uri}</vendor>"
                       "<vendor ua=\"Polycom\" type=\"answer-mode\">Auto</vendor>"
                       "<vendor ua=\"Silent\"></vendor>"
                       "<vendor ua=\"\" type=\"call-info\">&lt;{http-https-adr}/x&gt;</vendor></tone></ringtones>"));
    struct row {
        const char* agent;
        // Null means that none of the three headers may appear. "Silent 1" finds its own entry,
        // and the empty value there ends the search instead of passing on to the catch-all.
        const char* header;
        const char* value;
    } rows[] = {
        {"baresip 2.0", "Alert-Info", "<http://10.0.0.1/t>;from=sip:100@pbx.test"},
        {"Polycom VVX", "Answer-Mode", "Auto"},
        {"Silent 1", nullptr, nullptr},
        {"Other", "Call-Info", "<https://pbx.test:443/x>"},
    };
    for (const row& r : rows) {
        sip_message m;
        m.from.uri = sip_uri::from_text(str("sip:100@pbx.test"));
        m.to.uri = sip_uri::from_text(str("sip:101@pbx.test"));
        add_ring_tone_header(m, str("t"), str(r.agent), str("10.0.0.1 pbx.test:443 https"));
        for (const char* h : {"Alert-Info", "Answer-Mode", "Call-Info"}) {
            str v = m.get_header(str(h), str());
            if (r.header && std::string(h) == r.header) EXPECT_EQ(text(v), r.value) << r.agent;
            else EXPECT_TRUE(v.empty()) << r.agent << " " << h;
        }
    }
}

TEST_F(ringtones_test, device_dial_plans_by_name_and_vendor) {
    EXPECT_EQ(text(device_dial_plan(0, str("x"), str("yealink"))), "");
    std::vector<str> listed;
    device_dial_plans_json(listed, str("en"));
    EXPECT_TRUE(listed.empty());
    int tenant = account_rows::add_tenant("pbx.test");
    domains::rows.set(tenant, domains::mb_prefix, str("8"), false, false);
    // {prefix} takes the tenant's mb_prefix, turning "{prefix}x" into "8x". {none/7} finds no
    // value and uses the text after the slash, giving "7x".
    load_device_dial_plans(str("<dialplans default=\"us\"><plan name=\"US\" style=\"NANPA\">"
                               "<vendor pattern=\"YEALINK\">{prefix}x|[2-9]xx</vendor>"
                               "<vendor pattern=\"snom\">{none/7}x</vendor></plan>"
                               "<plan name=\"eu\" style=\"row\"><vendor pattern=\"yealink\">x.</vendor></plan>"
                               "</dialplans>"));
    struct row {
        const char* name;
        const char* vendor;
        // The default plan stands in for an unknown plan name, not for a missing vendor: "eu" has
        // no snom entry and gives empty text, although the default "us" has one.
        const char* plan;
    } rows[] = {
        {"us", "Yealink", "8x|[2-9]xx"},
        {"US", "yealink", "8x|[2-9]xx"},   // matched unchanged: falls back to the default
        {"missing", "yealink", "8x|[2-9]xx"},
        {"us", "snom", "7x"},
        {"eu", "yealink", "x."},
        {"eu", "snom", ""},
    };
    for (const row& r : rows) EXPECT_EQ(text(device_dial_plan(tenant, str(r.name), str(r.vendor))), r.plan) << r.name;
    EXPECT_TRUE(test_log::logged("Could not find a dial plan for vendor snom"));
    // The log shows the plan before its placeholders are filled, hence {prefix} and not 8. Both
    // log checks depend on the lookups made in the loop above.
    EXPECT_TRUE(test_log::logged("Device dialplan us for vendor yealink = \"{prefix}x|[2-9]xx\""));
    EXPECT_EQ(device_dial_plan_style(str("us")), 1);
    EXPECT_EQ(device_dial_plan_style(str("eu")), 2);
    dict_set_translation(str("de"), str("dialplans"), str("eu"), str("Europa"));
    device_dial_plans_json(listed, str("de"));
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(text(listed[0]), "{\"id\":\"eu\",\"name\":\"Europa\"}");
    EXPECT_EQ(text(listed[1]), "{\"id\":\"us\",\"name\":\"us\"}");
    // A plan that lost its entries gives nothing; a capital default finds no plan.
    load_device_dial_plans(str("<dialplans default=\"EU\"><plan name=\"us\"/></dialplans>"));
    EXPECT_EQ(text(device_dial_plan(tenant, str("us"), str("yealink"))), "");
    EXPECT_EQ(text(device_dial_plan(tenant, str("none"), str("yealink"))), "");
    // The reloaded "us" carries no style attribute and still reports 1, the same number as NANPA.
    EXPECT_EQ(device_dial_plan_style(str("us")), 1);
}

TEST_F(ringtones_test, web_language_of_accounts_tenants_and_the_system) {
    int tenant = account_rows::add_tenant("pbx.test");
    int ext = account_rows::add_extension(tenant, "100", "pw");
    int room = conferences::rows.new_row(false);
    int conference = account_rows::add_account(tenant, "conferences", room, {"800"});
    int hunt = account_rows::add_account(tenant, "hunts", hunts::rows.new_row(false), {"700"});
    // An account is a row in users, whose id column points to the row in extensions where lang_web
    // is kept.
    int ext_row = users::rows.get(ext, users::id).to_int();
    // The choice goes from the account's own language to the tenant's, then the system's, then
    // "en". The hunt group has no language of its own here, so it starts at the tenant and gives
    // "fr" even in the first row.
    struct row {
        const char* ext_lang;
        const char* room_lang;
        const char* tenant_lang;
        const char* system_lang;
        const char* ext_out;
        const char* room_out;
        const char* hunt_out;
    } rows[] = {
        {"de", "es", "fr", "it", "de", "es", "fr"},
        {"", "", "fr", "it", "fr", "fr", "fr"},
        {"", "", "", "it", "it", "it", "it"},
        {"", "", "", "", "en", "en", "en"},
    };
    for (const row& r : rows) {
        // Empty values are written too, because the previous row's languages would otherwise
        // remain and hide the fallback.
        extensions::rows.set(ext_row, extensions::lang_web, str(r.ext_lang), false, false);
        conferences::rows.set(room, conferences::language, str(r.room_lang), false, false);
        domains::rows.set(tenant, domains::lang_web, str(r.tenant_lang), false, false);
        settings_store_value(setting_language_web, str(r.system_lang));
        EXPECT_EQ(text(account_web_language(ext)), r.ext_out);
        EXPECT_EQ(text(account_web_language(conference)), r.room_out);
        EXPECT_EQ(text(account_web_language(hunt)), r.hunt_out);
        // Tenant 0 and the unknown tenant 9999 skip the tenant step and get the system language,
        // even while a real tenant has "fr" set.
        EXPECT_EQ(text(domain_web_language(0)), text(system_web_language()));
        EXPECT_EQ(text(domain_web_language(9999)), text(system_web_language()));
    }
}

}  // namespace

}  // namespace ringtones_dial_plans_test
