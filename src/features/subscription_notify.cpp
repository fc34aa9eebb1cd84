#include "features/subscription_notify.h"
#include "clients/webclient.h"
#include "config/columns/registrations.h"
#include "config/phone_control.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "sip/registrations.h"
#include "storage/table.h"

namespace {


void post_answered(const str&, const str&, const str&, int code, const str&, const http_headers&) {
    LOG_AT(log_webclient, 8, 0, format_text("Mailbox: Received http code %d", {format_arg_int(code)}));
}

void post_to_contact(int tenant, const str& contact, const str& content_type, const str& body) {
    str scheme, host, path;
    split_http_url(contact, scheme, host, path);
    http_headers headers;
    if (!content_type.empty()) add_http_header(headers, str("Content-Type"), content_type);
    webclient_request(tenant, str(), scheme, host, path, str("POST"), body, headers, post_answered, 1);
}

}  // namespace

void subscription_notify(int tenant, int registration, const str& event, const str& content_type, const str& body) {
    str contact = registrations::rows.get(registration, registrations::contact);
    int colon = contact.find(':');
    str scheme = colon < 0 ? str() : contact.substr(0, colon).to_lower();
    if (scheme == "http" || scheme == "https") {
        post_to_contact(tenant, contact, content_type, body);
        return;
    }
    if (scheme == "soap" || scheme == "soaps") return;
    // A NOTIFY must name its event (a phone without a check-sync script
    // entry gets an empty one): nothing the phone would understand.
    if (event.empty() || !registrations::rows.exists(registration)) return;
    // Kept so that a refresh can be told the last notice again.
    registrations::rows.set(registration, registrations::ct, content_type, false, false);
    registrations::rows.set(registration, registrations::body, body, false, false);
    str call_id = registrations::rows.get(registration, registrations::callid);
    if (!registration_find(call_id)) {
        LOG_AT(log_general, 8, 0, format_text("Did not find call-id %s", {format_arg_str(call_id)}));
        return;
    }
    registration_send_notify(call_id, event, content_type, body);
}

void subscription_notify_start() { subscription_send_notify.provide(subscription_notify); }
