/*
 * Defines the hooks that the end of a web connection calls in code keeping state per connection.
 * Each starts unfilled, is registered under its own name and marked optional, so a missing
 * registration is allowed and the caller needs no check.
 */
#include "web/connection_hooks.h"
#include "core/str.h"
#include "net/ip_port.h"


provider<void(int, int)> account_state_notify("account_state_notify", provider_need::optional);
provider<void(int, int)> account_state_unwatch("account_state_unwatch", provider_need::optional);
provider<void(int)> setting_listeners_forget("setting_listeners_forget", provider_need::optional);
provider<void(int)> lamp_registries_forget("lamp_registries_forget", provider_need::optional);
provider<void(int)> call_list_unsubscribe("call_list_unsubscribe", provider_need::optional);
provider<void(int)> rest_sip_connection_forget("rest_sip_connection_forget", provider_need::optional);
provider<void(int)> app_user_cache_drop_connection("app_user_cache_drop_connection", provider_need::optional);
provider<void(int, int)> xsi_channel_closed("xsi_channel_closed", provider_need::optional);
