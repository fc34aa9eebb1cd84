/*
 * Two handlers make phones resync or reboot, and a third answers with the key map of a device. The
 * handler for a tenant and the one for an account share tell_phones, while a single registration
 * is reached by a notify event whose text js_check_sync builds from its user agent. The key maps
 * stay in one list for the whole process, filled by the lookup that finds it empty and searched in
 * the order of the file.
 */
#include "rest/phone_resync.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "config/accounts.h"
#include "config/catalogue.h"
#include "config/columns/registrations.h"
#include "config/lookup.h"
#include "config/phone_control.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "rest/rest_query.h"
#include "rest/rest_replies.h"
#include "script/js_hooks.h"
#include "storage/table.h"
#include "util/json.h"
#include "web/web_files.h"
#include "web/web_log.h"
#include <vector>

namespace {

// One entry of the file: device is a pattern for device_matches, while the other texts are handed
// to the client as read.
struct key_map {
    str vendor, device, map, notes;
};

// Returned by reference, so that loading, searching and clearing all act on the same list.
std::vector<key_map>& key_maps() {
    static std::vector<key_map> list;
    return list;
}

// A file that is missing or unusable leaves the list empty, to be read again
// by the next lookup; a list once read stays until the restart.
void load_key_maps() {
    bool whole = false;
    json_value top = json_value::from_text(get_system_file(str("hid.json")), whole);
    if (!whole || top.type() != json_type_array) return;
    for (const json_value& item : top.array_items())
        key_maps().push_back({item.get_string(str("vendor")), item.get_string(str("device")),
                              item.get_string(str("map")), item.get_string(str("notes"))});
}

// Exact, "*" for any device, or a "*"-ended prefix; letter case counts.
bool device_matches(const str& pattern, const str& device) {
    // The pattern "ab3*" takes "ab300" and "ab3" itself, but not "AB300". A star that is not at
    // the end is an ordinary character, so "a*b" matches only the name "a*b".
    if (pattern == device || pattern == "*") return true;
    if (!pattern.ends_with("*")) return false;
    str prefix = pattern.left(pattern.length() - 1);
    return device.starts_with(prefix);
}

void tell_phones(int account, bool reboot) {
    if (reboot) account_reboot_phones(account);
    else account_resync_phones(account);
}

// The tenant serves the log line only; the reply is the same 404 for all callers.
void unsupported(rest_reply& reply, int tenant) {
    LOG_WEB(log_webserver, 4, tenant, rest_unsupported_line(str("REST: Unsupported call")));
    reply.refuse(404, "unsupported", str());
}

}  // namespace

void rest_domain_check_sync(const rest_call& request, rest_reply& reply) {
    if (!request.tenant_admin()) return reply.permission_denied();
    if (request.method != "GET") return unsupported(reply, request.signed_in_tenant());
    str reboot;
    query_args1(request.query, "reboot", reboot);
    // Only accounts of type "extensions" are told. The reply is "true" even when the tenant has
    // none.
    for (int account :
         accounts_find_active(users_domain, str(request.tenant), users_type, str("extensions")).to_ordered_set())
        tell_phones(account, reboot == "true");
    reply.json_ok(str("true"));
}

// The reply does not show whether anything was sent: an unknown registration id and one of another
// account are both answered with "true".
void rest_user_check_sync(const rest_call& request, rest_reply& reply) {
    if (!request.user(request.account)) return reply.permission_denied();
    int tenant = account_domain_id(request.account);
    if (request.method != "GET") return unsupported(reply, tenant);
    str id, reboot;
    query_args2(request.query, "id", id, "reboot", reboot);
    // A missing "id" reads as 0, which stands for all phones of the account.
    int registration = id.to_int();
    if (registration == 0) {
        tell_phones(request.account, reboot == "true");
    } else if (registrations::rows.exists(registration) &&
               (registrations::rows.get(registration, registrations::fuser).to_int() == request.account ||
                registrations::rows.get(registration, registrations::tuser).to_int() == request.account)) {
        // Another account's registration is left alone: a user reaches only
        // the phones registered for itself.
        str event = js_check_sync(registrations::rows.get(registration, registrations::user_agent), reboot == "true");
        // The notify service may not have been registered, in which case nothing is sent.
        if (subscription_send_notify.provided()) subscription_send_notify(tenant, registration, event, str(), str());
    }
    reply.json_ok(str("true"));
}

void rest_user_hid(const rest_call& request, rest_reply& reply) {
    if (!request.user(request.account)) return reply.permission_denied();
    if (request.method != "GET") return unsupported(reply, request.signed_in_tenant());
    if (key_maps().empty()) load_key_maps();
    str device;
    query_args1(request.query, "device", device);
    for (const key_map& k : key_maps()) {
        // An entry without a device is skipped, since it would equal the empty name of a request
        // without "device". The first match wins, so in the file a narrow pattern has to stand
        // before "*".
        if (k.device.empty() || !device_matches(k.device, device)) continue;
        return reply.json_ok(format_text("{\"vendor\":%j,\"device\":%j,\"map\":%j,\"notes\":%j}",
                                          {format_arg_str(k.vendor), format_arg_str(k.device), format_arg_str(k.map),
                                           format_arg_str(k.notes)}));
    }
    reply.not_found();
}

void key_maps_clear() { key_maps().clear(); }
