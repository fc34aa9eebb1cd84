// The report e-mails of a tenant: its call list (domain report), an
// extension's, and that of another service account (IVR report), its queue
// reports, the scheduled account reports' common entry, and the nightly
// domain status for the hosted-system operator.
#pragma once
#include "core/registry.h"
#include "core/str.h"

class int_set;

// The tenant's calls of the days before now moved back by the offset
// (43200 for a schedule at midnight: yesterday); tenant 0 lists every
// tenant's. Format "html" or "txt" attaches the table as "cdr.htm" or
// "cdr.txt", any other word inlines it.
void email_domain_cdr_report(int tenant, const str& recipients, int days, const str& format, int offset_seconds);
// One account's report: a queue's goes to the queue report, another service
// account's to the IVR report, an extension's lists its own legs.
void email_account_cdr_report(int tenant, int account, const str& recipients, int days, const str& period,
                              const str& format);
void email_ivr_cdr_report(int account, const str& recipients, int days, const str& format);
// A set of one account that is no queue: its account report; a set of queues:
// the queue report ("charts": the script's); a mixed set sends nothing.
void email_report_dispatch(int tenant, const int_set& accounts, const str& recipients, int days, const str& period,
                           const str& format);
void email_queue_report(int tenant, const int_set& queues, const str& recipients, int days, const str& period,
                        const str& format);
// The counts of the tenant's accounts by type and its registrations, as
// "att.txt" to each recipient.
void email_domain_status(int tenant, const str& recipients);
// The text of the status attachment and the subject (tests).
str domain_status_text(int tenant, const str& date, str& subject);

// "Name (number)", the number alone, or the name when it is the number, of
// a SIP address; the user at the host when the host is not the tenant's.
str report_address_text(int tenant, const str& address);

// The charts form of the queue report: the script "emails.js" composes and
// sends it (domain, queues ascending, recipients, days, period). Filled by
// the script integration.
extern provider<void(int tenant, const int_set& queues, const str& recipients, int days, const str& period)>
    js_send_acd_stat_email;
