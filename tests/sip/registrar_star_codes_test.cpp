// Dialog subscriptions to the outbound-list key of a queue: the key is the
// tenant's code_ob and the queue's id, whether the phone names the queue by
// its id or its alias; a phone needs the right to watch the queue.
#include "config/columns/acds.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/registrations.h"
#include "core/clock.h"
#include "core/str.h"
#include "sip/registrar.h"
#include "sip/registration_contacts.h"
#include "sip/registrations.h"
#include "storage/table.h"
#include "tests/common/account_rows.h"
#include "tests/common/loaded_dir.h"
#include "tests/common/register_requests.h"
#include <gtest/gtest.h>
#include <string>

namespace registrar_star_codes_test {

namespace {

int agent_of_queue = 0;
bool is_agent(int account, int) { return account == agent_of_queue; }
usec_time pinned(uint64_t(1000) * 1000000);
usec_time pinned_now() { return pinned; }

class registrar_star_codes_test : public loaded_dir_test {
protected:
    int tenant = 0, queue = 0, agent = 0, stranger = 0;
    void SetUp() override {
        loaded_dir_test::SetUp();
        scheduler_set_test_source(pinned_now);
        registrations_clear();
        registrar_reset();
        tenant = account_rows::add_tenant("pbx.test");
        domains::rows.set(tenant, domains::code_ob, str("*55"), false, false);
        queue = account_rows::add_account(tenant, "acds", acds::rows.new_row(false), {"300"});
        agent = account_rows::add_account(tenant, "extensions", extensions::rows.new_row(false), {"201"});
        stranger = account_rows::add_account(tenant, "extensions", extensions::rows.new_row(false), {"202"});
        agent_of_queue = agent;
        acd_is_agent.provide(is_agent);
    }
    void TearDown() override {
        acd_is_agent.provide(nullptr);
        registrations_clear();
        scheduler_set_test_source(nullptr);
        loaded_dir_test::TearDown();
    }
    // The watched key of the row the subscription made; empty when refused.
    std::string subscribe(const char* from, const std::string& to_user, const char* call_id) {
        registrar_request q = udp_register_100(call_id);
        q.from = str((std::string("<sip:") + from + "@pbx.test>;tag=f1").c_str());
        q.to = str(("<sip:" + to_user + "@pbx.test>").c_str());
        q.event = str("dialog");
        registration_request(q);
        int row = registrations::rows.find_first(registrations::callid, str(call_id));
        return row > 0 ? test_log::text(registrations::rows.get(row, registrations::tuser)) : std::string();
    }
};

TEST_F(registrar_star_codes_test, the_queue_list_key) {
    std::string key = "*55" + std::to_string(queue);
    struct {
        const char* from;
        std::string to;
        std::string key;
    } cases[] = {
        {"201", "*55" + std::to_string(queue), key},   // by the queue's id
        {"201", "*55300", key},                        // by its alias
        {"202", "*55300", ""},                         // no right to watch the queue
        {"201", "*55999", "*550"},                     // no such account
    };
    int n = 0;
    for (const auto& c : cases) {
        std::string call_id = "ob-" + std::to_string(++n);
        EXPECT_EQ(subscribe(c.from, c.to, call_id.c_str()), c.key) << c.from << " " << c.to;
    }
}

}  // namespace

}  // namespace registrar_star_codes_test
