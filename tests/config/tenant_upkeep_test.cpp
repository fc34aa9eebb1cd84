/*
 * Changes a tenant's area code, secures an extension's credentials and writes a tenant's lists as
 * JSON, then checks the rows, log lines and text that result. The fixture supplies two things the
 * tested code calls out to: a number form that reads the country and area code from the tenant's
 * row, and a recorder for trunk loads. Tests usually change one cell or setting, call the function
 * and read the cells back, so within a test later steps build on earlier ones.
 */
#include "account_fixture.h"
#include "config/columns/adrbook.h"
#include "config/columns/cells.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/extlog.h"
#include "config/columns/registrations.h"
#include "config/columns/user_alias.h"
#include "config/event_log.h"
#include "config/settings.h"
#include "config/tenant_upkeep.h"
#include "config/trunk_activation.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/str.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include <string>
#include <vector>

namespace tenant_upkeep_test {

using account_test::s;
using account_test::t;

namespace {

// Tenant 1 alpha.net (country 49, area 30), tenant 2 beta.org. Extension 1
// alice: names +493055512 (entered 555-12), alice, +4930777 (entered 777; the
// new form +4940777 belongs to tenant 2 already); a cell phone without a cells
// row. Extension 2 bob. Trunks: 1 of tenant 1, 2 global of tenant 2, 3 of
// tenant 1 disabled, 4 of tenant 2.
const account_test::row_file installation[] = {
    {"domains/1.xml", "<area_code>30</area_code><country_code>49</country_code><name>alpha.net</name>"},
    {"domains/2.xml", "<name>beta.org</name>"},
    {"domain_alias/1.xml", "<domain>1</domain><name>alpha.net</name>"},
    {"users/1.xml", "<alias>2</alias><credit>5</credit><dial_plan>3</dial_plan><disabled>false</disabled>"
                    "<domain>1</domain><id>1</id><type>extensions</type>"},
    {"users/2.xml", "<alias>5</alias><domain>1</domain><id>2</id><type>extensions</type>"},
    {"user_alias/1.xml", "<display>555-12</display><domain>1</domain><name>+493055512</name><user>1</user>"},
    {"user_alias/2.xml", "<display>Alice</display><domain>1</domain><name>alice</name><user>1</user>"},
    {"user_alias/3.xml", "<display>777</display><domain>1</domain><name>+4930777</name><user>1</user>"},
    {"user_alias/4.xml", "<display>+4940777</display><domain>2</domain><name>+4940777</name>"},
    {"user_alias/5.xml", "<display>bob</display><domain>1</domain><name>bob</name><user>2</user>"},
    {"extensions/1.xml", "<cell_dis>0171 22</cell_dis><first_name>Alice</first_name><mb_pin>1111</mb_pin>"
                         "<password>hdfb1!xyzQ</password><tz>GMT</tz><web_pass>abcdefgh</web_pass>"},
    {"extensions/2.xml", "<first_name>Bob</first_name>"},
    {"adrbook/1.xml", "<display_number>123</display_number><domain>1</domain><fax>+4930999</fax>"
                      "<mobile>+4930888</mobile><number>+4930123</number>"},
    {"trunks/1.xml", "<domain>1</domain><name>A</name>"},
    {"trunks/2.xml", "<domain>2</domain><global>true</global><name>G</name>"},
    {"trunks/3.xml", "<dis>true</dis><domain>1</domain><name>Off</name>"},
    {"trunks/4.xml", "<domain>2</domain><name>B</name>"},
};

// The web layer's number form, as far as these tests need it: digits become
// +<country><area><digits>, a "+" number stays, anything else is lower-cased.
str global_form(int tenant, const str& text) {
    // With area code 40, "555-12" is stripped to 55512 and becomes +494055512. A leading zero is
    // kept, so "0171" gives +49400171.
    str digits = phone_number_strip_separators(text);
    if (digits.empty() || digits.starts_with("+") || !digits.is_integer()) return digits;
    // Both codes are read at each call, so a new area code set in the row takes effect at once.
    return str("+") + domains::rows.get(tenant, domains::country_code) + domains::rows.get(tenant, domains::area_code) + digits;
}

// The hook is a plain function, so its record lives outside the fixture. Only the trunk's number
// is kept, as text, in order of loading.
std::vector<std::string> activated;
void on_load(int, const str& trunk, const trunk_row_values&) { activated.push_back(s(trunk)); }

class tenant_upkeep_test : public account_test::account_dir_test {
protected:
    void SetUp() override {
        account_test::account_dir_test::SetUp();
        install(installation);
        settings_apply_defaults();
        normalize_phone_number.provide(global_form);
        // Emptied after install() and before the hook goes in, so trunk loads during setup are not
        // counted.
        activated.clear();
        trunk_load.provide(on_load);
        // The level is raised so that the tests can find the application's messages through
        // logged(); TearDown sets it back to 0.
        log_set_level(log_app, str("9"));
    }
    void TearDown() override {
        trunk_load.provide(nullptr);
        log_set_level(log_app, str("0"));
        account_test::account_dir_test::TearDown();
    }
    static std::string alias(int row, const char* column) { return s(user_alias::rows.get(row, column_named(user_alias::rows, str(column)))); }
    // The list writers append their output in pieces; joining them lets a test compare the text
    // without depending on where it was cut.
    static std::string joined(const std::vector<str>& pieces) {
        std::string out;
        for (const str& p : pieces) out += s(p);
        return out;
    }
};

TEST_F(tenant_upkeep_test, renormalisation_after_an_area_code_change) {
    // The new area code must be in the row before the call, because the number form reads it from
    // there.
    domains::rows.set(1, domains::area_code, str("40"), true, false);
    domain_renormalize_numbers(1, true);
    // The name is rebuilt from what was entered, 555-12, and not from the old +493055512; the
    // display text itself stays as typed.
    EXPECT_EQ(alias(1, "name"), "+494055512");
    EXPECT_EQ(alias(1, "display"), "555-12");
    EXPECT_EQ(alias(2, "name"), "alice");
    // Its new form is another row's name already: it stays as it was.
    EXPECT_EQ(alias(3, "name"), "+4930777");
    EXPECT_EQ(alias(4, "name"), "+4940777");
    // The address book works the same way: display_number 123 gives +4940123, while mobile and fax
    // have no entered text to rebuild from.
    EXPECT_EQ(s(adrbook::rows.get(1, adrbook::number)), "+4940123");
    EXPECT_EQ(s(adrbook::rows.get(1, adrbook::mobile)), "+4930888");   // nothing entered: kept
    EXPECT_EQ(s(adrbook::rows.get(1, adrbook::fax)), "+4930999");
    // The cell text "0171 22" is split at the blank and each part is converted by itself, so the
    // one field yields two cells rows for the extension.
    std::vector<std::string> cell_numbers;
    for (int row : cells::rows.find_all(cells::user, str("1"))) cell_numbers.push_back(s(cells::rows.get(row, cells::number)));
    EXPECT_EQ(cell_numbers, (std::vector<std::string>{"+49400171", "+494022"}));
    // Both trunks of tenant 1 are loaded again, the disabled 3 included; trunk 2 is global but
    // belongs to tenant 2 and is left alone.
    EXPECT_EQ(activated, (std::vector<std::string>{"1", "3"}));
    activated.clear();
    // With false as second argument no trunk is loaded; the list was emptied first so that the
    // earlier loads do not hide a new one.
    domain_renormalize_numbers(1, false);
    EXPECT_TRUE(activated.empty());
}

TEST_F(tenant_upkeep_test, securing_an_extension) {
    settings_store_value(setting_password_policy, str("medium"));
    // Under "medium" the password passes and must stay, while the web password abcdefgh and the
    // PIN 1111 fail and are replaced by 16 characters and 10 digits.
    extension_secure(1, event_origin());
    EXPECT_EQ(s(extensions::rows.get(1, extensions::password)), "hdfb1!xyzQ");
    std::string web = s(extensions::rows.get(1, extensions::web_pass));
    std::string pin = s(extensions::rows.get(1, extensions::mb_pin));
    EXPECT_EQ(web.size(), 16u);
    EXPECT_NE(web, "abcdefgh");
    EXPECT_EQ(pin.size(), 10u);
    EXPECT_EQ(pin.find_first_not_of("0123456789"), std::string::npos);
    std::vector<std::string> entries;
    for (int id : extlog::rows.find_all(extlog::u, str("1"))) entries.push_back(s(extlog::rows.get(id, extlog::m)));
    // One entry covers the whole call, and its brackets name just what was replaced: HTTP for
    // web_pass and PIN for mb_pin.
    EXPECT_EQ(entries, std::vector<std::string>{"Secure extension by settings passwords and PIN (HTTP PIN)"});
    EXPECT_FALSE(logged("already has secure password and PIN"));

    // All three strong now (a known PIN, so that a rare weak random one
    // cannot make the test flaky): only the log line.
    extensions::rows.set(1, extensions::mb_pin, str("2468"), true, false);
    extension_secure(1, event_origin());
    EXPECT_TRUE(logged("User alice@alpha.net already has secure password and PIN"));
    // Still the one entry from the first call: a run that replaces nothing writes to the log but
    // not to extlog.
    EXPECT_EQ(extlog::rows.count(extlog::u, str("1")), 1);

    // Under no policy every credential passes.
    settings_store_value(setting_password_policy, str("off"));
    // Extension 2 has neither password nor PIN, so it shows that "off" accepts even empty
    // credentials and leaves them alone.
    extension_secure(2, event_origin());
    EXPECT_EQ(extlog::rows.count(extlog::u, str("2")), 0);
    // Account 0 fails even under "off", whereas the empty PIN of extension 2 passes there and
    // fails once the policy is "medium" again.
    EXPECT_FALSE(account_setting_meets_password_policy(0, extensions::password));
    EXPECT_TRUE(account_setting_meets_pin_policy(2, extensions::mb_pin));
    settings_store_value(setting_password_policy, str("medium"));
    EXPECT_FALSE(account_setting_meets_pin_policy(2, extensions::mb_pin));
    EXPECT_TRUE(account_setting_meets_password_policy(1, extensions::password));
}

TEST_F(tenant_upkeep_test, list_writers) {
    std::vector<str> out;
    // Trunk 2 is listed although it belongs to tenant 2, because it is global. Trunk 3 is left out
    // as disabled and trunk 4 as another tenant's own.
    domain_trunks_json(1, out);
    EXPECT_EQ(joined(out), "[{\"id\":1,\"name\":\"A\"},{\"id\":2,\"name\":\"G\"}]");
    out.clear();
    // Cells that are not set appear as empty strings, and credit and dial_plan are written as
    // strings, unlike id. The aliases follow their row order, so the primary name alice comes
    // second.
    domain_extensions_json(1, out);
    EXPECT_EQ(joined(out),
              "[{\"id\":1,\"first_name\":\"Alice\",\"display_name\":\"\",\"mb_enable\":\"\",\"fax\":\"\","
              "\"email_address\":\"\",\"euse\":\"\",\"tz\":\"GMT\",\"alias\":[\"+493055512\",\"alice\",\"+4930777\"],"
              "\"credit\":\"5\",\"acdani\":\"\",\"ani\":\"\",\"epid\":\"\",\"dial_plan\":\"3\",\"disabled\":\"false\"},"
              "{\"id\":2,\"first_name\":\"Bob\",\"display_name\":\"\",\"mb_enable\":\"\",\"fax\":\"\","
              "\"email_address\":\"\",\"euse\":\"\",\"tz\":\"\",\"alias\":[\"bob\"],\"credit\":\"\",\"acdani\":\"\","
              "\"ani\":\"\",\"epid\":\"\",\"dial_plan\":\"\",\"disabled\":\"\"}]");
    out.clear();
    usec_time now = scheduler_now();
    const struct {
        const char* event;
        int64_t date;
        int64_t start;
    } regs[] = {{"", 60, -30}, {"dialog", 60, -30}};
    // The two registrations differ only in their event, and the expected text holds only the
    // first: one with the event "dialog" is not listed.
    for (const auto& r : regs) {
        int reg = registrations::rows.new_row(false);
        registrations::rows.set(reg, registrations::domain, str("1"), false, false);
        registrations::rows.set(reg, registrations::fuser, str("1"), false, false);
        registrations::rows.set(reg, registrations::event, str(r.event), false, false);
        registrations::rows.set(reg, registrations::user_agent, str("Phone/1"), false, false);
        registrations::rows.set(reg, registrations::adr, str("udp:1.2.3.4:5060"), false, false);
        // Times are microseconds stored as hex. A date 60 seconds ahead gives the duration 60 in
        // the list.
        registrations::rows.set(reg, registrations::date, usec_time(now.v + uint64_t(r.date) * 1000000u).to_hex(), false, false);
        // The offset is negative, so it is negated before the cast: -30 cast directly to unsigned
        // would wrap to a huge number. A start 30 seconds back gives the total 30.
        registrations::rows.set(reg, registrations::start, usec_time(now.v - uint64_t(-r.start) * 1000000u).to_hex(), true, false);
    }
    domain_registrations_json(1, out);
    // The user is shown by the primary name, alice from alias row 2, and not by the first alias
    // row, which is a number.
    EXPECT_EQ(joined(out), "[{\"id\":1,\"user\":\"alice\",\"ua\":\"Phone/1\",\"duration\":60,\"total\":30,"
                           "\"www\":\"\",\"contact\":\"\",\"adr\":\"udp:1.2.3.4:5060\"}]");
}

}  // namespace

}  // namespace tenant_upkeep_test
