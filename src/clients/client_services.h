// What the housekeeping reaches of the outbound clients: the report e-mails.
#pragma once

class int_set;
class str;

// ---- report e-mails (the midnight runs); each logs that it sent nothing until
// the e-mail client exists ----
void send_domain_status_email(int tenant, const str& address);
// The tenant's call-detail report over the days before now, moved back by the
// offset; format is the tenant's cdr_as_att.
void send_cdr_report(int tenant, const str& address, int days, const str& format, int offset_seconds);
// The call report of the accounts; period is "week", "month", "quarter" or empty.
void send_account_report(int tenant, const int_set& accounts, const str& address, int days, const str& period,
                         const str& format);
