/*
 * Connects provisioning to the rest of the program at start-up by installing its functions in
 * hooks declared by other modules, which can then call them without depending on this code. Most
 * functions fit their hook directly; the helpers and lambdas here adapt those whose arguments or
 * results differ. A hook serves its callers only after provisioning_start has filled it, so that
 * function has to run before requests are handled.
 */
#include "provisioning/provisioning_start.h"
#include "provisioning/provisioning_urls.h"
#include "calls/ring_devices.h"
#include "sip/phone_number_forms.h"
#include "sip/sip_text.h"
#include "net/ip_port.h"
#include "calls/call_statistics.h"
#include "provisioning/dialog/lamp_sockets.h"
#include "config/account_delete.h"
#include "config/mac_assign.h"
#include "provisioning/buttons.h"
#include "provisioning/pnp_history.h"
#include "rest/provisioning_services.h"
#include "provisioning/dialog/dialog_subscriptions.h"
#include "provisioning/phone_numbers.h"
#include "script/js_system_natives.h"
#include "config/account_numbers.h"
#include "provisioning/pnp_definitions.h"
#include "features/voicemail/mwi_notify.h"
#include "provisioning/device_dial_plans.h"
#include "rest/ringtone_lists.h"
#include "rest/tenant_status_lists.h"
#include "provisioning/ringtones.h"
#include "calls/call_shared.h"
#include "sip/ring_tones.h"
#include "sip/address_texts.h"
#include "sip/caller_id_rules.h"
#include "sip/trunk_numbers.h"
#include "provisioning/pnp_generation.h"
#include "provisioning/pnp_requests.h"
#include "provisioning/template_expansion.h"
#include "provisioning/ftp_server.h"
#include "web/path_routes.h"
#include "web/phone_provisioning.h"
#include "web/web_services.h"

namespace {

// Folds the success flag into the result: an empty string tells the hook's caller that the request
// is not for a provisioning file.
str match_http_request(const str& host, const str& path, const str& user_agent) {
    str file;
    return pnp_provisioning_context(host, path, user_agent, file) ? file : str();
}

// Copies the lookup into the hook's own result type, where the captured text is called match. On
// failure out is untouched. The variables are passed through by reference, so curr_user and
// post-process reach the caller that way.
bool file_lookup(int tenant, const str& file, const str& scheme, const str& user_agent,
                 std::map<str, str>& variables, pnp_file_match& out) {
    pnp_lookup found;
    if (!pnp_find_definition(tenant, file, scheme, user_agent, found, variables)) return false;
    out.definition = found.definition;
    out.credentials_needed = found.credentials_needed;
    out.mac = found.mac;
    out.match = found.captured;
    out.digest = found.digest;
    return true;
}

// A script's expansion; the secrets' places matter only to log lines, which
// the script writes itself.
str script_template_expansion(int tenant, const str& text, const str& file_name, const str& encoding,
                              const std::vector<int>& accounts, std::map<str, str>& parameters) {
    // The expansion requires somewhere to record positions; this one is discarded on return.
    secret_positions secrets;
    return expand_provisioning_template(tenant, text, file_name, encoding, accounts, parameters, 0, secrets);
}

}  // namespace

// Starts the FTP side, fills the hooks, then starts dialog subscriptions and button layouts. A new
// provisioning function that other modules need is installed here.
void provisioning_start() {
    ftp_start();
    script_pnp_file.provide(script_template_expansion);
    account_action_push.provide(websocket_push_account_action);
    buttons_load_mac_profile.provide(mac_buttons_profile_load);
    buttons_load_ipei_profile.provide(ipei_buttons_profile_load);
    phone_keys_json.provide(buttons_for_mac_json);
    phone_legacy_keys.provide(buttons_legacy_profile);
    template_keys_load.provide(buttons_template_profile);
    template_defaults_load.provide(buttons_model_defaults);
    phone_history_json.provide(pnp_history_json);
    phone_history_forget.provide(pnp_history_forget);
    // An event with subscribers, not a hook with one provider. The void wrapper is used because
    // the number of removed records means nothing to an event.
    phone_forgotten.subscribe(pnp_history_forget_phone);
    phone_history_body.provide(pnp_history_body);
    phone_history_type.provide(pnp_history_content_type);
    pnp_definitions_loader.provide(pnp_load_definitions);
    device_dial_plan_list.provide(device_dial_plans_json);
    pnp_definitions_file_test.provide(pnp_is_definitions_file);
    ringtones_loader.provide(load_ringtones);
    ringtone_list_json.provide(ringtones_json);
    device_dialplans_loader.provide(load_device_dial_plans);
    ring_tone_entries.provide(ringtone_entries_of);
    ring_melody_names.provide(ringtone_melody_names);
    // The hook asks with a flag, the function with a type name: true becomes "internal", false
    // "external".
    default_ring_melody.provide([](bool internal) { return ringtone_default_name(str(internal ? "internal" : "external")); });
    ringtone_name_by_type.provide(ringtone_default_name);
    // The hook expects a pointer while the function yields a reference, so its address is passed
    // on and the map is not copied.
    vendor_parameter_definitions.provide([]() -> const std::map<str, vendor_parameter>* {
        return &pnp_parameter_definitions();
    });
    web_host_for_address.provide(provisioning_host_name);
    // This hook receives the address as text and converts it first; web_host_for_address above
    // takes the same function without conversion.
    provisioning_host.provide([](int tenant, const str& address) {
        return provisioning_host_name(tenant, ip_adr_from_text(address));
    });
    display_number_format.provide(phone_number_forms::domain_display_number);
    script_display_number.provide(phone_number_forms::display_number);
    pnp_match_http_request.provide(match_http_request);
    pnp_prefix_user_agents.provide(pnp_prefix_user_agents_sorted);
    pnp_file_lookup.provide(file_lookup);
    // The request variant is installed, not device_accounts_for_mac, so that trust is worked out
    // from the credentials here and never claimed by the caller.
    pnp_accounts_for_mac.provide(device_accounts_for_request);
    // The generator takes its place beside the lookup and account hooks, so that the web side can
    // go from path to content through hooks alone.
    pnp_generate_content.provide(pnp_generate_file);
    pnp_secret_parameters.provide(pnp_uri_password_names);
    dialog_subscriptions_start();
    button_layouts_start();
    mwi_unsolicited_user_agent.provide(pnp_mwi_notify_match);
}
