// What the account code reaches in the layers above it: the web layer's form of
// telephone numbers and the feature layer's state of service flags. Each area
// registers its own from its start function; one that is not registered falls
// back as noted.
#pragma once
#include "core/registry.h"

class str;

// Web layer: a telephone number in the tenant's global form; a text with any
// character that does not belong in a number comes back lower-cased. Without
// it the separators are removed and the number is otherwise kept.
// Filled by the number forms of the dial plans.
extern provider<str(int tenant, const str& text)> normalize_phone_number;
// Emergency-location script: the outbound number of an account (0: the
// tenant) changed to the text; the flag tells an emergency number.
// Filled by the emergency-location script.
extern provider<void(int tenant, int account, const str& number, bool emergency)> js_eani_change;
// Feature codes: "true" while the service-flag account is set, else "false".
// Without it no service flag counts as set, so a group tied to one grants
// nothing until the feature layer is there. Registered by the service flags.
extern provider<str(int account)> service_flag_state_text;
// Call forwarding policy: whether the account may forward its calls to the
// number (the reason of a refusal logged). Without it no forward is allowed.
// Registered by the extension features.
extern provider<bool(int tenant, int account, const str& number)> call_forward_permitted;
// CSTA: a feature of the account ("dnd") changed to the value, for the
// monitors. Does nothing until CSTA registers it.
// Filled by CSTA.
extern provider<void(int account, const str& feature, const str& value)> csta_notify_feature;
// Hotel interface: the account's do-not-disturb ("1" on, "0" off) for the
// tenant's property-management system; the tenant names the link, the account
// name the room. Does nothing until the hotel link registers it.
// Filled by the hotel PMS interface.
extern provider<void(int tenant, const str& account_name, const str& state)> pms_notify_dnd;
// Scripts: the property-management script hook of a do-not-disturb change
// (tenant, account, on, reason). Does nothing until scripts register it.
// Filled by the script integration.
extern provider<void(int tenant, int account, bool on, const str& reason)> pms_script_dnd;
// Hotel script: a room's maid code (the digits after the star code, as dialled).
// Filled by the hotel script hooks.
extern provider<void(int tenant, int account, const str& code)> pms_script_maid;

// The number rules that need no tenant: "-", "(", ")", blanks, "/" and "."
// removed and one leading "+" kept; a text with any other character (a letter,
// a "+" not in front) lower-cased and otherwise unchanged.
str phone_number_strip_separators(const str& text);
// normalize_phone_number when registered, else phone_number_strip_separators.
str account_normalize_phone_number(int tenant, const str& text);
// service_flag_state_text when registered, else "false".
str account_service_flag_state_text(int account);
