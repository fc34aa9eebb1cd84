#include "clients/client_services.h"
#include "core/str.h"

void send_admin_notification(int, int, const str&, const str&, const str&, bool, bool) {}

bool webclient_all_queues_empty() { return true; }

str web_requests_json() { return str("{\"count\":0,\"counters\":[]}"); }

str action_url_statistics_json() { return str("{}"); }

void hotel_connect_all() {}

void domain_runtime_load(int) {}

void activesync_timer_sync(int) {}

void soap_admin_email(int tenant, int setting, const str& subject, const str& text, const str& attachment) {
    if (subject.empty()) return;
    send_admin_notification(tenant, setting, subject, text, attachment, false, true);
}
