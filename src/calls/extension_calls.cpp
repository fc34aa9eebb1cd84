/*
 * Defines the hooks through which other code supplies calling an extension, intercom, calling cell
 * phones and finding an account by its cell number; all four are required.
 */
#include "calls/extension_calls.h"
#include "core/str.h"

provider<void(int, int, bool, int)> call_handler_call_extension("call_handler_call_extension", provider_need::required);
provider<void(int, const str&)> call_handler_intercom("call_handler_intercom", provider_need::required);
provider<void(int, const str&)> call_handler_call_cell_phones("call_handler_call_cell_phones", provider_need::required);
provider<int(int, const str&)> account_by_cell_number("account_by_cell_number", provider_need::required);
