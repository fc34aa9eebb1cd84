// The report of a change of an extension's registrations: a log line at the
// level its log_register setting names, or e-mails to the tenant's
// administrators and to the user.
#pragma once
#include "core/registry.h"

class str;

// Mail: the extension's status report (do-not-disturb, call forwards,
// registrations) by e-mail when wanted, regardless of its email_status when
// forced. The mail layer registers it.
// Filled by the e-mail notifications.
extern provider<void(int account, bool email, bool forced)> notify_extension_status;

// Only extensions report. log_register a number n: the text in category
// REGISTER at level n, in the system log and the tenant's log; "email_admin" or
// "email_both": the administrators' notice "Registration status changed for %s";
// "email_user" or "email_both": the account's status report, forced.
void registration_status_changed(int account, const str& text);
// Whether a change of the account's registrations reports anything (a log
// line that a log takes, or an e-mail), so that its text is made only then.
bool registration_status_reported(int account);
