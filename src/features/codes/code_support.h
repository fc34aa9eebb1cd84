// What every family of feature codes shares: the caller's activity log with
// the leg's source address, the call's own log, the account lookup in the
// caller's tenant and the status report.
#pragma once

class starcode_call;
class str;

// An activity-log line for the account, with the caller leg's source address.
void code_activity(const starcode_call& view, int account, const str& text);
// A line in the call's own log (APP, level 5, the tenant).
void code_call_log(const starcode_call& view, const str& text);
// The enabled account with that alias in the caller's tenant; 0 for none or empty.
int code_lookup(const starcode_call& view, const str& alias);
// The status report of the account (values 1 and 0).
void code_status(int account);
// The account's display name and SIP URI as a name-addr in angle brackets,
// as a leg is shown the party it now talks to.
str code_shown_identity(int account);
// format_text with one text argument.
str code_text(const char* format, const str& argument);
