#include "calls/calls_start.h"
#include "config/call_objects.h"
#include "calls/call_control.h"
#include "calls/call_callbacks.h"
#include "calls/call_log.h"
#include "calls/call_prompts.h"
#include "calls/call_hangup.h"
#include "calls/inbound_call.h"
#include "calls/incoming_call_screening.h"
#include "calls/leg_responses.h"
#include "calls/media_direction.h"
#include "sip/transport_receive.h"
#include "config/wipe_list.h"
#include "media/call_port_media.h"
#include "media/media_event_handlers.h"
#include "sip/call_ports.h"

void calls_start() {
    cobj_log.provide(call_object_log);
    call_port_respond.provide(call_port_answer_send);
    call_callbacks_start();
    cobj_hangup.provide(call_object_hangup);
    call_leg_port_closed.provide(leg_port_closed);
    call_playback_ended.provide(leg_playback_ended);
    call_dtmf_process.provide(leg_dtmf_key);
    dtlsclean_send.provide(call_dtlsclean_signal);
    fax_job_progress.provide(fax_job_state);
    media_file_written.provide(message_file_complete);
    invalidate_media_file.provide(media_file_invalidate);
    terminate_port_call.provide(port_call_terminate);
    set_inbound_call_authentication.provide(incoming_call_authenticate);
    raise_new_call.provide(incoming_call_from_port);
    report_leg_response.provide(port_leg_response);
    report_hold_direction.provide(leg_media_direction_event);
    clear_request_timeout.provide(port_clear_request_timeout);
}
