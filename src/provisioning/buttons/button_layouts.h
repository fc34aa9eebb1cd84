// Which keys a phone or DECT handset gets: its own profile with "default" keys
// filled from its template or model defaults, else its model's default keys
// combined with its template, else (phones, when enabled) its converted legacy
// list; and the per-tenant model defaults that button templates declare.
#pragma once
#include "provisioning/buttons/button_records.h"
#include <map>

class str;

// One vendor and model's defaults in a tenant: the template that gives them and
// the numbers of its keys that phones receive.
struct model_default_entry {
    int template_id = 0;
    std::vector<str> numbers;
};
// Tenant -> "vendor model" -> defaults.
std::map<int, std::map<str, model_default_entry>>& model_defaults();
// "vendor model" -> the keys getButtons of "model.js" gave; emptied whenever
// that script changes.
std::map<str, button_layout>& model_button_cache();

// Replaces what the template declares in the tenant (an empty text removes it;
// a text over 1 MiB is refused with a log line and changes nothing).
void buttons_model_defaults(int tenant, int template_id, const str& defaults);
void buttons_script_defaults(const str& vendor, const str& model, button_layout& layout);
void buttons_model_layout(int tenant, const str& vendor, const str& model, button_layout& layout);
// The variables {cell} and {account} of the labels replaced for the account.
void buttons_expand_labels(int tenant, int account, button_layout& layout);
// The converted legacy list as a key list text; empty when none applies.
str buttons_legacy_profile(int tenant, int account, const str& vendor, const str& model);
// The keys of the phone with that MAC for the account (an extension only).
void device_button_layout(int tenant, int account, const str& mac, button_layout& layout);
// The keys of the handset (row of ipeis) for the account.
void handset_button_layout(int tenant, int account, int handset, button_layout& layout);
// The default keys of the phone as a key array text; "false" for no phone.
str buttons_for_mac_json(int tenant, int account, int template_id, const str& mac);
str model_default_buttons_json(int tenant, const str& vendor, const str& model);

// Subscribes the cache to the script engine's changes of "model.js".
void button_layouts_start();
