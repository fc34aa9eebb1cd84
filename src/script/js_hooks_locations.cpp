// The emergency location hooks of "eani.js": an account's emergency numbers,
// their synchronisation, location changes and the EPID of an account.
#include "script/js_hooks.h"
#include "script/js_hooks_internal.h"
#include "calls/trunk_headers.h"
#include "config/account_hooks.h"
#include "config/account_settings.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/locations.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "sip/caller_id_rules.h"
#include "util/text.h"
#include <algorithm>
#include "config/accounts.h"
#include "storage/table.h"
#include "config/settings.h"
#include "core/format.h"
#include "core/log.h"
#include "script/js_engine.h"
#include <duktape.h>

namespace {

bool location_provider_set() { return !setting_value(setting_location_provider).empty(); }

struct eani_request {
    const str* tenant_name;
    const str* account_name;
    const str* number;
};

void eani_body(duk_context* ctx, void* udata) {
    const eani_request& r = *static_cast<const eani_request*>(udata);
    if (!push_system_function(ctx, "eani")) return;
    js_push_str(ctx, *r.tenant_name);
    js_push_str(ctx, *r.account_name);
    js_push_str(ctx, *r.number);
    if (duk_pcall(ctx, 3) != DUK_EXEC_SUCCESS) js_log_script_error(ctx, str("EANI change"));
}

struct location_request {
    int tenant;
    const str* operation;
    int location, account, connection;
    bool called = false;
};

void location_body(duk_context* ctx, void* udata) {
    location_request& r = *static_cast<location_request*>(udata);
    if (!push_system_function(ctx, "location")) return;
    const str& op = *r.operation;
    duk_push_object(ctx);
    js_set_prop_str(ctx, -1, "operation", op);
    js_set_prop_int(ctx, -1, "domain", r.tenant);
    if (r.connection != 0) {
        js_bind_request_resolve(ctx, r.connection);
        duk_put_prop_string(ctx, -2, "resolve");
        js_bind_request_reject(ctx, r.connection);
        duk_put_prop_string(ctx, -2, "reject");
    }
    if (op == "add" || op == "change" || op == "delete") js_set_prop_int(ctx, -1, "id", r.location);
    if (op == "add" || op == "delete") {
        duk_push_array(ctx);
        duk_uarridx_t n = 0;
        for (int account : users::rows.find_all(users::domain, str(r.tenant), users::type, str("extensions")))
            if (account_location(r.tenant, account) == r.location) {
                duk_push_int(ctx, account);
                duk_put_prop_index(ctx, -2, n++);
            }
        duk_put_prop_string(ctx, -2, "affected");
    }
    if (op == "endpoint-create" || op == "endpoint-delete")
        js_set_prop_str(ctx, -1, "epid", users::rows.get(r.account, users::epid));
    if (op == "endpoint-create") {
        outbound_ani_request q;
        q.tenant = r.tenant;
        q.account = r.account;
        str did, name;
        validate_outbound_ani(q, str(), did, name);
        js_set_prop_str(ctx, -1, "did", did);
        js_set_prop_str(ctx, -1, "name", name);
        js_set_prop_str(ctx, -1, "language", account_web_language(r.account));
        js_set_prop_int(ctx, -1, "location", users::rows.get(r.account, users::location).to_int());
    }
    r.called = true;
    if (duk_pcall(ctx, 1) != DUK_EXEC_SUCCESS) js_log_script_error(ctx, str("Location change"));
}

struct epid_request {
    int tenant, account;
    str* result;
    bool answered = false;
};

void epid_body(duk_context* ctx, void* udata) {
    epid_request& r = *static_cast<epid_request*>(udata);
    if (!push_system_function(ctx, "epid")) return;
    duk_push_int(ctx, r.tenant);
    duk_push_int(ctx, r.account);
    if (duk_pcall(ctx, 2) != DUK_EXEC_SUCCESS) {
        js_log_script_error(ctx, str("EPID determination"));
        return;
    }
    if (!duk_is_string(ctx, -1)) return;
    *r.result = js_get_str(ctx, -1);
    r.answered = true;
}

}  // namespace

void js_hook_eani_change(int tenant, int account, const str& numbers, bool is_eani) {
    if (!location_provider_set()) return;
    str catch_line("JavaScript threw error for EANI changed");
    if (js_global_context) js_load_file(js_global_context, str("eani.js"));
    if (!js_global_context) return catch_text(catch_line);
    // A plain ANI only stands in while no emergency number is set.
    if (!is_eani && (account != 0 ? !account_setting(account, extensions::eani).empty()
                                  : !domains::rows.get(tenant, domains::e911_ani).empty()))
        return;
    std::vector<str> pieces;
    for (const str& p : str_split(numbers, ' ', -1))
        if (!p.empty()) pieces.push_back(p);
    if (pieces.empty()) return;
    str number = account_normalize_phone_number(tenant, pieces.back());
    str tenant_name = domain_name(tenant);
    str user = account != 0 ? account_name(account) : str();
    eani_request r{&tenant_name, &user, &number};
    run_global(nullptr, "EANI change", numbers, eani_body, &r, catch_line);
}

void js_eani_sync() {
    if (!location_provider_set()) return;
    std::vector<int> tenants;
    for (int t : domains::rows.all_ids()) tenants.push_back(t);
    std::vector<int> extensions;
    for (int a : accounts_find_active(str("type"), str("extensions"))) extensions.push_back(a);
    std::sort(tenants.begin(), tenants.end());
    std::sort(extensions.begin(), extensions.end());
    int wanted = int(tenants.size() + extensions.size());
    int allowed = setting_value(setting_max_web_requests).to_int();
    if (allowed < wanted) {
        LOG_AT(log_script, 1, 0, format_text("Sync EANI: Increasing the number of web requests from %d to %d",
                                             {format_arg_int(allowed), format_arg_int(wanted)}));
        ctrl_write_registry(setting_max_web_requests, str(wanted), true);
    }
    for (int t : tenants) {
        str eani = domains::rows.get(t, domains::e911_ani);
        if (!eani.empty()) js_hook_eani_change(t, 0, eani, true);
        else if (str ani = domains::rows.get(t, domains::ani); !ani.empty()) js_hook_eani_change(t, 0, ani, false);
    }
    for (int a : extensions) {
        int tenant = users::rows.get(a, users::domain).to_int();
        str eani = account_setting(a, extensions::eani);
        if (!eani.empty()) js_hook_eani_change(tenant, a, eani, true);
        else if (str ani = users::rows.get(a, users::ani); !ani.empty()) js_hook_eani_change(tenant, a, ani, false);
    }
}

bool js_location_change(int tenant, const str& operation, int location, int account, int connection) {
    str name = location != 0 ? locations::rows.get(location, locations::name) : str();
    location_request r{tenant, &operation, location, account, connection};
    run_global("eani.js", "location change", name, location_body, &r, str("JavaScript threw error for EANI operation"));
    return r.called;
}

str js_epid(int tenant, int account, bool& answered) {
    str result = account_setting(account, users::epid);
    answered = false;
    if (!location_provider_set()) return result;
    epid_request r{tenant, account, &result};
    run_global("eani.js", "EPID", str(), epid_body, &r, str("JavaScript threw error for EPID determination"));
    answered = r.answered;
    return result;
}
