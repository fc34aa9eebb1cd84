// The merged address book of an account: membership by the account's and the
// tenant's preferences, name keys and their order, paging with hidden
// black-list entries, filters, the two drops, entry access and the entry
// writer of the pages and resources.
#include "config/adrbook_list.h"
#include "config/columns/adrbook.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/extlog.h"
#include "config/columns/users.h"
#include "config/event_log.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "rest/adrbook_view.h"
#include "storage/disk_table.h"
#include "tests/rest/rest_test_util.h"
#include "web/adrbook_entry.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace adrbook_view_test {

namespace {

class adrbook_view_test : public rest_test {
protected:
    int t = 0;
    void SetUp() override {
        rest_test::SetUp();
        adrbook_cache_clear();
        adrbook_view_start();
        t = tenant("a.test");
    }
    void TearDown() override {
        adrbook_cache_clear();
        adrbook_cache_invalidate.provide(nullptr);
        adrbook_cache_invalidate_domain.provide(nullptr);
        rest_test::TearDown();
    }
    int entry(const char* first, const char* last, int user = 0, const char* type = "", const char* company = "",
              int tenant_id = 0) {
        int row = adrbook::rows.new_row(false);
        adrbook::rows.set(row, adrbook::domain, str(tenant_id ? tenant_id : t), false, false);
        if (user) adrbook::rows.set(row, adrbook::user, str(user), false, false);
        adrbook::rows.set(row, adrbook::first, str(first), false, false);
        adrbook::rows.set(row, adrbook::name, str(last), false, false);
        adrbook::rows.set(row, adrbook::type, str(type), false, false);
        adrbook::rows.set(row, adrbook::company, str(company), true, false);
        return row;
    }
    void names(int account, const char* first, const char* last) {
        extensions::rows.set(type_row(account), extensions::first_name, str(first), true, false);
        extensions::rows.set(type_row(account), extensions::display_name, str(last), true, false);
    }
    // The "number" of accounts and the "first" of entries, in page order.
    static std::vector<std::string> shown(const std::string& json) {
        std::vector<std::string> out;
        for (size_t at = json.find('{', 1); at != std::string::npos; at = json.find('{', at + 1)) {
            bool account = json.compare(at, 10, "{\"number\":") == 0;
            size_t key = json.find(account ? "\"number\":\"" : "\"first\":\"", at);
            key += account ? 10 : 9;
            out.push_back(json.substr(key, json.find('"', key) - key));
        }
        return out;
    }
    static int total(const std::string& json) { return std::stoi(json.substr(9)); }
    static std::string page(int account, int p, int size, const char* filter = "") {
        return s(adrbook_page_for_account(account, p, size, str(filter)));
    }
};

TEST_F(adrbook_view_test, keys_order_and_preferences) {
    int a = account(t, "100");
    names(a, "", "");   // an extension without names has the empty key
    int b = account(t, "101");
    names(b, "Zed", "Adams");
    entry("John", "Smith");
    entry("", "", 0, "", "Acme");   // sorts under its company
    entry("Anna", "Müller");
    entry("John", "Smith", a);      // equal key: the shared one first
    struct {
        const char* format;
        std::vector<std::string> order;
    } cases[] = {
        {"l_comma_f", {"100", "", "101", "Anna", "John", "John"}},   // "" = Acme; adams zed; müller anna; smith john
        {"f_comma_l", {"100", "", "Anna", "John", "John", "101"}},
        {"", {"100", "", "Anna", "John", "John", "101"}},
    };
    for (const auto& c : cases) {
        domains::rows.set(t, domains::display_format, str(c.format), true, false);
        adrbook_cache_clear();
        EXPECT_EQ(shown(page(a, 0, 50)), c.order) << c.format;
    }
    std::string smiths = page(a, 0, 50, "smith");
    EXPECT_NE(smiths.find("\"group\":true"), std::string::npos);
    EXPECT_NE(smiths.find("\"write\":true,\"group\":false"), std::string::npos);
    // Upper-case letters outside ASCII are lowered for the filter too.
    entry("Bert", "müller");
    adrbook_cache_clear();
    EXPECT_EQ(shown(page(a, 0, 50, "MÜL")), (std::vector<std::string>{"Anna", "Bert"}));

    // Preferences: the account's own value before the tenant's.
    struct {
        const char* account_pref;
        const char* tenant_pref;
        const char* include;
        int shared_and_own;   // entries shown
        int accounts;
    } prefs[] = {
        {"", "both", "", 5, 2}, {"", "domain", "", 5, 2}, {"", "personal", "", 1, 2},
        {"personal", "both", "", 1, 2}, {"both", "personal", "false", 5, 0}, {"", "", "all", 5, 2},
    };
    for (const auto& p : prefs) {
        extensions::rows.set(type_row(a), extensions::adrbook_pref, str(p.account_pref), true, false);
        domains::rows.set(t, domains::adrbook_pref, str(p.tenant_pref), true, false);
        domains::rows.set(t, domains::include_local, str(p.include), true, false);
        adrbook_cache_clear();
        std::string json = page(a, 0, 50);
        size_t accounts = 0;
        for (size_t at = json.find("\"type\":\"extension\""); at != std::string::npos;
             at = json.find("\"type\":\"extension\"", at + 1))
            accounts++;
        EXPECT_EQ(total(json), p.shared_and_own + p.accounts) << p.account_pref << "/" << p.tenant_pref;
        EXPECT_EQ(int(accounts), p.accounts) << p.include;
    }
    // "all" lists accounts of every type; visible "false" hides one.
    domains::rows.set(t, domains::include_local, str("all"), true, false);
    account(t, "700", "hunts");
    users::rows.set(b, users::visible, str("false"), true, false);
    adrbook_cache_clear();
    EXPECT_EQ(total(page(a, 0, 50, "700")), 1);
    EXPECT_EQ(total(page(a, 0, 50, "101")), 0);
}

TEST_F(adrbook_view_test, paging_with_hidden_entries) {
    int a = account(t, "100");
    domains::rows.set(t, domains::include_local, str("false"), true, false);
    // Thirty shared entries e00..e29; e05 and e15 are black-listed (hidden to a
    // viewer without the "adrbook" permission), e25 is the viewer's own black one.
    for (int i = 0; i < 30; i++) {
        char name[8];
        snprintf(name, sizeof name, "e%02d", i);
        bool black = i == 5 || i == 15 || i == 25;
        entry(name, "", i == 25 ? a : 0, black ? "black" : "");
    }
    std::string p1 = page(a, 1, 10);
    EXPECT_EQ(total(p1), 30);
    // e05 among the first ten still counts as passed over; e15 lets e20 in.
    EXPECT_EQ(shown(p1), (std::vector<std::string>{"e10", "e11", "e12", "e13", "e14", "e16", "e17", "e18", "e19",
                                                   "e20"}));
    std::string own = page(a, 0, 50, "e25");
    EXPECT_EQ(shown(own), std::vector<std::string>{"e25"});
    // A filter counts every match, hidden ones included.
    std::string filtered = page(a, 0, 3, "e1");
    EXPECT_EQ(total(filtered), 10);
    EXPECT_EQ(shown(filtered), (std::vector<std::string>{"e10", "e11", "e12"}));
    EXPECT_EQ(shown(page(a, 1, 4, "e1")), (std::vector<std::string>{"e14", "e16", "e17", "e18"}));
    // Size beyond the items is cut; an empty view.
    EXPECT_EQ(shown(page(a, 0, 1000)).size(), 28u);
    int lonely = account(t, "101");
    extensions::rows.set(type_row(lonely), extensions::adrbook_pref, str("personal"), true, false);
    EXPECT_EQ(page(lonely, 0, 10), "{\"total\":0,\"data\":[]}");
}

TEST_F(adrbook_view_test, drops_and_disabled_extensions) {
    int a = account(t, "100");
    int b = account(t, "101");
    adrbook_cache_load(a);
    adrbook_cache_load(b);
    users::rows.set(b, users::disabled, str("true"), true, false);
    const adrbook_view* before = adrbook_cache_find(b);
    ASSERT_NE(before, nullptr);
    adrbook_cache_invalidate_domain(t);   // the registered provider
    EXPECT_EQ(adrbook_cache_find(a), nullptr);
    EXPECT_EQ(adrbook_cache_find(b), before);   // a disabled extension's view stays
    adrbook_cache_invalidate(b);
    EXPECT_EQ(adrbook_cache_find(b), nullptr);
    adrbook_cache_invalidate(b);   // none there: no effect
}

TEST_F(adrbook_view_test, entry_access) {
    int a = account(t, "100");
    int b = account(t, "101");
    int other_tenant = tenant("b.test");
    int shared = entry("S", "");
    int mine = entry("M", "", a);
    int theirs = entry("T", "", b);
    int foreign = entry("F", "", 0, "", "", other_tenant);
    struct {
        int entry, account, tenant;
        bool edit, sees, visible, writable;
    } cases[] = {
        {shared, a, t, false, true, true, false}, {shared, a, t, true, false, true, true},
        {shared, a, t, false, false, false, false}, {mine, a, t, false, false, true, true},
        {theirs, a, t, true, true, false, false}, {foreign, a, t, true, true, false, false},
        {9999, a, t, true, true, false, false},   {shared, 0, t, true, true, false, false},
        {shared, a, 0, true, true, false, false},
    };
    for (const auto& c : cases) {
        adrbook_access got = adrbook_entry_access(c.entry, c.account, c.tenant, c.edit, c.sees);
        EXPECT_EQ(got.visible, c.visible) << c.entry << " " << c.account;
        EXPECT_EQ(got.writable, c.writable) << c.entry << " " << c.account;
    }
    adrbook::rows.set(shared, adrbook::dnc, str("true"), true, false);
    EXPECT_EQ(s(adrbook_entry_json(shared, false)),
              "{\"id\":" + std::to_string(shared) +
                  ",\"number\":\"\",\"mobile\":\"\",\"fax\":\"\",\"first\":\"S\",\"name\":\"\",\"company\":\"\","
                  "\"category\":\"\",\"email\":\"\",\"position\":\"\",\"speed\":\"\",\"type\":\"\",\"dnc\":true,"
                  "\"write\":false,\"group\":true,\"display_number\":\"\",\"display_mobile\":\"\","
                  "\"display_fax\":\"\",\"cmc\":\"\",\"tag\":\"\",\"comment\":\"\",\"expires\":\"\",\"agent\":\"\","
                  "\"melody\":\"\"}");
}

TEST_F(adrbook_view_test, account_item_json) {
    int a = account(t, "100");
    names(a, "Ann", "Bee");
    domains::rows.set(t, domains::display, str("Acme Tel"), true, false);
    users::rows.set(a, users::department, str("Sales"), true, false);
    extensions::rows.set(type_row(a), extensions::email_address, str("  Ann Bee <Ann@Example.ORG>; other@x.org"), true, false);
    EXPECT_EQ(page(a, 0, 1),
              "{\"total\":1,\"data\":[{\"number\":\"100\",\"first\":\"Ann\",\"name\":\"Bee\",\"company\":\"Acme Tel\","
              "\"category\":\"Sales\",\"email\":\"ann@example.org\",\"position\":\"\",\"type\":\"extension\","
              "\"write\":false,\"display_number\":\"100\",\"cellphone\":false}]}");
    EXPECT_EQ(total(page(a, 0, 1, "acme tel")), 1);
}

TEST_F(adrbook_view_test, entry_writer) {
    int a = account(t, "100");
    sign_in(session_level_user, a, t);
    get("/rest/user/self/groups");   // binds the session to the connection
    adrbook_cache_load(a);
    adrbook_entry_values v;
    v.number = str("+1 (555) 010-0001");
    v.first = str("Pat");
    v.last = str("Lee");
    v.speed = str("7");
    v.dnc = true;
    const event_origin writer{str("192.0.2.7"), str("100@a.test")};
    int row = adrbook_entry_save(connection(), writer, t, false, str("0"), v);
    ASSERT_GT(row, 0);
    EXPECT_EQ(s(adrbook::rows.get(row, adrbook::user)), std::to_string(a));
    EXPECT_EQ(s(adrbook::rows.get(row, adrbook::display_number)), "+1 (555) 010-0001");
    EXPECT_EQ(s(adrbook::rows.get(row, adrbook::number)), "+15550100001");
    EXPECT_EQ(s(adrbook::rows.get(row, adrbook::name)), "Lee");
    EXPECT_EQ(s(adrbook::rows.get(row, adrbook::dnc)), "true");
    EXPECT_EQ(adrbook_cache_find(a), nullptr);   // the account's view dropped
    // The tenant's change log names the writer the caller gave.
    int note = extlog::rows.last_where(extlog::d, str(t));
    ASSERT_GT(note, 0);
    EXPECT_EQ(s(extlog::rows.get(note, extlog::m)), "Add domain address entry for \"Pat Lee\"");
    EXPECT_EQ(s(extlog::rows.get(note, extlog::w)), "100@a.test");
    EXPECT_EQ(s(extlog::rows.get(note, extlog::a)), "192.0.2.7");

    // A shared code wins: the personal entry does not take it.
    int shared = adrbook_entry_save(connection(), writer, t, true, str("0"), v);
    ASSERT_GT(shared, 0);
    EXPECT_EQ(s(adrbook::rows.get(shared, adrbook::user)), "");
    EXPECT_EQ(s(adrbook::rows.get(row, adrbook::speed)), "");   // erased: a shared entry took "7"
    v.first = str("Again");
    EXPECT_EQ(adrbook_entry_save(connection(), writer, t, false, str(row), v), row);
    EXPECT_EQ(s(adrbook::rows.get(row, adrbook::speed)), "");   // the shared code is not overwritten
    EXPECT_EQ(s(adrbook::rows.get(row, adrbook::first)), "Again");
    // Ids that are not the writer's: nothing is written.
    EXPECT_EQ(adrbook_entry_save(connection(), writer, t, false, str(shared), v), 0);
    EXPECT_EQ(adrbook_entry_save(connection(), writer, t, true, str("99999"), v), 0);
    EXPECT_EQ(s(adrbook::rows.get(shared, adrbook::first)), "Pat");
    // A shared-book writer rewrites a personal entry, which keeps its owner.
    v.first = str("Shared");
    EXPECT_EQ(adrbook_entry_save(connection(), writer, t, true, str(row), v), row);
    EXPECT_EQ(s(adrbook::rows.get(row, adrbook::user)), std::to_string(a));
    EXPECT_EQ(s(adrbook::rows.get(row, adrbook::first)), "Shared");
}

}  // namespace

}  // namespace adrbook_view_test
