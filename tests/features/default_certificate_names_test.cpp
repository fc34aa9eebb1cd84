/*
 * Builds the default list of certificate names on a faked machine and compares the result as text.
 * The fixture swaps in its own interface lister, and the tests add the sys_adr setting, tenants
 * and aliases before they call default_certificate_names_wanted(). Its answer has two lists, host
 * names and raw addresses, which the helpers turn into strings so that order and duplicates show
 * in one comparison. The interface lister and the setting are shared state outside the fixture, so
 * TearDown puts both back for the tests that follow.
 */
#include "features/default_certificate_names.h"
#include "config/columns/domain_alias.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/settings_hooks.h"
#include "crypto/certificate_builder.h"
#include "net/ip_port.h"
#include "net/platform.h"
#include "storage/table.h"
#include "tests/common/account_rows.h"
#include "tests/common/loaded_dir.h"
#include <string>
#include <vector>

namespace default_certificate_names_test {

namespace {

std::string s(const str& v) { return test_log::text(v); }
str raw(const char* text) { return ip_adr_from_text(str(text)); }

bool fake_interfaces(std::vector<interface_address>& out) {
    for (const char* a : {"127.0.0.1", "10.1.2.3", "::1", "fe80::1", "2001:db8::5", "0.0.0.0", "10.1.2.3"}) {
        interface_address e;
        e.address = raw(a);
        // A mask of all ones, as long as the raw address itself, so it fits IPv4 and IPv6 entries
        // alike.
        e.netmask = str('\xff', e.address.length());
        out.push_back(e);
    }
    return true;
}

std::vector<std::string> hosts(const certificate_names& n) {
    std::vector<std::string> out;
    for (const str& h : n.hosts) out.push_back(s(h));
    return out;
}
std::vector<std::string> addresses(const certificate_names& n) {
    std::vector<std::string> out;
    for (const str& a : n.addresses) out.push_back(s(ip_adr_to_text(a, false)));
    return out;
}

class default_certificate_names_test : public loaded_dir_test {
protected:
    void SetUp() override {
        loaded_dir_test::SetUp();
        net_platform p;
        p.list_interfaces = fake_interfaces;
        net_platform_set(p);
    }
    void TearDown() override {
        net_platform_set(net_platform());
        ctrl_write_setting(setting_sys_adr, str());
        loaded_dir_test::TearDown();
    }
};

}  // namespace

TEST_F(default_certificate_names_test, system_addresses_and_tenants_in_order) {
    // Mixed case, an address and a malformed name in one setting: the expected lists below hold
    // the first in lower case, the second in both lists, and nothing of "bad!name".
    ctrl_write_setting(setting_sys_adr, str("PBX.Example.com 198.51.100.1 bad!name"));
    int tenant = account_rows::add_tenant("pbx.test");
    // A second name of the tenant, and one that is an address.
    for (const char* name : {"Office.Test", "192.0.2.7"}) {
        int alias = domain_alias::rows.new_row(false);
        domain_alias::rows.set(alias, domain_alias::domain, str(tenant), false, false);
        domain_alias::rows.set(alias, domain_alias::name, str(name), false, false);
    }
    certificate_names n = default_certificate_names_wanted();
    std::vector<std::string> h = hosts(n);
    // localhost first, then the machine's own name (whatever it is), then
    // sys_adr, the addresses (IPv4 ones as host names too), the tenants.
    ASSERT_GE(h.size(), 2u);
    EXPECT_EQ(h[0], "localhost");
    std::vector<std::string> rest(h.begin() + 1, h.end());
    // The machine's own name differs from host to host and may be absent, so an entry ahead of
    // pbx.example.com is taken for it and removed before the exact comparison.
    if (!rest.empty() && rest[0] != "pbx.example.com") rest.erase(rest.begin());
    EXPECT_EQ(rest, (std::vector<std::string>{"pbx.example.com", "198.51.100.1", "127.0.0.1", "10.1.2.3", "pbx.test",
                                              "office.test", "192.0.2.7"}));
    // No link-local IPv6 address, no unspecified one, each once.
    EXPECT_EQ(addresses(n), (std::vector<std::string>{"198.51.100.1", "127.0.0.1", "10.1.2.3", "::1", "2001:db8::5",
                                                      "192.0.2.7"}));
}

TEST_F(default_certificate_names_test, at_most_the_limit) {
    // Fifty tenants more than the limit, so the list has to be cut whatever the system's own names
    // take up.
    for (int i = 0; i < int(default_certificate_name_limit) + 50; i++) {
        std::string name = "t" + std::to_string(i) + ".test";
        account_rows::add_tenant(name.c_str());
    }
    certificate_names n = default_certificate_names_wanted();
    // Hosts and addresses share one limit, so an IPv4 address that stands in both lists uses two
    // places.
    EXPECT_EQ(n.hosts.size() + n.addresses.size(), default_certificate_name_limit);
    EXPECT_EQ(s(n.hosts[0]), "localhost");
    // The system's own names come first; the tenants fill the rest.
    EXPECT_EQ(addresses(n), (std::vector<std::string>{"127.0.0.1", "10.1.2.3", "::1", "2001:db8::5"}));
}

}  // namespace default_certificate_names_test
