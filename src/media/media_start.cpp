#include "media/media_start.h"
#include "media/fax_port.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/settings_hooks.h"
#include "media/audio_analysis.h"
#include "media/call_port_media.h"
#include "media/call_port_outbound_media.h"
#include "media/call_port_sdp.h"
#include "media/codec_registry.h"
#include "media/call_port_control.h"
#include "media/media_engine.h"
#include "media/media_hangup_timers.h"
#include "media/media_event_handlers.h"
#include "media/rtp_send.h"
#include "media/sdp_offer_answer.h"
#include "media/media_port.h"
#include "media/media_port_numbers.h"
#include "media/multicast_ports.h"
#include "media/packet_capture.h"
#include "media/media_protocol.h"
#include "sip/call_port_rows.h"
#include "sip/sip_text.h"
#include "core/callback.h"
#include "media/settings_media.h"
#include "net/descriptor_table.h"
#include "sip/call_port_interface.h"
#include "sip/media_commands_flush.h"
#include "sip/call_port.h"
#include "sip/request_routing.h"

namespace {

// A written preference takes effect as written, without the accessor's
// rewriting of codec names into numbers.
void codec_preference_written(int, const str&, const str& value) { codec_preference_parse(value); }

}  // namespace

void media_start() {
    fax_port_hooks_register();
    callback_function_register("rtp_port::next_rtp_batch", callback_function_id(rtp_port::next_rtp_batch));
    callback_function_register("rtp_port::cn_gap_timeout", callback_function_id(rtp_port::cn_gap_timeout));
    callback_function_register("rtp_port::send_rtcp_update", callback_function_id(rtp_port::send_rtcp_update));
    media_hangup_timers_register();
    packet_capture_register();
    // What the media engine does for a call port, one field per operation.
    call_port_media_register({
        .media_setup = media_port_order,
        .media_reset = outbound_media_reset,
        .offer_codecs = outbound_offer_codecs,
        .multicast_start = outbound_multicast_start,
        .post_state = post_port_state,
        .post_media_parameters = post_media_parameters,
        .post_command = [](const call_port& port, call_port_offer&, media_command command, const str& fields) {
            post_to_rtp(port, command, fields);
        },
        .build_local_sdp = build_local_sdp,
        .make_answer = make_answer,
        .make_offer = make_offer,
        .process_sdp = process_sdp,
        .judge_offer_codecs = judge_offer_codecs,
        .judge_offer = judge_offer,
        .judge_answer = judge_answer,
        .match_codecs = match_codable_codecs,
        .media_ports_unavailable = call_port_media_ports_unavailable,
        .audio_ports_unavailable = call_port_audio_ports_unavailable,
        .offer_refused = offer_refused,
        .peer_offer_refused = peer_offer_refused,
        .media_timeout = call_port_media_established,
        .copy_state = copy_state_from,
        .start_sending = start_call_port_sending,
        .capture_start = [](const call_port& port, call_port_offer&, const str& prefix, int capture_id) {
            pcap_start(port, capture_id, prefix);
        },
        .close_media = close_port_media,
        .unpack_leg_log = [](const call_port& port, call_port_offer&) { pcap_unpack_leg_log(port); },
        .erase_media = call_port_erase_media,
        .media_teardown = call_port_media_teardown_steps,
        .release = release_call_port_if_done,
    });
    rtp_pipe_send.provide(write_command_pipe);
    media_commands_flush.provide(flush_command_pipe);
    codec_preference_set.provide(codec_preference_parse);
    setup_multicast_ports.provide(multicast_ports_setup);
    call_port_media_local_port.provide(call_port_media_local_port_number);
    // The CPU meter that the SIP side's call limit reads.
    media_cpu_usage.provide(rtp_load_percent);
    setting_watch(setting_codec_preference, codec_preference_written);
    setting_written.subscribe(media_mirror_setting_written);
    server_loop_before_poll.subscribe(report_dropped_pipe_bytes);
    server_loop_before_poll.subscribe(command_pipe_pass_end);
}
