// The one write path for a named setting of an account: stores the value where
// account_setting finds it and carries out at once the follow-up that other
// parts of the system rely on (indexes, password histories and tokens, wake-up
// calls, hot desking, agent log-in, phones, the account change feed).
#pragma once

class str;

// Nothing is reported; a refused value is logged or skipped. The columns that
// tie an account to its tenant, type row and name are never written here.
void account_set_setting(int account, const str& name, const str& value);
// The wake-up value as stored ("%d:%02d") from a user's text such as "7:05pm",
// "7p" or "19:05"; false for a time outside 0-23 h or 0-59 min.
bool wakeup_time_parse(const str& value, int& hour, int& minute, str& stored);
// The stored object with every member of the new one set into it; a new value
// that is no object with members comes back unchanged.
str json_object_merge(const str& stored, const str& value);
