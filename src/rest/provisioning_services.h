// What the REST resources of phones reach of the provisioning layer above
// them: the keys a phone would get, the converted legacy keys, the template
// and model-default stores of the button cache, and a phone's provisioning
// history. Provisioning registers each at its start.
#pragma once
#include "core/registry.h"

class str;

// buttons_for_mac_json: "[...]" or "false" for no phone of the tenant.
extern provider<str(int tenant, int account, int template_id, const str& mac)> phone_keys_json;
// buttons_legacy_profile: a key list text, empty when none applies.
extern provider<str(int tenant, int account, const str& vendor, const str& model)> phone_legacy_keys;
// buttons_template_profile and buttons_model_defaults; an empty text drops.
extern provider<void(int template_id, const str& buttons)> template_keys_load;
extern provider<void(int tenant, int template_id, const str& defaults)> template_defaults_load;
// pnp_history_json, pnp_history_forget and one entry's content and type,
// looked up in the history of that MAC in that tenant only.
extern provider<str(int tenant, const str& mac)> phone_history_json;
extern provider<int(int tenant, const str& mac)> phone_history_forget;
extern provider<str(int tenant, const str& mac, int id)> phone_history_body;
extern provider<str(int tenant, const str& mac, int id)> phone_history_type;
