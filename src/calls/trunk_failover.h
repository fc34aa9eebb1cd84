// Whether a trunk call that failed with a SIP response may go on to the next
// route of the dial plan, by the trunk's failover setting; an allowed failover
// tells the administrators that the trunk failed.
#pragma once

class str;

// "always", "only_408", "only_5xx", "except_busy", "except:" or "codes:" and
// blank-separated code patterns; anything else allows nothing. True sends the
// failure notice first.
bool trunk_failover_allowed_run(int trunk, int code, const str& number, const str& detail);
// A three-character pattern: a code ("486") or a digit and "xx" ("5xx").
bool response_code_matches(const str& pattern, int code);
void send_trunk_failure_email(int trunk, int code, const str& number, const str& detail);
