// What the administrators hear of events anywhere in the system (a start, a
// trunk's state, a blocked address, a recording, a webhook failure, ...): a
// system setting per event type picks e-mail, SMS, both or none, and an hourly
// limit per type keeps a flood of events from becoming a flood of mails. Also
// the plain-text mails of the system's own sender that notifications and
// reports use.
#pragma once
#include "clients/email_template.h"
#include <cstdint>

class str;

// The notification of the event type (a setting index) for a tenant: 0 the
// system administrators, a tenant id adds that tenant's, a negative value
// every administrator. A non-empty attachment text travels as "att.txt"; the
// route flags can only take routes away from what the setting gives.
void send_admin_notification(int tenant, int type, const str& subject, const str& body, const str& attachment,
                             bool sms_route, bool email_route);
// The same by the setting's name, with both routes; nothing for an empty
// subject or a name no setting has.
void soap_admin_email(int tenant, const str& type_name, const str& subject, const str& body, const str& attachment);

// A plain-text mail from email_from to each address of the ";"-separated
// list: wrapped at 72 columns, or with the attachment "att.txt" unwrapped.
void email_send_text(const str& recipients, const str& subject, const str& body, const str& attachment);
// A mail with one attachment; the subject gets sys_name in front.
void email_send_text_with_attachment(const str& recipients, const str& subject, const str& body,
                                     const str& content_type, const str& attachment_content,
                                     const str& attachment_type, const str& attachment_name,
                                     email_header_list headers);
// A mail without attachment; sys_name in front of the subject when asked.
void email_send_plain_text(const str& recipients, const str& subject, const str& body, const str& content_type,
                           bool system_name_prefix);

// The counters the SNMP agent reads: "email_sent", "email_rejected" (mails
// dropped after their last attempt), "email_rtp_timeout", "email_call_timeout".
int64_t email_counter(const char* name);
// The event types that have an hourly counter running.
int admin_notification_counter_count();
// Tests: the rate windows start again.
void admin_notification_counters_clear();
