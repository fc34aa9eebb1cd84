// The phone resources over REST: button templates (list, read, store,
// delete, users, preview), a user's phone and handset keys, and a phone's
// provisioning history and pairing window.
#include "config/columns/btmpl.h"
#include "config/columns/ipeis.h"
#include "config/columns/macs.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "provisioning/buttons.h"
#include "provisioning/pnp_history.h"
#include "rest/provisioning_services.h"
#include "tests/rest/rest_test_util.h"
#include <gtest/gtest.h>
#include <string>

namespace phone_resources_test {

namespace {

using test_log::logged;

class phone_resources_test : public rest_test {
protected:
    int t = 0, other = 0, ext = 0;
    void SetUp() override {
        rest_test::SetUp();
        phone_keys_json.provide(buttons_for_mac_json);
        phone_legacy_keys.provide(buttons_legacy_profile);
        template_keys_load.provide(buttons_template_profile);
        template_defaults_load.provide(buttons_model_defaults);
        phone_history_json.provide(pnp_history_json);
        phone_history_forget.provide(pnp_history_forget);
        phone_history_body.provide(pnp_history_body);
        phone_history_type.provide(pnp_history_content_type);
        pnp_history_reset();
        t = tenant("a.test");
        other = tenant("b.test");
        ext = account(t, "41");
    }
    void TearDown() override {
        pnp_history_reset();
        button_template_map().clear();
        mac_button_profiles().clear();
        ipei_button_profiles().clear();
        settings_store_value(setting_pnp_duration, str());
        rest_test::TearDown();
    }
    static int phone(int tenant_id, const char* mac, const std::string& users, const char* model = "D785") {
        int row = macs::rows.new_row(false);
        macs::rows.set(row, macs::adr, str(mac), false, false);
        macs::rows.set(row, macs::domain, str(tenant_id), false, false);
        macs::rows.set(row, macs::vendor, str("Snom"), false, false);
        macs::rows.set(row, macs::model, str(model), false, false);
        macs::rows.set(row, macs::user, str(users.c_str()), true, false);
        return row;
    }
    static int handset(int account_id, const char* ipei) {
        int row = ipeis::rows.new_row(false);
        ipeis::rows.set(row, ipeis::adr, str(ipei), false, false);
        ipeis::rows.set(row, ipeis::user, str(account_id), true, false);
        return row;
    }
    static int templ(int tenant_id, const char* name, const char* models = "") {
        int row = btmpl::rows.new_row(false);
        btmpl::rows.set(row, btmpl::name, str(name), false, false);
        btmpl::rows.set(row, btmpl::models, str(models), false, false);
        btmpl::rows.set(row, btmpl::buttons, str("{\"buttons\":[{\"number\":\"1\",\"type\":\"speed\",\"label\":\"T\"}]}"), false, false);
        btmpl::rows.set(row, btmpl::domain, str(tenant_id), true, false);
        buttons_template_profile(row, btmpl::rows.get(row, btmpl::buttons));
        return row;
    }
    static std::string id(int row) { return std::to_string(row); }
};

TEST_F(phone_resources_test, templates_store_list_and_delete) {
    std::string base = "/rest/domain/a.test/button_templates";
    EXPECT_EQ(get(base).status, 403);
    sign_in(session_level_tenant, 0, t);
    EXPECT_EQ(get(base).body, "[]");
    EXPECT_EQ(get(base + "?id=names").body, "[]");
    std::string body = "{\"name\":\"Desk\",\"models\":\"m\",\"defaults\":\"\",\"buttons\":\"{\\\"buttons\\\":[{\\\"number\\\":\\\"1\\\",\\\"type\\\":\\\"dnd\\\"}]}\"}";
    std::string made = post(base, body).body;
    int row = std::stoi(made);
    ASSERT_TRUE(btmpl::rows.exists(row));
    EXPECT_EQ(btmpl::rows.get(row, btmpl::domain).to_int(), t);
    EXPECT_EQ(button_template_map().count(row), 1u);
    EXPECT_EQ(get(base + "?id=names").body, "[{\"id\":" + made + ",\"name\":\"Desk\"}]");
    EXPECT_EQ(get(base + "?id=" + made).body.rfind("{\"id\":" + made + ",\"name\":\"Desk\",\"models\":\"m\",\"defaults\":\"\",\"buttons\":\"{", 0), 0u);
    // Another tenant's id: the own list; POST makes a new own template.
    int foreign = templ(other, "Theirs");
    EXPECT_EQ(get(base + "?id=" + id(foreign)).body, get(base).body);
    std::string fresh = post(base + "?id=" + id(foreign), body).body;
    EXPECT_NE(fresh, id(foreign));
    EXPECT_EQ(s(btmpl::rows.get(foreign, btmpl::name)), "Theirs");
    // Without buttons: deletes an own template, and makes nothing otherwise.
    EXPECT_EQ(post(base + "?id=" + made, "{\"name\":\"Desk\"}").body, made);
    EXPECT_FALSE(btmpl::rows.exists(row));
    EXPECT_EQ(button_template_map().count(row), 0u);
    // ... and none of another tenant's, nor one that is not there: 404.
    rest_response refused = post(base + "?id=777", "{\"name\":\"X\"}");
    EXPECT_EQ(refused.status, 404);
    EXPECT_EQ(refused.body, "{\"error\":\"not_found\",\"field\":\"id\"}");
    EXPECT_EQ(post(base + "?id=" + id(foreign), "{\"name\":\"Theirs\"}").status, 404);
    EXPECT_TRUE(btmpl::rows.exists(foreign));
    EXPECT_EQ(post(base, "{\"name\":3}").status, 400);
    // A user reads, but does not write.
    sign_in(session_level_user, ext, t);
    EXPECT_EQ(get("/rest/user/41@a.test/button_templates?id=names").status, 200);
    EXPECT_EQ(post("/rest/user/41@a.test/button_templates", body).status, 404);
    EXPECT_TRUE(logged("REST: Unsupported call for domain button templates: POST /rest/user/41@a.test/button_templates"));
}

TEST_F(phone_resources_test, template_users_and_preview) {
    int t1 = templ(t, "T1");
    int named = account(t, "front");
    int hunt = account(t, "300", "hunts");
    int p1 = phone(t, "000413000001", std::to_string(ext) + " " + std::to_string(hunt));
    int p2 = phone(t, "000413000002", std::to_string(named) + " " + std::to_string(ext));
    macs::rows.set(p1, macs::templ, str(t1), true, false);
    macs::rows.set(p2, macs::templ, str(t1), true, false);
    phone(other, "000413000009", "");
    std::string base = "/rest/domain/a.test/button_templates";
    sign_in(session_level_tenant, 0, t);
    EXPECT_EQ(get(base + "?user=all&id=" + id(t1)).body, "[41,\"front\"]");
    struct {
        std::string query, reply;
    } previews[] = {
        {"?mac=000413000001&id=" + id(t1),
         "[{\"number\":\"1\",\"type\":\"speed\",\"parameter\":\"\",\"pickup\":\"\",\"label\":\"T\",\"identity\":\"\",\"mode\":\"\"}]"},
        {"?mac=000413000009&id=" + id(t1), "false"},
        {"?mac=001122334455&id=" + id(t1), "false"},
    };
    for (const auto& k : previews) EXPECT_EQ(get(base + k.query).body, k.reply) << k.query;
    // A user's preview question is a plain read.
    sign_in(session_level_user, ext, t);
    EXPECT_EQ(get("/rest/user/41@a.test/button_templates?mac=000413000001&id=" + id(t1)).body.rfind("{\"id\":", 0), 0u);
}

TEST_F(phone_resources_test, user_buttons) {
    int mine = templ(t, "Mine", "[{\"vendor\":\"Snom\",\"model\":\"D785\"},{\"vendor\":\"Snom\",\"model\":\"D785\"}]");
    int theirs = templ(other, "Theirs");
    int stranger = account(t, "7");
    int p = phone(t, "000413000001", "12 " + std::to_string(ext) + " 30");
    int q = phone(t, "000413000002", std::to_string(stranger));
    int h = handset(ext, "IPEI1");
    int foreign_phone = phone(other, "000413000009", "1");
    EXPECT_EQ(get("/rest/user/41@a.test/buttons").status, 403);
    sign_in(session_level_user, ext, t);
    struct {
        std::string body;
        std::string reply;
    } cases[] = {
        {"{\"mac\":\"000413000001\",\"buttons\":\"B1\",\"template\":\"\"}", "true"},
        {"{\"mac\":\"000413000001\",\"buttons\":\"B2\",\"template\":\"" + id(theirs) + "\"}", "false"},
        {"{\"mac\":\"000413000002\",\"buttons\":\"B3\"}", "false"},
        {"{\"mac\":\"000413000009\",\"buttons\":\"B4\"}", "false"},
        {"{\"mac\":\"IPEI1\",\"buttons\":\"H1\",\"template\":5}", "true"},
        {"{\"mac\":\"none\",\"buttons\":\"x\"}", "false"},
        {"{\"template\":\"" + id(theirs) + "\"}", "false"},
        {"{\"template\":\"" + id(mine) + "\"}", "true"},
    };
    for (const auto& k : cases) EXPECT_EQ(post("/rest/user/41@a.test/buttons", k.body).body, k.reply) << k.body;
    EXPECT_EQ(s(macs::rows.get(p, macs::buttons)), "B1");
    EXPECT_EQ(s(macs::rows.get(p, macs::templ)), id(mine));
    EXPECT_EQ(s(macs::rows.get(q, macs::buttons)), "");
    EXPECT_EQ(s(macs::rows.get(foreign_phone, macs::buttons)), "");
    EXPECT_EQ(s(ipeis::rows.get(h, ipeis::buttons)), "H1");
    EXPECT_EQ(s(ipeis::rows.get(h, ipeis::templ)), "0");
    EXPECT_EQ(post("/rest/user/41@a.test/buttons", "not json").status, 400);
    std::string list = get("/rest/user/41@a.test/buttons").body;
    EXPECT_EQ(list, "[{\"mac\":\"000413000001\",\"buttons\":\"B1\",\"template\":\"" + id(mine) +
                        "\",\"vendor\":\"Snom\",\"model\":\"D785\",\"version\":\"\"},{\"mac\":\"IPEI1\",\"buttons\":\"H1\","
                        "\"template\":\"0\",\"vendor\":\"\",\"model\":\"\",\"version\":\"\"}]");
    EXPECT_EQ(call("PUT", "/rest/user/41@a.test/buttons", "{}").status, 404);
    EXPECT_TRUE(logged("REST: Unsupported call for domain admins: PUT /rest/user/41@a.test/buttons"));
    sign_in(session_level_user, stranger, t);
    EXPECT_EQ(get("/rest/user/7@a.test/buttons").body.find("000413000001"), std::string::npos);
}

TEST_F(phone_resources_test, history_and_pairing) {
    phone(t, "000413000001", std::to_string(ext));
    phone(other, "000413000009", "");
    pnp_history_entry e;
    e.filename = str("snom.xml");
    e.body = str("<settings>pw</settings>");
    e.encoding = str("xml");
    e.id = pnp_history_next_id();
    pnp_history_add(t, str("000413000001"), e);
    pnp_history_entry theirs;
    theirs.filename = str("logo.jpeg");
    theirs.body = str("secret of b");
    theirs.encoding = str("image");
    theirs.id = pnp_history_next_id();
    pnp_history_add(other, str("000413000009"), theirs);
    std::string base = "/rest/domain/a.test/generated";
    EXPECT_EQ(get(base + "?mac=000413000001").status, 403);
    sign_in(session_level_tenant, 0, t);
    EXPECT_EQ(get(base).status, 404);
    EXPECT_TRUE(logged("REST: Unsupported call for domain generated: GET /rest/domain/a.test/generated"));
    EXPECT_NE(get(base + "?mac=000413000001").body.find("\"filename\":\"snom.xml\""), std::string::npos);
    rest_response file = get(base + "?mac=000413000001&id=" + id(e.id));
    EXPECT_EQ(file.body, "<settings>pw</settings>");
    // Another tenant's entry, by its id under the own MAC or under its MAC.
    EXPECT_EQ(get(base + "?mac=000413000001&id=" + id(theirs.id)).body, "");
    EXPECT_EQ(get(base + "?mac=000413000009&id=" + id(theirs.id)).body, "");
    settings_store_value(setting_pnp_duration, str("10"));
    struct {
        const char* query;
        const char* reply;
        int status;
    } cases[] = {
        {"&pair=true", "600", 200},  {"&pair=status", "600", 200}, {"&pair=false", "false", 200},
        {"&pair=true&reset=1", "true", 200},
    };
    for (const auto& k : cases) {
        rest_response r = get(base + "?mac=000413000001" + k.query);
        EXPECT_EQ(r.status, k.status) << k.query;
        EXPECT_EQ(r.body, k.reply) << k.query;
    }
    EXPECT_EQ(get(base + "?mac=000413000001").body, "{\"count\":0,\"pairing\":0,\"history\":[]}");
    EXPECT_EQ(get(base + "?mac=000413000009&pair=true").status, 404);
    settings_store_value(setting_pnp_duration, str("0"));
    EXPECT_EQ(get(base + "?mac=000413000001&pair=true").body, "false");
    EXPECT_EQ(call("POST", base + "?mac=000413000001", "{}").status, 404);
}

}  // namespace

}  // namespace phone_resources_test
