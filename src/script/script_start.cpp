#include "calls/call_hangup.h"
#include "calls/emergency_calls.h"
#include "clients/sms_hook.h"
#include "config/account_hooks.h"
#include "config/endpoints.h"
#include "features/voicemail/voicemail_delivery.h"
#include "media/media_streaming.h"
#include "calls/dial_number.h"
#include "calls/incoming_call_screening.h"
#include "calls/rate_tables.h"
#include "calls/billing.h"
#include "calls/pms_charge.h"
#include "calls/trunk_headers.h"
#include "script/call_contexts.h"
#include "script/call_natives.h"
#include "script/call_events.h"
#include "calls/call_legs.h"
#include "features/queues/group_records.h"
#include "calls/call_dtmf.h"
#include "calls/cdr_records.h"
#include "config/tenant_delete.h"
#include "script/integrations.h"
#include "calls/leg_events.h"
#include "config/accounts.h"
#include "features/ivr_node.h"
#include "features/group/conference_call.h"
#include "script/script_start.h"
#include "media/media_event_handlers.h"
#include "net/descriptor_table.h"
#include "net/dhcp_monitor.h"
#include "config/mac_assign.h"
#include "config/phone_control.h"
#include "config/settings_hooks.h"
#include "script/js_acme_hooks.h"
#include "script/js_hooks.h"
#include "crypto/saml_check.h"
#include "script/js_http_natives.h"
#include "clients/dns_dispatch.h"
#include "script/device_notifications.h"
#include "core/callback.h"
#include "script/js_crypto_natives.h"
#include "script/js_engine.h"
#include "script/js_file_natives.h"
#include "script/js_natives.h"
#include "script/js_png_natives.h"
#include "script/js_websocket_natives.h"
#include "script/script_hooks.h"
#include "script/script_share.h"
#include "script/trunk_scripts.h"
#include "features/codes/code_operations.h"
#include "features/midnight_events.h"
#include "features/email_notifications.h"
#include "features/report_mails.h"

void script_start() {
    server_loop_before_poll.subscribe(script_contexts_release);
    script_stream.provide(script_onaudio_feed);
    script_dial_number.provide(cobj_dial_number);
    speech_request.provide(speech_script_ask);
    vendor_model_dhcp.provide(vendor_model_dhcp_hook);
    vendor_model_http.provide(vendor_model_http_hook);
    saml_response_parser.provide(js_saml_parse);
    vendor_model_tftp.provide(vendor_model_tftp_hook);
    vendor_model_sip.provide(vendor_model_sip_hook);
    check_sync_event.provide(js_check_sync);
    js_send_acd_stat_email.provide(js_email_acd_statistics);
    rps_notify_macs.provide(rps_notify_mac_list);
    js_hook_acme_refresh.provide(js_acme_refresh);
    js_hook_acme_create.provide(js_acme_create);
    js_hook_acme_renew.provide(js_acme_renew);
    js_hook_acme_delete.provide(js_acme_delete);
    script_dns_answer.provide(js_dns_answer);
    send_performance_email.provide(script_performance_email);
    location_sync.provide(script_location_sync);
    script_bill_account.provide([](int account, int tenant, const str& action, const str& json) {
        js_bill_account(account, tenant, action, json);
    });
    script_bill_invoice.provide(js_bill_invoice);
    // Hotel tenants whose PMS is reached through "pms.js".
    js_pms_charge.provide(js_pms_charge_run);
    pms_script_wakeup.provide(js_pms_wakeup);
    pms_script_dnd.provide(js_pms_dnd);
    pms_script_maid.provide(js_pms_maid);
    script_pms_emergency.provide(js_pms_emergency);
    // Speech services of "transcribe.js".
    script_transcribe.provide(js_transcribe);
    stream_transcription_analyze.provide(js_analyze_audio);
    script_analyze_call.provide(js_analyze_finalize);
    // Messages leave through "sms.js".
    sms_send_hook.provide(js_send_sms_text);
    sms_send_mms_hook.provide(js_send_sms_message);
    sms_send_wav_hook.provide(js_send_sms_wav_file);
    // The emergency-location provider of "eani.js".
    js_eani_change.provide(js_hook_eani_change);
    epid_from_script.provide(js_epid);
    location_event.provide([](int account, const str& operation) {
        js_location_change(account_domain_id(account), operation, 0, account, 0);
    });
    // The system's address from "pbxinit.js".
    js_hook_create_default_address.provide(js_create_default_address);
    script_qrcode_png.provide(js_qrcode);
    // The conference's language menu offers what scripts said has prompts.
    script_audio_languages.provide(audio_languages);
    callback_function_register("timeout_callback", callback_function_id(&js_timeout_fire));
    // What a heap's scripts held by handle goes with the heap.
    js_heap_destroyed.subscribe(js_hash_drop_heap);
    js_heap_destroyed.subscribe(js_png_drop_heap);
    js_heap_destroyed.subscribe(js_websocket_charges_settle);
    // A call that ends takes its script context along; a trunk with a code
    // runs its number script on every call that comes in over it.
    script_context_remove.provide(js_call_context_remove);
    // An IVR node whose account has a call script hands the call over; the
    // call's end of playback and DTMF go to that script once it asked.
    ivr_node_script_run.provide([](int call, int account, const str& script, int owner) {
        js_call_context_run(account_domain_id(account), account, call, script, str("ivrnode.js"), owner);
    });
    script_call_playalert.provide(js_call_on_play_end);
    script_call_ondtmf.provide(js_call_on_dtmf);
    script_emit_cdr.provide(script_cdr_emit);
    // A tenant's integrations start with its settings; a deleted tenant's
    // contexts go with it.
    integrations_init_domain.provide(js_hook_oninit);
    domain_deleted.subscribe(integration_contexts_drop_domain);
    domain_deleted.subscribe(script_share_forget);
    domain_deleted.subscribe(script_tenant_files_forget);
    // Integrations follow each extension, queue and hunt group of a call.
    call_event_ringing.provide([](int call, int ext, bool inbound, const str& caller, const str& callee, int group) {
        agent_event_ringing(call, ext, inbound, caller, callee, group, false);
    });
    call_event_has.provide(call_event_has_agent);
    call_event_connected.provide(agent_event_connected);
    call_event_terminated.provide(agent_event_terminated);
    call_events_end.provide(call_event_states_end);
    ongroup_record_state.provide(group_event_start);
    ongroup_record_ringing.provide(group_event_ringing);
    ongroup_record_connected.provide(group_event_connected);
    ongroup_record_end.provide(group_event_terminated);
    caller_lookup_script.provide(js_caller_id_lookup);
    trunk_header_script.provide(js_trunk_headers);
    trunk_number_script.provide([](int trunk, const std::vector<str>& users, str& did, str& ani) {
        auto user = [&](size_t i) { return i < users.size() ? users[i] : str(); };
        js_trunk_caller_id(trunk, user(0), user(1), user(2), user(3), user(4), user(5), did, ani);
    });
}
