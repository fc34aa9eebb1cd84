#include "features/subscription_notify.h"
#include "config/catalogue.h"
#include "config/phone_control.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "sip/registrations.h"
#include "storage/table.h"

namespace {

const str col_contact("contact"), col_callid("callid"), col_ct("ct"), col_body("body");

}  // namespace

void subscription_notify(int, int registration, const str& event, const str& content_type, const str& body) {
    str contact = registrations.get(registration, col_contact);
    int colon = contact.find(':');
    str scheme = colon < 0 ? str() : contact.substr(0, colon).to_lower();
    if (scheme == "http" || scheme == "https" || scheme == "soap" || scheme == "soaps") return;
    // A NOTIFY must name its event (a phone without a check-sync script
    // entry gets an empty one): nothing the phone would understand.
    if (event.empty() || !registrations.exists(registration)) return;
    // Kept so that a refresh can be told the last notice again.
    registrations.set(registration, col_ct, content_type, false, false);
    registrations.set(registration, col_body, body, false, false);
    str call_id = registrations.get(registration, col_callid);
    if (!registration_find(call_id)) {
        LOG_AT(log_general, 8, 0, format_text("Did not find call-id %s", {format_arg_str(call_id)}));
        return;
    }
    registration_send_notify(call_id, event, content_type, body);
}

void subscription_notify_start() { subscription_send_notify.provide(subscription_notify); }
