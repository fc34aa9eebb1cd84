// Faxes sent by a user from rendered page bitmaps: started, followed by their
// Call-ID and cancelled.
#pragma once
#include "core/str.h"

class http_request;

// Seconds a fax of these decoded bytes and pages may take.
int fax_time_allowance(int64_t bytes, int pages);
void rest_user_fax(http_request& connection, int account, const str& method, const str& body, const str& query);
