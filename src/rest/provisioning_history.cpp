/*
 * One GET resource for tenant administrators offers several actions on a MAC, chosen by which
 * query parameters are filled. "reset" goes before "pair" and "pair" before "id"; with "mac" alone
 * the history list is returned. The history comes from the provisioning providers, while the
 * pairing window is an end time in the phone's own row.
 */
#include "rest/provisioning_history.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "config/columns/macs.h"
#include "config/event_log.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "rest/provisioning_services.h"
#include "rest/rest_query.h"
#include "storage/table.h"
#include "web/account_forms.h"

namespace {

void unsupported(rest_reply& reply) { reply.unsupported_text(str("REST: Unsupported call for domain generated")); }

// Command and question in one: "true" opens the window, "false" closes it, and another value only
// asks. The answer is the seconds left, or "false" when no window is open.
void pairing(const rest_call& request, rest_reply& reply, const str& mac, const str& pair) {
    // Finding the row by tenant and address comes first because mac_set_pairing_window is given
    // the address but no tenant.
    int row = macs::rows.find(macs::domain, str(request.tenant), macs::adr, mac);
    if (row <= 0) return unsupported(reply);
    if (pair == "true") mac_set_pairing_window(mac, setting_value(setting_pnp_duration).to_int(), request.origin());
    else if (pair == "false") macs::rows.set(row, macs::pairing, str(), true, true);
    // Read after the change, so the answer reflects what the row now holds.
    str end = macs::rows.get(row, macs::pairing);
    if (end.empty()) return reply.json_ok(str("false"));
    // A window that ends 90 seconds from now gives 90; one that ended 5 seconds ago gives -5 and
    // is cleared below.
    int64_t left = usec_time::diff_seconds(usec_time::from_hex(end), scheduler_now());
    if (left >= 0) return reply.json_ok(format_text("%d", {format_arg_int64(left)}));
    macs::rows.set(row, macs::pairing, str(), true, true);
    reply.json_ok(str("false"));
}

}  // namespace

void rest_domain_generated(const rest_call& request, rest_reply& reply) {
    if (!request.tenant_admin()) return reply.permission_denied();
    if (request.method != "GET") return unsupported(reply);
    str id, mac, reset, pair;
    query_args4(request.query, "id", id, "mac", mac, "reset", reset, "pair", pair);
    if (mac.empty()) return unsupported(reply);
    // Any filled value forgets the history, "false" included.
    if (!reset.empty()) {
        phone_history_forget(request.tenant, mac);
        return reply.json_ok(str("true"));
    }
    if (!pair.empty()) return pairing(request, reply, mac, pair);
    if (id.empty()) return reply.json_ok(phone_history_json(request.tenant, mac));
    // The entry is looked up in this MAC's history of this tenant only: entry
    // ids count over the whole process, and the files carry SIP passwords.
    reply.send(200, str("Ok"), phone_history_type(request.tenant, mac, id.to_int()),
               phone_history_body(request.tenant, mac, id.to_int()));
}
