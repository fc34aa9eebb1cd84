// What the start-up and the housekeeping reach of the outbound clients and
// notifications: the administrator notifications, the hotel-system
// connections and the per-tenant start-up. The plain TCP, WebSocket, e-mail
// and hotel-system clients will enter their connections in the server loop's
// descriptor table when they open them.
#pragma once

class int_set;
class str;

// The administrator notification of the event type that the setting selects,
// for a tenant (0: the system). Does nothing until the e-mail and SMS clients exist.
void send_admin_notification(int tenant, int setting, const str& subject, const str& body, const str& extra,
                             bool sms_allowed, bool email_allowed);
// The administrator e-mail of a notification setting (its index): the
// notification service decides whether and to whom it goes; nothing for an
// empty subject.
void soap_admin_email(int tenant, int setting, const str& subject, const str& text, const str& attachment);
// "{}" until action URLs exist.
str action_url_statistics_json();
// Does nothing until the hotel-system interface exists.
void hotel_connect_all();
// The per-tenant start-up step. Does nothing until its parts exist.
void domain_runtime_load(int tenant);
// Keep-alive step. Does nothing until ActiveSync exists.
void activesync_timer_sync(int delay_seconds);
// One message through the tenant's mail account (tenant 0: a system message
// of the server) to one address; false, logged without the body, until the
// e-mail client exists.
bool send_email_message(int tenant, const str& to, const str& subject, const str& content_type, const str& body);

// ---- report e-mails (the midnight runs); each logs that it sent nothing until
// the e-mail client exists ----
void send_domain_status_email(int tenant, const str& address);
// The tenant's call-detail report over the days before now, moved back by the
// offset; format is the tenant's cdr_as_att.
void send_cdr_report(int tenant, const str& address, int days, const str& format, int offset_seconds);
// The call report of the accounts; period is "week", "month", "quarter" or empty.
void send_account_report(int tenant, const int_set& accounts, const str& address, int days, const str& period,
                         const str& format);
