#include "calls/calls_start.h"
#include "calls/last_call.h"
#include "config/call_hooks.h"
#include "sip/call_port_rows.h"
#include "sip/leg_control.h"
#include "storage/save_log.h"
#include "config/endpoints.h"
#include "calls/call_recording.h"
#include "calls/caller_id_updates.h"
#include "calls/client_codes.h"
#include "sip/call_port_interface.h"
#include "calls/attended_transfer.h"
#include "calls/call_charging.h"
#include "calls/call_dispatch.h"
#include "calls/call_dtmf.h"
#include "calls/call_originator.h"
#include "calls/call_expiry.h"
#include "calls/call_star_codes.h"
#include "calls/dial_number.h"
#include "calls/outbound_call.h"
#include "calls/outbound_placement.h"
#include "calls/ring_devices.h"
#include "calls/web_links.h"
#include "clients/email_template.h"
#include "calls/refer_handling.h"
#include "config/account_delete.h"
#include "config/account_list.h"
#include "calls/call_objects.h"
#include "calls/call_queries.h"
#include "calls/call_control.h"
#include "calls/fax_sending.h"
#include "calls/call_callbacks.h"
#include "calls/call_log.h"
#include "calls/call_limits.h"
#include "calls/call_object.h"
#include "calls/leg_events.h"
#include "calls/call_prompts.h"
#include "calls/call_hangup.h"
#include "calls/call_facts.h"
#include "calls/call_capture.h"
#include "calls/call_transcription.h"
#include "calls/inbound_call.h"
#include "calls/incoming_call_screening.h"
#include "calls/leg_responses.h"
#include "calls/media_direction.h"
#include "sip/transport_receive.h"
#include "config/wipe_list.h"
#include "media/call_port_media.h"
#include "media/media_event_handlers.h"
#include "sip/call_ports.h"
#include "sip/feature_events.h"

void calls_start() {
    call_facts_register();
    // What the call logic hears of a call port and answers about it.
    call_port_events_register({
        .inbound_call_authentication = incoming_call_authenticate,
        .raise_new_call = screen_incoming_call,
        .report_leg_response = port_leg_response,
        .report_hold_direction = leg_media_direction_event,
        .report_refer = refer_from_call_port,
        .set_client_code = port_client_code,
        .recording_control = port_record_request,
        .dtmf_process = leg_dtmf_key,
        .call_object = call_facts_port_call_object,
        .leg = call_facts_port_leg,
        .leg_registration = call_facts_leg_registration,
    });
    extension_touch_lastcall.provide(extension_touch_lastcall_run);
    save_log_before_settle(extension_lastcall_stamps_write);
    cobj_log.provide(call_object_log);
    trunk_call_rate.provide(trunk_call_rate_lookup);
    call_capture_register();
    call_transcription_register();
    dnd_set_simple.provide(account_set_dnd_simple);
    call_port_respond.provide(call_port_answer_send);
    call_port_play_files.provide(call_ports_play);
    dial_plan_of_account.provide(account_dial_plan_id);
    account_calls_hangup.provide(account_active_calls_hangup);
    port_set_listeners.provide(call_port_set_listeners);
    call_callbacks_start();
    cobj_hangup.provide(call_object_hangup);
    call_leg_port_closed.provide(leg_port_closed);
    call_playback_ended.provide(leg_playback_ended);
    dtlsclean_send.provide(call_dtlsclean_signal);
    fax_job_progress.provide(fax_job_state);
    invalidate_media_file.provide(media_file_invalidate);
    terminate_port_call.provide(port_call_terminate);
    clear_request_timeout.provide(port_clear_request_timeout);
    call_port_record_start.provide(call_port_start_recording);
    call_port_recording_mute.provide(call_port_mute);
    call_port_rename_recording.provide(call_port_set_tape);
    call_port_send_identity.provide(leg_port_send_cid);
    refer_answer.provide(refer_answer_send);
    refer_notify.provide(refer_notify_send);
    leg_copy_media_state.provide(call_port_copy_media_state);
    // The call ports' media commands: a held leg's links dropped, its music,
    // and the advice-of-charge INFO of a charged call.
    port_unlink.provide(call_port_stop_media);
    call_port_set_music.provide(leg_port_set_music);
    callid_send_aoc_info.provide(call_port_send_info);
    hangup_other_legs.provide(cobj_hangup_other_legs);
    dtmf_dial_number.provide(cobj_dial_number);
    // Outbound trunk calls: the placement others reach for its code, and the
    // "extcall" application's handlers.
    place_outbound_call.provide([](int call, int leg, int account, const str& number, int preference, bool cell_phone,
                                   int& new_leg) {
        return place_outbound_call_run(new_leg, call, leg, account, number, preference, cell_phone).code;
    });
    outbound_call_register();
    call_originator_register();
    // The mails' click-to-dial links lead to the remote-call page.
    click_to_dial_url.provide(remote_call_link);
    cobj_dtmf_to_application.provide([](int call, int leg, const str& digit, bool) { call_dispatch_dtmf(call, leg, digit); });
}
