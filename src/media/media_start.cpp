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
#include "sip/sip_text.h"
#include "core/callback.h"
#include "media/settings_media.h"
#include "net/descriptor_table.h"
#include "sip/call_port_interface.h"
#include "sip/call_ports.h"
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
    call_port_media_timeout.provide(call_port_media_established);
    rtp_pipe_send.provide(write_command_pipe);
    release_call_port.provide(release_call_port_if_done);
    codec_preference_set.provide(codec_preference_parse);
    call_port_media_setup.provide(media_port_order);
    call_port_media_reset.provide(outbound_media_reset);
    call_port_offer_codecs.provide(outbound_offer_codecs);
    call_port_multicast_start.provide(outbound_multicast_start);
    setup_multicast_ports.provide(multicast_ports_setup);
    call_port_media_local_port.provide(call_port_media_local_port_number);
    call_port_post_state.provide(post_port_state);
    call_port_close_media.provide(close_port_media);
    call_port_build_local_sdp.provide(build_local_sdp);
    call_port_make_answer.provide(make_answer);
    call_port_make_offer.provide(make_offer);
    call_port_offer_refused.provide(offer_refused);
    call_port_peer_offer_refused.provide(peer_offer_refused);
    call_port_post_media_parameters.provide(post_media_parameters);
    call_port_process_sdp.provide(process_sdp);
    call_port_exchange_offer.provide(exchange_offer);
    call_port_match_codecs.provide(match_codable_codecs);
    call_port_media_teardown.provide(call_port_media_teardown_steps);
    call_port_copy_state.provide(copy_state_from);
    call_port_start_sending.provide(start_call_port_sending);
    // The CPU meter that the SIP side's call limit reads.
    media_cpu_usage.provide(rtp_load_percent);
    call_port_post_command.provide([](const call_port& port, int command, const str& fields) {
        post_to_rtp(port, media_command(command), fields);
    });
    setting_watch(setting_codec_preference, codec_preference_written);
    setting_written.subscribe(media_mirror_setting_written);
    server_loop_before_poll.subscribe(erase_pending_call_ports);
    server_loop_before_poll.subscribe(report_dropped_pipe_bytes);
    server_loop_before_poll.subscribe(command_pipe_pass_end);
}
