// A phone registering for a host that no loaded tenant has, while the system
// loads tenants from its replication database: the request waits for the load
// and then gets the policy of the loaded tenant's account.
#include "config/columns/registrations.h"
#include "registrar_fixture.h"
#include "sip/tenant_loading.h"
#include "storage/storage_config.h"
#include <utility>

namespace tenant_loading_test {

namespace {

using namespace registrar_fixture;
using sip_test::s;

std::vector<std::pair<std::string, callback_argument>> loads;

str name_for_host(const str& host) { return host == "new.test" ? str("newco") : str(); }
void load(const str& name, const callback_argument& done) { loads.emplace_back(s(name), done); }

class tenant_loading_test : public registrar_rows_test {
protected:
    void SetUp() override {
        registrar_rows_test::SetUp();
        loads.clear();
        storage_setting.provide(settings_value_for_storage);
        tenant_name_for_host.provide(name_for_host);
        tenant_load.provide(load);
    }
    void TearDown() override {
        loads.clear();
        tenant_name_for_host.provide(nullptr);
        tenant_load.provide(nullptr);
        storage_set_save_mongodb_url(str());
        registrar_rows_test::TearDown();
        storage_setting.provide(nullptr);
    }
    static sip_request at(const char* host, const char* call_id) {
        sip_request r;
        r.host = host;
        r.call_id = call_id;
        return r;
    }
};

// Only a process that reads its tenants from the root database loads one, and
// only for a host the replication database names a tenant for.
TEST_F(tenant_loading_test, a_load_starts_only_in_root_database_mode_for_a_known_host) {
    struct row {
        const char* rootdb_url;
        const char* save_mongodb;
        const char* host;
        bool loads;
    } rows[] = {
        {"mongodb://127.0.0.1:27017", "", "new.test", true},
        {"mongodb://127.0.0.1:27017", "mongodb://127.0.0.1:27018", "new.test", false},
        {"", "", "new.test", false},
        {"mongodb://127.0.0.1:27017", "", "unknown.test", false},
        {"mongodb://127.0.0.1:27017", "", "pbx.test", false},   // loaded already
    };
    int n = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.rootdb_url) + " " + r.save_mongodb + " " + r.host);
        loads.clear();
        log_clear();
        settings_store_value(setting_rootdb_url, str(r.rootdb_url));
        storage_set_save_mongodb_url(str(r.save_mongodb));
        std::string id = "load-" + std::to_string(n++);
        std::string answer = ask(at(r.host, id.c_str()));
        ASSERT_EQ(loads.size(), r.loads ? 1u : 0u);
        EXPECT_EQ(test_log::logged("Load tenant newco"), r.loads);
        // A request that waits for the load is not answered yet.
        EXPECT_EQ(status_line(answer), r.loads ? "" : "SIP/2.0 401 Authentication Required");
        if (r.loads) {
            EXPECT_EQ(loads[0].first, "newco");
            EXPECT_FALSE(registration_find(str(id.c_str()))->policy_known);
        }
    }
}

TEST_F(tenant_loading_test, the_request_goes_on_once_the_tenant_is_loaded) {
    settings_store_value(setting_rootdb_url, str("mongodb://127.0.0.1:27017"));
    sip_request q = at("new.test", "load-1");
    EXPECT_EQ(ask(q), "");
    ASSERT_EQ(loads.size(), 1u);
    // The request waits as the texts of its From, To (with the tag its answers
    // will carry), source and connection.
    pending_registration waiting = pending_registration_from_json(loads[0].second.text1);
    EXPECT_EQ(s(waiting.call_id), "load-1");
    EXPECT_NE(s(waiting.from).find("sip:100@new.test"), std::string::npos) << s(waiting.from);
    EXPECT_NE(s(waiting.to).find("sip:100@new.test"), std::string::npos) << s(waiting.to);
    EXPECT_NE(s(waiting.to).find(";tag="), std::string::npos) << s(waiting.to);
    EXPECT_EQ(s(waiting.transport), "tcp:127.0.0.1:5070");
    EXPECT_EQ(s(waiting.socket), "tcp:7");
    // The load creates the tenant with its accounts, then calls back.
    int loaded = add_tenant("new.test");
    int carol = add_extension(loaded, "100", "n3w");
    sent.clear();
    loads[0].second.invoke();
    EXPECT_TRUE(test_log::logged("Tenant new.test loaded, continue registration"));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(status_line(sent[0]), "SIP/2.0 401 Authentication Required");
    const sip_registration* r = registration_find(str("load-1"));
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(r->account_found);
    EXPECT_EQ(r->tenant, loaded);
    q.cseq = 2;
    ASSERT_EQ(status_line(ask_with_password(q, "n3w")), "SIP/2.0 200 Ok");
    int row = registrations::rows.find(registrations::callid, str("load-1"));
    ASSERT_GT(row, 0);
    EXPECT_EQ(s(registrations::rows.get(row, registrations::fuser)), std::to_string(carol));
    EXPECT_EQ(s(registrations::rows.get(row, registrations::domain)), std::to_string(loaded));
}

// A load that did not bring the tenant leaves a request without an account:
// challenged, and no password can pass.
TEST_F(tenant_loading_test, a_failed_load_leaves_a_request_without_tenant) {
    settings_store_value(setting_rootdb_url, str("mongodb://127.0.0.1:27017"));
    sip_request q = at("new.test", "load-1");
    EXPECT_EQ(ask(q), "");
    ASSERT_EQ(loads.size(), 1u);
    sent.clear();
    loads[0].second.invoke();
    EXPECT_TRUE(test_log::logged("Tenant new.test could not be loaded"));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(status_line(sent[0]), "SIP/2.0 401 Authentication Required");
    const sip_registration* r = registration_find(str("load-1"));
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(r->policy_known);
    EXPECT_FALSE(r->account_found);
    EXPECT_EQ(r->tenant, 0);
    // No second load for the same Call-ID.
    q.cseq = 2;
    EXPECT_EQ(status_line(ask(q)), "SIP/2.0 401 Authentication Required");
    EXPECT_EQ(loads.size(), 1u);
}

// The pending request travels through the load as JSON text.
TEST_F(tenant_loading_test, pending_request_json_round_trip) {
    pending_registration p;
    p.call_id = str("a1b2@192.0.2.7");
    p.from = str("\"Al \\\"Q\\\" B\" <sip:100@new.test>;tag=x");
    p.to = str("<sip:100@new.test>");
    p.transport = str("udp:[2001:db8::1]:5060");
    p.socket = str("udp:0");
    str json = pending_registration_json(p);
    EXPECT_EQ(s(json).rfind("{\"call_id\":\"a1b2@192.0.2.7\",\"from\":", 0), 0u) << s(json);
    EXPECT_LT(s(json).find("\"to\":"), s(json).find("\"transport\":"));
    EXPECT_LT(s(json).find("\"transport\":"), s(json).find("\"socket\":"));
    pending_registration back = pending_registration_from_json(json);
    EXPECT_EQ(s(back.call_id), s(p.call_id));
    EXPECT_EQ(s(back.from), s(p.from));
    EXPECT_EQ(s(back.to), s(p.to));
    EXPECT_EQ(s(back.transport), s(p.transport));
    EXPECT_EQ(s(back.socket), s(p.socket));
}

}  // namespace

}  // namespace tenant_loading_test
