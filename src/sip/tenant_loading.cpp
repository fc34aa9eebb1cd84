/*
 * Carries a phone's registration across the loading of its tenant. The load runs with a callback,
 * so the request travels as JSON text in the callback's argument and is rebuilt from it when the
 * load is done; no state is kept here in between. It then either goes on to its policy request or
 * gets an empty policy.
 */
#include "sip/tenant_loading.h"
#include "config/lookup.h"
#include "core/callback.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "sip/name_addr.h"
#include "sip/registrar.h"
#include "sip/registrations.h"
#include "storage/storage_config.h"
#include "util/json.h"
#include <vector>

provider<str(const str&)> tenant_name_for_host("tenant_name_for_host", provider_need::required);
provider<void(const str&, const callback_argument&)> tenant_load("tenant_load", provider_need::required);

// The keys must be those that pending_registration_from_json reads; a field missing on either side
// would be lost during the load.
str pending_registration_json(const pending_registration& p) {
    return format_text("{\"call_id\":%j,\"from\":%j,\"to\":%j,\"transport\":%j,\"socket\":%j}",
                       {format_arg_str(p.call_id), format_arg_str(p.from), format_arg_str(p.to),
                        format_arg_str(p.transport), format_arg_str(p.socket)});
}

pending_registration pending_registration_from_json(const str& json) {
    json_value v = json_value::from_text(json);
    pending_registration p;
    p.call_id = v.get_string(str("call_id"));
    p.from = v.get_string(str("from"));
    p.to = v.get_string(str("to"));
    p.transport = v.get_string(str("transport"));
    p.socket = v.get_string(str("socket"));
    return p;
}

bool registration_tenant_load(const pending_registration& pending, const str& host) {
    // A process that writes its data into the root database (--save-mongodb)
    // has every tenant already; one without a root database has nowhere to
    // load from.
    if (!storage_root_database_mode()) return false;
    str name = tenant_name_for_host(host);
    // False means that no callback will come, so the caller has to settle the request itself.
    if (name.empty()) return false;
    LOG_AT(log_register, 4, 0, format_text("Load tenant %s", {format_arg_str(name)}));
    tenant_load(name, callback_argument(&tenant_loaded_continue, pending_registration_json(pending)));
    return true;
}

void tenant_loaded_continue(const str& json) {
    pending_registration pending = pending_registration_from_json(json);
    // The JSON does not hold the host the load was started for, so it is read again from the From
    // header.
    str host = name_addr::from_text(pending.from).uri.get_host_lower();
    // The callback brings no result of the load; whether it worked shows in the domain now being
    // found.
    if (domain_find_by_name(host) > 0) {
        LOG_AT(log_register, 4, 0,
               format_text("Tenant %s loaded, continue registration", {format_arg_str(host)}));
        registration_policy_request(pending);
        return;
    }
    LOG_AT(log_register, 4, 0, format_text("Tenant %s could not be loaded", {format_arg_str(host)}));
    // Called on failure too, because the request with this call_id is still waiting for a policy.
    SetRegisterPolicy(0, str(), pending.call_id, str(), std::vector<str>(), std::vector<str>(), false, false);
}
