// libFuzzer target: REST bodies that change data, from the network, through
// whole handlers as the system administrator: the first byte picks the
// route (a tenant's configuration, a dial plan, an account's settings, a
// trunk, the tenant's settings, the system administrators), the rest is the
// body. Whatever the text: a body that is no complete JSON value changes no
// table, and neither does any request answered with other than 2xx.
#include "config/account_change.h"
#include "config/catalogue.h"
#include "config/columns/admins.h"
#include "config/columns/apptokens.h"
#include "config/columns/dial_plan.h"
#include "config/columns/dial_plan_entry.h"
#include "config/columns/domain_alias.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/trunks.h"
#include "config/columns/user_alias.h"
#include "config/columns/users.h"
#include "config/tenant_create.h"
#include "config/lookup.h"
#include "core/str.h"
#include "fuzz_check.h"
#include "net/tcp_connection.h"
#include "rest/account_raw_settings.h"
#include "rest/dial_plan_resources.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "rest/system_admins.h"
#include "rest/tenant_config.h"
#include "rest/tenant_settings.h"
#include "rest/trunk_resources.h"
#include "storage/table.h"
#include "util/json_check.h"
#include "web/http_request.h"
#include "web/web_session.h"
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <unistd.h>
#include <vector>

namespace {

// Row ids that setup() fills in: tenant goes into the calls for tenant routes, plan and trunk into
// the query text of the routes that name an existing row. They stay the same for all later inputs.
int tenant = 0, plan = 0, trunk = 0;
// The one request object, reused by every input. Being non-null is also what tells setup() that
// its work is done.
http_request* c = nullptr;

// The tables take() copies. A change counts only in a table listed here, so a route that writes to
// another table needs that table added.
table* const watched[] = {&domains::rows,  &domain_alias::rows, &users::rows,    &user_alias::rows,
                          &extensions::rows, &admins::rows,     &dial_plan::rows, &dial_plan_entry::rows,
                          &trunks::rows,   &apptokens::rows};

using snapshot = std::map<std::pair<int, int>, std::map<str, str>>;

// Keys each row by its table's position in watched and its row id. Indexing the map with out[{t,
// row}] creates the entry even for a row without values, so an empty row that was added or left
// behind still makes two snapshots differ.
snapshot take() {
    snapshot out;
    for (int t = 0; t < int(sizeof watched / sizeof watched[0]); t++)
        for (int row : watched[t]->all_ids().to_ordered_set()) watched[t]->get_row(row, out[{t, row}]);
    return out;
}

// Runs its body once per process. Rows changed by an accepted request stay for the inputs after
// it, which is why the check compares a snapshot from before each request with one from after it,
// not with a fixed starting state.
void setup() {
    if (c) return;
    // mkdtemp writes the final name over the X characters, so this has to be a writable array.
    // Changing into the new directory makes relative paths used later land there.
    char dir[] = "/tmp/quilm_rest_body_fuzz_XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0) abort();
    schema_load_tables();
    if (domain_create({str("a.test")}) != "ok") abort();
    tenant = domain_find_by_name_exact(str("a.test"));
    int account = users::rows.new_row(false);
    int row = extensions::rows.new_row(false);
    // The account points at its extensions row through two columns: type names the table and id
    // holds the row number.
    users::rows.set(account, users::domain, str(tenant), false, false);
    users::rows.set(account, users::type, str("extensions"), false, false);
    users::rows.set(account, users::id, str(row), false, false);
    int alias = user_alias::rows.new_row(false);
    user_alias::rows.set(alias, user_alias::domain, str(tenant), false, false);
    user_alias::rows.set(alias, user_alias::name, str("101"), false, false);
    user_alias::rows.set(alias, user_alias::user, str(account), false, false);
    // Account and alias refer to each other by row id, so this link can be set only once both rows
    // exist. The alias name 101 is the one the user_settings route is called with.
    users::rows.set(account, users::alias, str(alias), false, false);
    account_set_setting(account, str("first_name"), str("Ann"));
    int admin = admins::rows.new_row(false);
    admins::rows.set(admin, admins::domain, str(tenant), false, false);
    admins::rows.set(admin, admins::name, str("boss"), false, false);
    plan = dial_plan::rows.new_row(false);
    dial_plan::rows.set(plan, dial_plan::domain, str(tenant), false, false);
    dial_plan::rows.set(plan, dial_plan::name, str("plan"), false, false);
    for (const char* pattern : {"1*", "2*"}) {
        int rule = dial_plan_entry::rows.new_row(false);
        // The id column holds the row id of the plan, not of the rule, so both rules carry the
        // same value and belong to the one plan.
        dial_plan_entry::rows.set(rule, dial_plan_entry::id, str(plan), false, false);
        dial_plan_entry::rows.set(rule, dial_plan_entry::pattern, str(pattern), false, false);
    }
    trunk = trunks::rows.new_row(false);
    trunks::rows.set(trunk, trunks::domain, str(tenant), false, false);
    trunks::rows.set(trunk, trunks::name, str("carrier"), false, false);
    c = http_request_create();
    c->version = str("HTTP/1.1");
    c->internal_request = true;
    c->head = str("POST /rest HTTP/1.1\r\nHost: a.test\r\nContent-Type: application/json\r\n\r\n");
    // The session is filed under the store key derived from this key, while the session itself and
    // the request both hold the key as generated.
    str key = web_session_new_key();
    web_session& s = web_sessions()[web_session_store_key(key)];
    s.level = session_level_root;
    s.key = key;
    c->set_session(key);
}

// A POST through the handler as the dispatcher hands it: a tenant's path
// (/rest/domain/a.test/...) with the words given, or the system's with none.
void run(rest_handler handler, int path_tenant, const str& body, const str& query,
         std::initializer_list<const char*> words) {
    const str post("POST"), none;
    // A non-zero path_tenant gives rest, domain, a.test and then the words, for example
    // user_settings and 101. Zero gives rest, system and the words.
    std::vector<str> segments = {str("rest"), str(path_tenant ? "domain" : "system")};
    if (path_tenant) segments.push_back(str("a.test"));
    for (const char* w : words) segments.push_back(str(w));
    rest_call r{*c, post, none, body, none, none, query, segments, path_tenant};
    rest_reply reply(*c);
    handler(r, reply);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One byte is enough and means an empty body. The upper bound also keeps the size within an
    // int.
    if (size < 1 || size > 16384) return 0;
    setup();
    str body(reinterpret_cast<const char*>(data) + 1, int(size - 1));
    // Taken after setup(), so the rows made there are not counted as a change on the first input.
    snapshot before = take();
    // The request object outlives the input, so a body left by an earlier reply must go before the
    // check below reads this field.
    c->last_reply_body.clear();
    // The remainder spreads all byte values over the six routes: 7 gives 1, the dial plan, and 5
    // reaches the default case.
    switch (data[0] % 6) {
        case 0: run(rest_domain_config, tenant, body, str(), {"config"}); break;
        case 1: run(rest_domain_edit_dialplan, tenant, body, "dialplan=" + str(plan), {"edit_dialplan"}); break;
        case 2: run(rest_domain_user_settings, tenant, body, str(), {"user_settings", "101"}); break;
        case 3: run(rest_domain_domain_trunks, tenant, body, "trunk=" + str(trunk), {"domain_trunks"}); break;
        case 4: run(rest_domain_settings, tenant, body, str(), {"settings"}); break;
        default: run(rest_system_administrators, 0, body, str(), {"administrators"}); break;
    }
    // Drops what the handler queued for sending, so replies do not pile up on the shared
    // connection from one input to the next.
    c->tcp.output.reset();
    // Compares by value, so a request that writes back the values already stored counts as no
    // change.
    bool changed = take() != before;
    if (changed) {
        // Checked in one direction only: a complete JSON value may well change nothing.
        fuzz_require(json_text_is_complete(body), "a body that is no complete JSON value changed a table");
        // An empty last_reply_body after the call is taken to mean that the request was refused.
        fuzz_require(!c->last_reply_body.empty(), "a refused request changed a table");
    }
    return 0;
}
