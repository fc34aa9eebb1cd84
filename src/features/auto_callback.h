// Automatic callbacks: a caller who found an extension busy or unanswered is
// called back once both sides are free, first the caller, then (on its key)
// the extension. One row of the table autocallback per request, until it is
// started or expires after the tenant's camp-on time.
#pragma once

class str;

// The first request of the account (as requester or as the extension) that
// has not expired; expired rows found on the way are deleted. 0 when none.
int autocallback_find(int account, bool as_requester);
// The account became free: starts a due request, if any.
void autocallback_check(int account);
// Starts the callback of the request row (the requester is rung first).
void autocallback_start(int row);
