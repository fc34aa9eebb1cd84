/*
 * Defines the provider objects through which the REST code calls the provisioning layer above it
 * without including that layer's headers. All of them are marked as required.
 */
#include "rest/provisioning_services.h"
#include "core/str.h"

// The texts repeat the variable names, and the signatures must stay equal to the extern
// declarations in the header.
provider<str(int, int, int, const str&)> phone_keys_json("phone_keys_json", provider_need::required);
provider<str(int, int, const str&, const str&)> phone_legacy_keys("phone_legacy_keys", provider_need::required);
provider<void(int, const str&)> template_keys_load("template_keys_load", provider_need::required);
provider<void(int, int, const str&)> template_defaults_load("template_defaults_load", provider_need::required);
provider<str(int, const str&)> phone_history_json("phone_history_json", provider_need::required);
provider<int(int, const str&)> phone_history_forget("phone_history_forget", provider_need::required);
provider<str(int, const str&, int)> phone_history_body("phone_history_body", provider_need::required);
provider<str(int, const str&, int)> phone_history_type("phone_history_type", provider_need::required);
