// The variables of call notifications: every notation of a number, and the
// URL they are put into, where outside text (a caller's name or number) is
// percent-encoded so that it cannot add parameters or change the path.
#include "calls/action_urls.h"
#include "clients/action_url.h"
#include "core/str.h"
#include "config/columns/domains.h"
#include "storage/table.h"
#include "tests/common/account_rows.h"
#include "tests/common/loaded_dir.h"
#include <gtest/gtest.h>
#include <map>
#include <string>

namespace action_urls_test {

namespace {

std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }

// A North American tenant: ten digits are a number of its country, "011" the
// international prefix.
class action_url_test : public loaded_dir_test {
protected:
    void SetUp() override {
        loaded_dir_test::SetUp();
        tenant = account_rows::add_tenant("a.net");
        domains::rows.set(tenant, domains::country_code, str("1"), true, false);
    }
    int tenant = 0;
};

TEST_F(action_url_test, number_notations) {
    struct row {
        const char* address;
        const char* plus;
        const char* e164;
        const char* nanpa;
        const char* row_form;
        const char* local;
    };
    const row rows[] = {
        {"\"Ann\" <sip:2125551234@a.net>", "+12125551234", "12125551234", "2125551234", "0012125551234", "2125551234"},
        {"<sip:0114930123@a.net>", "+4930123", "4930123", "0114930123", "004930123", "0114930123"},
        {"<sip:201@a.net>", "201", "201", "01101", "0001", "201"},
    };
    for (const row& r : rows) {
        std::map<str, str> v;
        add_address_variables(v, tenant, str("from"), str(r.address));
        EXPECT_EQ(s(v[str("from")]), r.address);
        EXPECT_EQ(s(v[str("from-ani-plus")]), r.plus);
        EXPECT_EQ(s(v[str("from-ani-e164")]), r.e164);
        EXPECT_EQ(s(v[str("from-ani-nanpa")]), r.nanpa);
        EXPECT_EQ(s(v[str("from-ani-row")]), r.row_form);
        EXPECT_EQ(s(v[str("from-ani")]), r.local);
    }
    std::map<str, str> v;
    add_address_variables(v, tenant, str("to"), str("\"Ann\" <sip:2125551234@a.net>"));
    EXPECT_EQ(s(v[str("to-ani-raw")]), "2125551234");
    EXPECT_EQ(s(v[str("to-display")]), "Ann");
}

TEST_F(action_url_test, caller_texts_are_percent_encoded_in_the_url) {
    std::map<str, str> v;
    add_address_variables(v, tenant, str("from"), str("\"A&b=1/../x#y\" <sip:+49301?x=1@a.net>"));
    str url = action_url_target(str("{\"url\":\"http://crm.example/new?name={from-display}&n={from-ani-raw}\"}"), v);
    std::string u = s(url);
    EXPECT_EQ(u.find("http://crm.example/new?name="), 0u);
    std::string rest = u.substr(std::string("http://crm.example/new?").size());
    EXPECT_EQ(rest.find('#'), std::string::npos) << u;
    EXPECT_EQ(rest.find('/'), std::string::npos) << u;
    EXPECT_EQ(std::count(rest.begin(), rest.end(), '&'), 1) << u;
    EXPECT_NE(u.find("name=A%26b%3d1%2f..%2fx%23y"), std::string::npos) << u;
}

}  // namespace

}  // namespace action_urls_test
