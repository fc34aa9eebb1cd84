// A tenant's billing request handed to the billing script, and answered at
// once when no script takes it.
#include "config/time_policy.h"
#include "core/clock.h"
#include "features/queues/activity_records.h"
#include "rest/domain_billing.h"
#include "tests/rest/rest_test_util.h"
#include "util/json.h"
#include "util/timezone.h"
#include <gtest/gtest.h>
#include <string>

namespace {

class domain_billing_test : public rest_test {
protected:
    static std::string credit_of(int tenant_id) { return s(domains::rows.get(tenant_id, domains::credit)); }
    static json_items items_of(const std::string& body) {
        bool whole = false;
        json_value v = json_value::from_text(str(body.data(), int(body.size())), whole);
        EXPECT_TRUE(whole) << body;
        return v.array_items();
    }
};

TEST_F(domain_billing_test, billing_without_a_script_is_unavailable_at_once) {
    int t = tenant("bill.test");
    sign_in(session_level_tenant, 0, t);
    struct method_case {
        const char* method;
        const char* target;
        const char* body;
        int status;
    };
    const method_case cases[] = {
        {"GET", "/rest/domain/bill.test/billing", "", 503},
        {"POST", "/rest/domain/bill.test/billing?action=charge", "{\"a\":1}", 503},
        {"POST", "/rest/domain/bill.test/billing", "", 503},
        {"POST", "/rest/domain/bill.test/billing", "[1]", 400},
        {"POST", "/rest/domain/bill.test/billing", "{\"a\":", 400},
        {"PUT", "/rest/domain/bill.test/billing", "{}", 404},
    };
    for (const method_case& m : cases) {
        rest_reply r = call(m.method, m.target, m.body);
        EXPECT_EQ(r.status, m.status) << m.method << " " << m.body;
    }
    EXPECT_TRUE(test_log::logged("REST: Unsupported call for domain billinfo"));
    sign_in(session_level_user, account(t, "40"), t);
    EXPECT_EQ(get("/rest/domain/bill.test/billing").status, 403);
}

}  // namespace
