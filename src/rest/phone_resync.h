// Making phones fetch their configuration again or restart, for a tenant's
// extensions or one account (or one of its registrations), and the key map of
// a device model, looked up by its name in the system file "hid.json".
#pragma once

struct rest_call;
class rest_reply;
class str;

// /rest/domain/<d>/check-sync (tenant administrator, GET, "reboot"): every
// enabled extension of the tenant resyncs, or reboots with "reboot" "true".
void rest_domain_check_sync(const rest_call& request, rest_reply& reply);
// /rest/user/<u>/check-sync (the account's user, GET, "id", "reboot"): the
// account's phones, or with "id" the one registration of the account's own.
void rest_user_check_sync(const rest_call& request, rest_reply& reply);
// /rest/user/<u>/hid (the account's user, GET, "device"): the first key map
// whose device pattern matches, or 404.
void rest_user_hid(const rest_call& request, rest_reply& reply);

// The key map list is read from "hid.json" on the first lookup that finds it
// empty; it goes (tests).
void key_maps_clear();
