// What a call queue remembers of its callers: each new caller becomes an
// address-book entry with an expiry date, expired entries go as new calls
// arrive, and a caller can be given a client matter code by rule. The queue's
// entry step decides from its settings which of these it uses.
#pragma once

class str;

// Removes up to 10 expired entries: the account's own (account not 0) or the
// tenant's, in ascending row id; entries expiring today stay, and the walk
// stops at the first one that expires later. Today's date ("YYYYMMDD", the
// system's time zone), which the queue keeps.
str adrbook_purge_expired(int account, int tenant);
// The entry of the call's caller: the account's own entry (account not 0) or
// the tenant's whose number, mobile or fax is the caller's number, else a new
// one (the account's when not 0) expiring in days (never for 0). 0 when the
// call has no caller number. Callers added this way count per tenant: above
// 10,000 no more are added (logged once a day), found ones are still given.
int adrbook_add_caller(int call_object, int account, int tenant, int days);
// A client matter code by rule and set as the call's client code: "R" and a
// count draws that many random digits (a code the tenant's address book
// holds is drawn again, 20 draws at most); "A" and a width counts up the
// tenant's last_cmc with leading zeros; any other rule sets the empty code.
// An empty rule changes nothing. The code.
str cmc_generate(int call_object, int tenant, const str& rule);

// The count of callers added to the tenant's books since the start, and a
// count to go on from (tests).
int adrbook_callers_added(int tenant);
void adrbook_callers_added_set(int tenant, int count);
