// Which keys a phone gets: its profile with "default" keys from its template
// or model defaults, else model defaults overlaid by the template; the model
// defaults that templates declare; the label variables. The script's keys
// of a model are given through its cache, as getButtons would fill it.
#include "provisioning/buttons/button_layouts.h"
#include "config/columns/acds.h"
#include "config/columns/btmpl.h"
#include "config/columns/cells.h"
#include "config/columns/domains.h"
#include "config/columns/macs.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "storage/table.h"
#include "tests/common/account_rows.h"
#include "tests/common/loaded_dir.h"
#include <gtest/gtest.h>
#include <string>

namespace button_layouts_test {

namespace {

const char mac[] = "000413AABBCC";

class button_layouts_test : public loaded_dir_test {
protected:
    int tenant = 0, ext40 = 0, queue = 0, phone = 0, templ = 0;
    void SetUp() override {
        loaded_dir_test::SetUp();
        mac_button_profiles().clear();
        button_template_map().clear();
        model_defaults().clear();
        model_button_cache().clear();
        tenant = account_rows::add_tenant("t1");
        ext40 = account_rows::add_extension(tenant, "40", "pw");
        queue = account_rows::add_account(tenant, "acds", acds::rows.new_row(false), {"300"});
        phone = macs::rows.new_row(false);
        macs::rows.set(phone, macs::adr, str(mac), false, false);
        macs::rows.set(phone, macs::domain, str(tenant), false, false);
        macs::rows.set(phone, macs::vendor, str("Snom"), false, false);
        macs::rows.set(phone, macs::model, str("D785"), false, false);
        templ = btmpl::rows.new_row(false);
        btmpl::rows.set(templ, btmpl::name, str("T"), false, false);
        macs::rows.set(phone, macs::templ, str(templ), false, false);
        model_button_cache()[str("Snom D785")] = keys("1:speed:S1,2:speed:S2");
    }
    // "number:type:label,..."
    static button_layout keys(const std::string& spec) {
        button_layout out;
        size_t from = 0;
        while (from < spec.size()) {
            size_t end = spec.find(',', from);
            if (end == std::string::npos) end = spec.size();
            std::string k = spec.substr(from, end - from);
            size_t a = k.find(':'), b = k.find(':', a + 1);
            button_entry e;
            e.number = str(k.substr(0, a).c_str());
            e.type = str(k.substr(a + 1, b - a - 1).c_str());
            e.label = str(k.substr(b + 1).c_str());
            out.push_back(e);
            from = end + 1;
        }
        return out;
    }
    static std::string text(const button_layout& layout) {
        std::string out;
        for (const button_entry& e : layout)
            out += test_log::text(e.number) + ":" + test_log::text(e.type) + ":" + test_log::text(e.label) + ",";
        if (!out.empty()) out.pop_back();
        return out;
    }
    std::string layout_of(int account) {
        button_layout l;
        device_button_layout(tenant, account, str(mac), l);
        return text(l);
    }
};

}  // namespace

TEST_F(button_layouts_test, precedence_of_profile_template_and_model_defaults) {
    const char* profile = "1:speed:P1,2:default:,3:dnd:P3";
    struct row {
        const char* what;
        const char* profile;    // nullptr: none
        const char* templ;      // nullptr: not held
        const char* vendor;
        const char* layout;
    } rows[] = {
        {"profile, default from template", profile, "2:extension:T2,5:hold:T5", "Snom", "1:speed:P1,2:extension:T2,3:dnd:P3"},
        {"profile, default from model", profile, nullptr, "Snom", "1:speed:P1,2:speed:S2,3:dnd:P3"},
        {"profile, empty template", profile, "", "Snom", "1:speed:P1,2:default:,3:dnd:P3"},
        {"no profile: model overlaid", nullptr, "2:extension:T2,5:hold:T5", "Snom", "1:speed:S1,2:extension:T2"},
        {"empty profile counts as none", "", nullptr, "Snom", "1:speed:S1,2:speed:S2"},
        {"no profile, empty vendor", nullptr, "2:extension:T2", "", ""},
    };
    for (const row& r : rows) {
        mac_button_profiles().erase(phone);
        button_template_map().erase(templ);
        if (r.profile) mac_button_profiles()[phone] = keys(r.profile);
        if (r.templ) button_template_map()[templ] = keys(r.templ);
        macs::rows.set(phone, macs::vendor, str(r.vendor), false, false);
        EXPECT_EQ(layout_of(ext40), r.layout) << r.what;
    }
    EXPECT_TRUE(test_log::logged("Found a button profile for 000413AABBCC with 3 entries and 1 defaults"));
    EXPECT_TRUE(test_log::logged("Load model defaults for 000413AABBCC Snom/D785"));
    EXPECT_EQ(layout_of(queue), "");
}

TEST_F(button_layouts_test, model_defaults_declared_by_templates) {
    int other = btmpl::rows.new_row(false);
    btmpl::rows.set(other, btmpl::domain, str(tenant), true, false);
    const char* declaration = R"([{"vendor":"Snom","model":"D785","buttons":{"buttons":[{"number":"3"},{"number":"9"},{"number":"1"}]}}])";
    button_template_map()[templ] = keys("1:hold:A1,3:mute:A3");
    button_template_map()[other] = keys("1:dnd:B1");
    macs::rows.set(phone, macs::templ, str(), false, false);
    buttons_model_defaults(tenant, templ, str(declaration));
    EXPECT_TRUE(test_log::logged("Set defaults for Snom D785"));
    EXPECT_EQ(layout_of(ext40), "3:mute:A3,1:hold:A1");
    buttons_model_defaults(tenant, other, str(R"([{"vendor":"Snom","model":"D785","buttons":{"buttons":[{"number":"1"}]}}])"));
    EXPECT_EQ(layout_of(ext40), "1:dnd:B1");
    // Deleting the later template removes its entries only: the script's keys come back.
    buttons_model_defaults(tenant, other, str());
    EXPECT_EQ(layout_of(ext40), "1:speed:S1,2:speed:S2");
    // A declared template that the store lacks gives no keys, not the script's.
    buttons_model_defaults(tenant, templ, str(declaration));
    button_template_map().erase(templ);
    EXPECT_EQ(layout_of(ext40), "");
    // An element without an object "buttons" changes nothing.
    buttons_model_defaults(tenant, other, str(R"([{"vendor":"Snom","model":"D785"}])"));
    EXPECT_EQ(model_defaults()[tenant][str("Snom D785")].template_id, templ);
    EXPECT_EQ(test_log::text(buttons_for_mac_json(tenant, ext40, other, str(mac))),
              R"([{"number":"1","type":"dnd","parameter":"","pickup":"","label":"B1","identity":"","mode":""}])");
    EXPECT_EQ(test_log::text(buttons_for_mac_json(tenant, ext40, other, str("001122334455"))), "false");
    // Another tenant's phone is none; its template is not loaded for this one.
    int stranger = account_rows::add_tenant("t2");
    EXPECT_EQ(test_log::text(buttons_for_mac_json(stranger, 0, other, str(mac))), "false");
    btmpl::rows.set(other, btmpl::domain, str(stranger), true, false);
    EXPECT_EQ(test_log::text(buttons_for_mac_json(tenant, ext40, other, str(mac))), "[]");
}

TEST_F(button_layouts_test, labels_and_legacy_conversion) {
    mac_button_profiles()[phone] = keys("1:speed:{account} {cell/none},2:speed:{cell}-{other}");
    EXPECT_EQ(layout_of(ext40), "1:speed:40 none,2:speed:-{other}");
    int c = cells::rows.new_row(false);
    cells::rows.set(c, cells::user, str(ext40), false, false);
    cells::rows.set(c, cells::number, str("+4930123456"), false, false);
    domains::rows.set(tenant, domains::country_code, str("49"), false, false);
    domains::rows.set(tenant, domains::area_code, str("30"), false, false);
    EXPECT_EQ(layout_of(ext40), "1:speed:40 123456,2:speed:123456-{other}");
    // Nothing found and migration on: the legacy conversion is tried (no list here).
    mac_button_profiles().clear();
    model_button_cache()[str("Snom D785")] = button_layout();
    settings_store_value(setting_migrate_buttons, str("true"));
    EXPECT_EQ(layout_of(ext40), "");
    EXPECT_TRUE(test_log::logged("Migrating buttons for 000413AABBCC Snom/D785"));
}

}  // namespace button_layouts_test
