// Faxes sent by a user from rendered page bitmaps: started, followed by their
// Call-ID and cancelled.
#pragma once
#include "core/str.h"

struct rest_call;
class rest_reply;

// Seconds a fax of these decoded bytes and pages may take.
int fax_time_allowance(int64_t bytes, int pages);
void rest_user_fax(const rest_call& request, rest_reply& reply);
