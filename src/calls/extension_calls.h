// Calls to an extension or an attendant go to the extension call handling,
// which decides about permissions, forwarding, ringing and the attendant.
#pragma once
#include "core/registry.h"

class str;

// The call object's context is already set ("attendant", with the attendant
// account or none); extension is the account to ring, 0 to start the
// attendant of the context; alias is the user_alias row dialled (0: none).
extern provider<void(int call_object, int extension, bool check_cell_caller, int alias)> call_handler_call_extension;
// The intercom and cell-phone codes: the text is the extension number after
// the code (context "attendant" already set). Registered by the call handler.
extern provider<void(int call_object, const str& text)> call_handler_intercom;
extern provider<void(int call_object, const str& text)> call_handler_call_cell_phones;
// The extension of the tenant whose registered cell phone has the number (by
// the last seven digits too where the tenant says so); 0 when none.
extern provider<int(int tenant, const str& number)> account_by_cell_number;
