// Limits on the number of calls before new ones are set up: the system's
// calls, the tenant's calls, and the tenant's trunk legs (with an
// administrator notification from a threshold on).
#pragma once
#include "core/registry.h"

class str;

// True when n more calls may be set up; reserves nothing.
bool call_limit_allows(int tenant, int additional, bool trunk_call);
// The tenant's active legs on trunks, and of them the inbound and outbound ones.
void domain_trunk_call_count(int tenant, int& total, int& inbound, int& outbound);
// The administrators hear of it when the count reaches the tenant's max_trunk_notify.
void domain_trunk_call_notify(int tenant, int count, int inbound, int outbound);

// An administrator notification of a type with subject and text. Set by the
// e-mail area; without it the notification is only logged.
// Filled by the e-mail notifications.
extern provider<void(int tenant, int type, const str& subject, const str& text)> administrator_notify;
