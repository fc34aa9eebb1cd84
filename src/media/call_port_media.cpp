/*
 * Commands from call control reach the media thread through one pipe, and a call port's media port
 * is created there only when a command needs it. Until then post_to_rtp keeps state-only commands
 * as encoded bytes and settings wait as values in held_settings; open_media_port writes the create
 * command first and then both in their original order. media_port_order prepares a new port, and
 * send_media_delete ends it, queueing a closing report itself if no media port was ever opened.
 * The flags active and media_port_open decide which path a command takes.
 */
#include "media/call_port_media.h"
#include "config/change_feed.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/callback.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "core/timer.h"
#include "core/tlv.h"
#include "media/codec_registry.h"
#include "media/dtls_media.h"
#include "media/media_engine.h"
#include "media/media_event_handlers.h"
#include "media/media_hangup_timers.h"
#include "media/call_port_sdp.h"
#include "media/media_protocol.h"
#include "media/media_streaming.h"
#include "media/packet_capture.h"
#include "media/port_media_state.h"
#include "net/ip_port.h"
#include "sip/call_port_interface.h"
#include "sip/call_port.h"
#include "sip/call_port_asks.h"
#include "sip/leg_control.h"
#include "sip/trunks.h"

provider<void(int)> dtlsclean_send("dtlsclean_send", provider_need::optional);

namespace {

// The port index leads the value, ahead of the command's own fields, so held commands can be
// joined end to end and still each name their port.
str port_command(const call_port& port, media_command type, const str& fields) {
    str value = media_field_item(media_field::port_index, port.index);
    value += fields;
    return media_command_item(type, value);
}

// Commands that only set state on a media port wait with a port that has
// none yet. Every other command needs the media port.
bool waits_for_media_port(media_command type) {
    switch (type) {
    case media_command::port_settings:
    case media_command::remote_addresses:
    case media_command::remote_direction:
    case media_command::payload_type_map:
    case media_command::inbound_burst:
    case media_command::video_payload_types:
        return true;
    default:
        return false;
    }
}

// A port that ends without a media port gets its closing report on a later
// pass of the loop, as the media thread's would come; the report of a port
// that never carried media has no voice-quality text, and no leg to take it.
struct unopened_close {
    // An index can be used again by a later call; the generation tells that call from the one that
    // ended.
    int index;
    uint32_t generation;
    str reason;
};
std::vector<unopened_close> unopened_closes;
timer unopened_close_timer;

void deliver_unopened_closes() {
    std::vector<unopened_close> due;
    // The list is swapped out before the loop, so a report that ends another port can add to
    // unopened_closes without disturbing the iteration; the new entry waits for its own timer run.
    due.swap(unopened_closes);
    for (const unopened_close& c : due) {
        const call_port* port = call_port_leg_generation(c.index, c.generation);
        // Nothing is reported when the leg of that generation is gone.
        if (!port || port->offer.media_port_open) continue;
        call_port_media_report(c.index, c.reason, str());
    }
}

}  // namespace

// A command has one of four fates: dropped, held, written at once, or written after the media port
// it needs has been opened. Deletion passes the active check because send_media_delete posts it
// after the SIP side has ended the port.
void post_to_rtp(const call_port& port, media_command type, const str& fields) {
    // Once its media port is deleted (or, never made, given up) the port's
    // commands would find no media port: the dialog state of the final answer
    // or the hangup would only cost both threads a command each.
    if (!port.active && type != media_command::delete_port) return;
    if (!port.offer.media_port_open) {
        // A media port made later starts sending only after every held
        // command has run: it would have no BYE to send.
        if (type == media_command::rtcp_bye) return;
        if (waits_for_media_port(type)) {
            port.offer.held_media_commands += port_command(port, type, fields);
            return;
        }
        // Opening also writes out everything held so far, so this command still follows the ones
        // posted before it.
        open_media_port(port);
    }
    write_command_pipe(port_command(port, type, fields));
}

// Creation happens at most once, since the flag is set before anything is written. The create
// command must come first in the pipe, as the held commands address the port it makes.
void open_media_port(const call_port& port) {
    if (port.offer.media_port_open || !port.active) return;
    port.offer.media_port_open = true;
    write_command_pipe(media_command_item(media_command::create_port,
                                          media_field_item(media_field::port_index, port.index) +
                                              tlv_encode_uint(int(media_field::port_generation), port.generation)));
    str held = port.offer.held_media_commands;
    // The held bytes are taken out of the offer here, so they cannot be sent a second time.
    port.offer.held_media_commands = str();
    if (!port.offer.held_settings.empty()) {
        // Each group of settings goes where it was posted among the commands.
        std::vector<held_port_settings> settings;
        settings.swap(port.offer.held_settings);
        str merged;
        int from = 0;
        for (const held_port_settings& s : settings) {
            // The field after is the length the held commands had when the settings were posted.
            // With 70 bytes held and after = 40, the first 40 bytes go, then the settings, then
            // the last 30. The entries must therefore be in rising order of after, as appending
            // leaves them.
            merged += held.substr(from, s.after - from);
            from = s.after;
            // The bit in given tells which members were filled in: addresses and direction here,
            // otherwise a group of port settings.
            if (s.given & held_port_settings::remote_media)
                merged += port_command(port, media_command::remote_addresses,
                                       remote_media_fields(s.media_kind, s.remote_rtp, s.remote_rtcp, s.direction));
            else
                merged += port_command(port, media_command::port_settings, held_port_settings_fields(s));
        }
        merged += held.substr(from);
        held = merged;
    }
    if (!held.empty()) write_command_pipe(held);
}

void open_media_port_of(const str& port_key) {
    // A key that reads as a whole number is taken as a port index, and only other text is looked
    // up as a Call-ID.
    int index = port_key.is_integer() ? port_key.to_int() : call_port_index_by_call_id(port_key);
    if (const call_port* port = call_port_leg(index)) open_media_port(*port);
}

void post_field_to_rtp(const call_port& port, media_command type, int code, const str& text) {
    post_to_rtp(port, type, tlv_encode(code, text));
}

void post_fields_to_rtp(const call_port& port, media_command type, int code1, const str& text1, int code2,
                        const str& text2) {
    str fields = tlv_encode(code1, text1);
    fields += tlv_encode(code2, text2);
    post_to_rtp(port, type, fields);
}

void post_media_parameters(const call_port& port, call_port_offer& offer) {
    if (!port.active) return;
    // t stays null for a leg without a trunk and for a trunk id that is not found. Tone detection
    // and DTMF events are then off and pass-through is allowed.
    const trunk* t = port.trunk_id.empty() ? nullptr : trunk::find(port.trunk_id);
    held_port_settings values;
    values.given = held_port_settings::media_parameters;
    values.detect_tones = t && t->analog;
    values.inband_dtmf_as_events = t && t->dtmf;
    values.pass_through_allowed = !t || t->allow_ssrc_change;
    // Both sides must agree: the system setting is on, and the trunk, if there is one, does not
    // have rfcrtp set.
    values.symmetric_rtp = setting_value(setting_symmetrical_rtp) == "true" && !(t && t->rfcrtp);
    values.bursts = setting_value(setting_bursts);
    call_port_post_settings(port, offer, values);
}

namespace {

// The scope word stands alone or is followed by a colon: "all" and "all:" with more text match,
// while "allow" does not.
bool burst_scope(const str& value, const char* word) {
    return value == word || value.starts_with(str(word) + str(":"));
}

bool inbound_burst_fits(const call_port& port, const str& value) {
    if (burst_scope(value, "all")) return true;
    if (burst_scope(value, "wrtc")) return port.webrtc;
    if (burst_scope(value, "other-phone")) {
        // With no linked leg, or with several, there is no single other leg to judge by.
        if (port.offer.linked_ports.size() != 1) return false;
        const call_port* other = call_port_leg(*port.offer.linked_ports.begin());
        return other && !other->webrtc && other->trunk_id.empty();
    }
    return false;
}

}  // namespace

// Call control may run this on every state change. A value that does not fit yet is not recorded
// as applied, so it is tried again next time, for instance once the other leg is linked.
void apply_inbound_burst(const call_port& port) {
    str value = setting_value(setting_inbound_burst);
    str& applied = media_state_of(port).inbound_burst_applied;
    if (value == applied || !inbound_burst_fits(port, value)) return;
    applied = value;
    post_field_to_rtp(port, media_command::inbound_burst, int(media_field::inbound_bursts), value);
}

void media_port_order(const call_port& port, call_port_offer& offer) {
    offer.codecs.preference = default_codec_preference();
    offer.port_begin = setting_value(setting_port_begin).to_int();
    offer.port_end = setting_value(setting_port_end).to_int();
    port_media_state& m = media_state_make(port);
    m.tos = setting_value(setting_tos_rtp);
    m.rtcp_loss_rle = setting_value(setting_rtcp_loss_rle) == "true";
    m.rtcp_dup_rle = setting_value(setting_rtcp_dup_rle) == "true";
    m.rtcp_rcpt_times = setting_value(setting_rtcp_rcpt_times) == "true";
    m.rtcp_rcvr_rtt = setting_value(setting_rtcp_rcvr_rtt) == "true";
    m.rtcp_stat_summary = setting_value(setting_rtcp_stat_summary) == "true";
    m.rtcp_voip_metrics = setting_value(setting_rtcp_voip_metrics) == "true";
    str timeout = setting_value(setting_timeout_connected);
    // Only an empty setting falls back to 120; a written 0 is passed on as 0.
    call_port_set_media_timeout(port, offer, timeout.empty() ? 120 : timeout.to_int());
}

// The active check comes first, so a port that has already ended gets no second report.
void send_media_delete(const call_port& port, call_port_offer& offer, const str& reason) {
    if (!port.active) return;
    call_port_end_media(port.index);
    if (!offer.media_port_open) {
        // Held commands and settings are discarded, since no media port will come to take them.
        offer.held_media_commands = str();
        offer.held_settings.clear();
        unopened_closes.push_back({port.index, port.generation, reason});
        // One armed timer serves all closes queued before it fires. Its delay of 0 still puts the
        // report on a later pass, after the caller has finished with the port.
        if (!unopened_close_timer.is_armed())
            unopened_close_timer.start(control_timer_queue, 0, callback_argument(deliver_unopened_closes));
        return;
    }
    post_field_to_rtp(port, media_command::delete_port, int(media_field::deletion_reason), reason);
}

void call_port_erase_media(const call_port& port, call_port_offer& offer) {
    // The stream audio is flushed before the deletion, while the port is still active.
    flush_stream_audio(port);
    send_media_delete(port, offer, str("cleanup"));
}

void call_port_media_teardown_steps(const call_port& port, call_port_offer&) {
    pcap_unpack_leg_log(port);
    pcap_close(port);
    // The session is found by Call-ID rather than by port index, so the port must still carry its
    // Call-ID at this point.
    dtls_session_remove(port.call_id);
    media_state_drop(port);
}

