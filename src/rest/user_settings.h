// The settings page of one account over REST: the catalogue of what its user
// may see (with the tenant's and the system's fallbacks) and the writes of its
// users row, extension settings, do-not-disturb and emergency location.
#pragma once
#include "config/account_location.h"
#include "core/registry.h"
#include "core/str.h"
#include <map>

struct rest_call;
class rest_reply;

// The account's emergency location from the eleven location fields by name.
// Filled by the script hooks.
extern provider<void(int tenant, int account, const location_record& fields)> account_set_location;

// /rest/domain/{tenant}/account/{account}/user_settings: GET the catalogue,
// POST or PUT {"table":"users","settings":[{"name":...,"value":...}]}.
void rest_user_settings(const rest_call& request, rest_reply& reply);
// The catalogue body {"table":"users","settings":{...}}; an empty name gives
// every entry, another only the entries of that setting name.
str user_settings_catalogue(int tenant, int account, const str& name);
// Whether a column belongs to the catalogue (the account and extension
// columns its GET shows).
bool user_setting_in_catalogue(const str& column);

// The CardDAV contacts sync of an account: "carddav_authcode" starts it (an
// empty code polls at once), "carddav_logout" with "logout" ends it.
// Filled by the contacts sync.
extern provider<void(int tenant, int account, const str& code)> carddav_authcode_entry;
extern provider<void(int account, const str& value)> carddav_logout_entry;

// An account's ActiveSync settings were saved with a user name and a
// password: the contacts sync configures the account again.
// Filled by the contacts sync.
extern provider<void(int tenant, int account)> activesync_settings_entry;
