// The default labels of keys: account names by the label formats, private
// line keys of a forwarded extension, translated words and address-book names.
#include "provisioning/buttons/key_labels.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/users.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "storage/table.h"
#include "tests/common/account_rows.h"
#include "tests/common/loaded_dir.h"
#include "util/timezone.h"
#include "web/dictionary.h"
#include <gtest/gtest.h>
#include <string>

namespace key_labels_test {

namespace {

class key_labels_test : public loaded_dir_test {
protected:
    int tenant = 0, ext42 = 0, ext501 = 0, ext7 = 0;
    void SetUp() override {
        loaded_dir_test::SetUp();
        dict_clear();
        dict_translate.provide(dict_lookup);
        tenant = account_rows::add_tenant("t1");
        ext42 = account_rows::add_extension(tenant, "42", "pw");
        ext501 = account_rows::add_extension(tenant, "501", "pw");
        ext7 = account_rows::add_extension(tenant, "7", "pw");
        int row = users::rows.get(ext42, users::id).to_int();
        extensions::rows.set(row, extensions::first_name, str("Front"), false, false);
        extensions::rows.set(row, extensions::display_name, str("Desk"), false, false);
        users::rows.set(ext7, users::shortname, str("Sev"), false, false);
        dict_set_translation(str("en"), str("g"), str("dnd"), str("Do not disturb"));
        dict_set_translation(str("en"), str("g"), str("mailbox"), str("Mailbox"));
        dict_set_translation(str("en"), str("dom_adrbook"), str("3"), str("Directory"));
        dict_set_translation(str("en"), str("g"), str("login"), str("Login"));
        dict_set_translation(str("en"), str("grandstream"), str("wakeup"), str("Wake-up"));
    }
    void TearDown() override {
        dict_translate.provide(nullptr);
        dict_clear();
        loaded_dir_test::TearDown();
    }
    std::string label(const char* type, const char* parameter, const char* own = "") {
        button_entry e;
        e.type = str(type);
        e.parameter = str(parameter);
        e.label = str(own);
        return test_log::text(button_label(ext501, tenant, e));
    }
};

}  // namespace

TEST_F(key_labels_test, labels_by_type) {
    struct row {
        const char* type;
        const char* parameter;
        const char* own;
        const char* label;
    } rows[] = {
        {"extension", "999", "", "999"},
        {"extension", "42", "", "42 Front Desk"},
        {"queue", "7", "", "Sev"},
        {"extension", "42", "Reception", "Reception"},
        {"dtmf", "123", "Keep", "Keep"},
        {"intercom", "7", "", "> Sev"},
        {"vm", "42", "", "Mailbox 42"},
        {"ldap", "", "", "Directory"},
        {"dnd", "", "", "Do not disturb"},
        {"login", "", "", "Login"},
        {"login", "7", "", "Login Sev"},
        {"gs-hp-wakeup", "", "", "Wake-up"},
        {"hold", "", "", ""},
        {"dtmf", "1", "", ""},
        {"prefix", "9", "", ""},
        {"none", "", "", ""},
        {"local", "", "", ""},
        {"yealink", "type=1", "", ""},
        {"Private", "x", "", ""},
        {"private", "", "", "501 501"},
    };
    for (const row& r : rows) EXPECT_EQ(label(r.type, r.parameter, r.own), r.label) << r.type << " " << r.parameter;
}

TEST_F(key_labels_test, formats_and_forwarded_lines) {
    domains::rows.set(tenant, domains::blf_private_format, str("[{name}]"), false, false);
    EXPECT_EQ(label("extension", "42"), "[Front Desk]");
    domains::rows.set(tenant, domains::blf_private_format, str(), false, false);
    settings_store_value(setting_blf_private_format, str("<{user}>"));
    EXPECT_EQ(label("extension", "42"), "<42>");
    // Extension 42 forwards to 501: the line key shows 42's names and (@501).
    int row = users::rows.get(ext42, users::id).to_int();
    extensions::rows.set(row, extensions::cfr, str("501"), false, false);
    EXPECT_EQ(label("private", ""), "42 Front Desk (@501)");
    settings_store_value(setting_line_private_format, str("{short}"));
    EXPECT_EQ(label("private", ""), " (@501)");
    EXPECT_EQ(test_log::text(line_key_label(tenant, 9999, str("dflt"), str("{user}"))), "dflt");
}

}  // namespace key_labels_test
