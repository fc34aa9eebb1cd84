// The values scripts keep with system.setting beside the settings file: the
// prompt and tone languages that audio_languages and tone_languages give, and
// the CRM client identifiers; other names stay settings.
#include "script/js_engine.h"
#include "script/script_hooks.h"
#include "script/script_kept_settings.h"
#include "tests/script/script_test_util.h"
#include <string>

namespace script_kept_settings_test {

using script_test::eval;

namespace {

std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }

TEST_F(script_engine_test, kept_values_are_set_and_read_back) {
    script_kept_settings_clear();
    start_global();
    struct row {
        const char* code;
        const char* result;
    } rows[] = {
        {"system.setting('languages_audio')", ""},
        {"system.setting('languages_audio', 'en de')", "en de"},
        {"system.setting('languages_audio')", "en de"},
        {"system.setting('languages_tones', 'us')", "us"},
        {"system.setting('zoho_client_id', '1000.ABC')", "1000.ABC"},
        {"system.setting('hubspot_client_id')", ""},
        // A value that is no text keeps what was there.
        {"system.setting('languages_tones', 5)", "us"},
        // A setting's name is no kept value: the settings file answers.
        {"system.setting('acme_url', 'https://x.test/')", "https://acme-v02.api.letsencrypt.org/directory"},
    };
    for (const row& r : rows) EXPECT_EQ(eval(js_global_context, r.code), r.result) << r.code;
    EXPECT_EQ(s(audio_languages()), "en de");
    EXPECT_EQ(s(tone_languages()), "us");
    EXPECT_EQ(s(script_kept_setting(str("zoho_client_id"))), "1000.ABC");
    script_kept_setting_set(str("acme_url"), str("x"));
    EXPECT_TRUE(script_kept_setting(str("acme_url")).empty());
    script_kept_settings_clear();
}

// The kept values serve every tenant: a tenant's script reads them but never
// sets them.
TEST_F(script_engine_test, a_tenants_script_reads_the_kept_values_but_never_sets_them) {
    script_kept_settings_clear();
    start_global();
    script_kept_setting_set(str("languages_audio"), str("en"));
    duk_context* tenant = js_new_context();
    ASSERT_TRUE(js_context_take_owner(tenant, 7));
    EXPECT_EQ(eval(tenant, "system.setting('languages_audio')"), "en");
    EXPECT_EQ(eval(tenant, "system.setting('languages_audio', 'de')").rfind("error: ", 0), 0u);
    EXPECT_EQ(eval(tenant, "system.setting('zoho_client_id', 'evil')").rfind("error: ", 0), 0u);
    EXPECT_EQ(s(script_kept_setting(str("languages_audio"))), "en");
    EXPECT_TRUE(script_kept_setting(str("zoho_client_id")).empty());
    js_context_unref(tenant, "Context");
    script_kept_settings_clear();
}

}  // namespace

}  // namespace script_kept_settings_test
