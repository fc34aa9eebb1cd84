/*
 * Carries out the commands that reach the media side as a byte stream of typed records.
 * dispatch_media_commands() joins a chunk to the bytes left from the one before, takes off the
 * complete records and hands them to run_media_command(). That parses the value into fields,
 * offers it to the playout commands first and otherwise picks a handler. Handlers for a port look
 * it up by its index and return quietly when it is gone, so a command that outlives its port does
 * no harm. Several of them end with determine_pt_mode(), which has to see the new peers, codecs or
 * hold state.
 */
#include "media/media_commands.h"
#include "media/fax_port.h"
#include "core/format.h"
#include "core/str.h"
#include "core/tlv.h"
#include "media/codec_registry.h"
#include "media/media_engine.h"
#include "media/media_fields.h"
#include "media/media_port.h"
#include "media/media_protocol.h"
#include "media/media_sources.h"
#include "media/playout_commands.h"
#include "media/settings_media.h"
#include "media/srtp_port.h"
#include "util/text.h"

namespace {

using F = media_field;

str received;   // bytes read from the pipe that do not yet form a command

// The port a command names by field 56; nullptr (the command is dropped) when
// there is none.
rtp_port* port_of(const media_fields& f) { return media_port_at(f.number(F::port_index, -1)); }

// A field present with a non-empty value.
bool given(const media_fields& f, F code) { return !f.text(code).empty(); }

// ---- ports: create, delete, settings, copy (and the settings mirror) ----

void create_port(const media_fields& f) {
    // A negative result means that no port was made, and the command ends there.
    int index = media_ports.create(f.number(F::port_index, -1));
    if (index < 0) return;
    media_ports.at(index)->generation = f.text(F::port_generation).to_unsigned();
}

// The order matters: captured packets and the closing report both need the port, so it is erased
// last.
void delete_port(const media_fields& f) {
    rtp_port* port = port_of(f);
    if (!port) return;
    // Captured packets reach the control thread before the capture closes.
    if (port->capture_on) port->flush_capture_batch();
    port->post_closed_report(f.text(F::deletion_reason));
    // A later leg on the same index starts its music afresh.
    moh_forget_position(uint32_t(port->id));
    // Destroys the port, so nothing after this line may use the pointer.
    media_ports.erase(port->id);
}

// Changes just the settings whose field carries a value. An absent or empty field leaves the old
// value, so a text setting cannot be cleared by sending it empty.
void port_settings(const media_fields& f) {
    rtp_port* port = port_of(f);
    if (!port) return;
    if (given(f, F::loop)) port->prompt_loop = f.flag(F::loop);
    if (given(f, F::report_playback_end)) port->report_prompt_end = f.flag(F::report_playback_end);
    if (given(f, F::detect_fax_tone)) port->fax_tone_detection = f.flag(F::detect_fax_tone);
    if (given(f, F::dialog_state)) port->call_state = f.number(F::dialog_state, 0);
    if (given(f, F::tenant)) port->domain = f.number(F::tenant, 0);
    if (given(f, F::port_rtcp_name)) port->cname = f.text(F::port_rtcp_name);
    if (given(f, F::ssrc)) {
        uint32_t v = f.text(F::ssrc).to_unsigned();
        // Stored as four bytes, highest first, as in the RTP header: 305419896 becomes 0x12, 0x34,
        // 0x56, 0x78.
        char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
        port->send_ssrc = str(b, 4);
        // SRTP derives its keystream from the SSRC too, so the outgoing context has to follow the
        // new one.
        rekey_srtp_out(*port);
    }
    if (given(f, F::port_log_level)) port->log_level = f.number(F::port_log_level, 0);
    if (given(f, F::detect_tones)) port->tone_detection = f.flag(F::detect_tones);
    if (given(f, F::inband_dtmf_as_events)) port->dtmf_to_rfc4733 = f.flag(F::inband_dtmf_as_events);
    if (given(f, F::symmetric_rtp)) port->symmetric_rtp = f.flag(F::symmetric_rtp);
    // Anything but the word "false" permits it.
    if (given(f, F::pass_through_allowed)) port->pass_through_allowed = f.text(F::pass_through_allowed) != "false";
    if (given(f, F::bursts)) port->burst_limit = f.text(F::bursts);
    if (given(f, F::srtp_required)) port->srtp_required = f.flag(F::srtp_required);
    if (given(f, F::hold)) {
        port->on_hold = f.flag(F::hold);
        // The count belongs to one hold period and starts again with the new state.
        port->keep_alive_count = 0;
    }
    if (given(f, F::inband_dtmf)) {
        str v = f.text(F::inband_dtmf);
        if (v == "false") {
            port->inband_dtmf = false;
        } else if (v == "true") {
            port->inband_dtmf = true;
        } else {
            // A word other than true or false leaves the choice to the codecs: in-band detection
            // is on unless a telephone event codec has a payload type. This reads the payload map
            // as it is now, so a map that arrives later does not revise the choice. The loop
            // relies on the telephone event codecs being numbered in a row.
            bool events = false;
            for (int c = codec_telephone_event_8000; c <= codec_telephone_event_48000; c++)
                if (port->payload_map.payload_type_of(c) >= 0) events = true;
            port->inband_dtmf = !events;
        }
    }
}

// Gives this port the prompt, music, conference and streams of another, as when one leg takes the
// place of another. Its own peers are dropped and not copied.
void copy_media_state(const media_fields& f) {
    rtp_port* port = port_of(f);
    rtp_port* other = media_port_at(f.number(F::copy_from_port, -1));
    // Copying a port onto itself is refused along with a missing port.
    if (!port || !other || port == other) return;
    // A group neither port has would be copied from defaults onto defaults:
    // it stays unmade.
    if (other->playout_state || port->playout_state) {
        // When only this port has the group, the other's view supplies defaults, and copying them
        // clears what was playing here.
        const rtp_port::prompt_playout& from = other->playout_view();
        rtp_port::prompt_playout& to = port->playout();
        to.play_text = from.play_text;
        to.play_list = from.play_list;
        to.prompt.copy_from(from.prompt, from.prompt_cache);
        to.prompt_cache = from.prompt_cache;
        to.prompt_open_failed = from.prompt_open_failed;
    }
    port->prompt_loop = other->prompt_loop;
    port->report_prompt_end = other->report_prompt_end;
    // Joined with "or", so a playback already begun on this port is not forgotten.
    port->playback_started = port->playback_started || other->playback_started;
    if (other->music_state || port->music_state) {
        const rtp_port::music_playout& from = other->music_view();
        rtp_port::music_playout& to = port->music();
        to.moh.copy_from(from.moh, uint32_t(port->id));
        to.moh_text = from.moh_text;
        to.music_gain = from.music_gain;
        to.gain_step = from.gain_step;
        to.gain_limit = from.gain_limit;
    }
    port->set_peers(std::set<int>());
    port->set_conference(other->mixer_group_id);
    if (other->stream_set || port->stream_set) port->streams() = other->streams_view();
    // Last, so that the mode is judged by the new conference, peers and streams.
    determine_pt_mode(*port);
}

// ---- sockets, remote addresses and sending ----

// The port takes the descriptor into the slot. The same descriptor again
// changes nothing, and a socket elsewhere that still holds the number gives it
// up without closing it, so every descriptor is closed exactly once. Only the
// port the number was last adopted by can hold it: every adoption enters it.
void adopt(rtp_port& port, int slot, int port_number, int fd, bool ipv6) {
    if (fd < 0) return;
    // Fetched before the search below, which may find the descriptor in another slot of this same
    // port.
    udp_socket& s = port.socket(slot);
    if (s.descriptor() == fd) return;
    // The watcher table leads from the descriptor to the port that last adopted it, which saves a
    // search through the whole port table.
    if (rtp_port* other = media_ports.at(media_socket_watcher(fd)))
        for (int i = 0; i < media_socket_count; i++)
            if (udp_socket* held = other->find_socket(i); held && held->descriptor() == fd) held->release();
    s.attach(port_number, fd, ipv6);
    // Entered after the attach so that the next adoption of this number finds its holder here.
    media_socket_watch(port.id, fd);
    // The audio and video slots are numbered below t38_4 and have a local address record; the T.38
    // slots do not.
    if (slot < t38_4) port.local_address(slot).port = port_number;
}

// Hands the descriptors in the command to the port's slots. A descriptor that is missing reads as
// -1, which adopt() ignores, so an address family that was not sent keeps the socket it had.
void use_ports(const media_fields& f, media_command type) {
    rtp_port* port = port_of(f);
    if (!port) return;
    int number = f.number(F::local_port, 0);
    const char* text = type == media_command::use_audio_ports  ? "Use RTP port %d"
                       : type == media_command::use_video_ports ? "Use video port %d"
                                                                : "Use T38 port %d";
    post_port_text_to_main(7, format_text(text, {format_arg_int(number)}));
    int rtp4 = f.number(F::rtp4_descriptor, -1);
    int rtp6 = f.number(F::rtp6_descriptor, -1);
    // T.38 has no RTCP companion, so it takes two slots where audio and video take four.
    if (type == media_command::use_t38_port) {
        adopt(*port, t38_4, number, rtp4, false);
        adopt(*port, t38_6, number, rtp6, true);
        return;
    }
    // The four slots of a kind lie in a row: RTP and RTCP for IPv4, then the same for IPv6. With
    // number 20000 both RTP slots get 20000 and both RTCP slots 20001.
    int base = type == media_command::use_audio_ports ? audio_rtp4 : video_rtp4;
    adopt(*port, base, number, rtp4, false);
    adopt(*port, base + 1, number + 1, f.number(F::rtcp4_descriptor, -1), false);
    adopt(*port, base + 2, number, rtp6, true);
    adopt(*port, base + 3, number + 1, f.number(F::rtcp6_descriptor, -1), true);
    if (type == media_command::use_video_ports) {
        // The video records keep no port numbers.
        if (port->video_state)
            for (ip_port& local : port->video_state->local) local.port = 0;
    }
}

// Sends through the audio RTP socket, so the datagram comes from the port that the remote side
// knows.
void send_datagram(const media_fields& f) {
    rtp_port* port = port_of(f);
    if (!port) return;
    ip_port to(f.text(F::destination_address), f.number(F::destination_port, 0));
    // Port 0 stands for no destination, which is also what a missing field gives.
    if (to.port == 0) return;
    // The length of the binary address picks the family; any other length drops the datagram.
    int slot = to.adr.length() == 4 ? audio_rtp4 : to.adr.length() == 16 ? audio_rtp6 : -1;
    if (slot < 0) return;
    // The capture of the datagram joins with packet capture.
    port->socket(slot).send_to(f.text(F::payload), to);
}

// A slot of a group the port does not have holds nothing to close.
void close_slot(rtp_port& port, int slot) {
    if (udp_socket* s = port.find_socket(slot)) media_socket_close(*s);
}

void close_pair(rtp_port& port, int slot4, int slot6) {
    close_slot(port, slot4);
    close_slot(port, slot6);
}

// Address and port are set independently, so a command that names one of them keeps the old value
// of the other.
void set_address(const media_fields& f, F address, F number, ip_port& into) {
    if (given(f, address)) into.adr = f.text(address);
    if (given(f, number)) into.port = f.number(number, 0);
}

// Sorts the addresses by media kind, where a missing or unknown kind counts as audio. The checks
// at the end run for every kind, because the audio and video addresses may come in either order.
void remote_addresses(const media_fields& f) {
    rtp_port* port = port_of(f);
    if (!port) return;
    str kind = f.text(F::media_kind);
    if (kind == "image") {
        set_address(f, F::remote_rtp_address, F::remote_rtp_port, port->t38().remote);
    } else if (kind == "video") {
        rtp_port::video_media& video = port->video();
        set_address(f, F::remote_rtp_address, F::remote_rtp_port, video.rtp_remote);
        set_address(f, F::remote_rtcp_address, F::remote_rtcp_port, video.rtcp_remote);
        // One address for both means that RTCP shares the RTP socket, so the separate RTCP sockets
        // are closed. This handler does not turn the sharing off again.
        if (!video.rtp_remote.adr.empty() && video.rtp_remote == video.rtcp_remote) {
            video.rtcp_mux = true;
            close_pair(*port, video_rtcp4, video_rtcp6);
        }
    } else {
        // Kept so that a repeated address can be told from a new one; a repeat must not unlock the
        // source.
        ip_port before = port->rtp_remote;
        set_address(f, F::remote_rtp_address, F::remote_rtp_port, port->rtp_remote);
        // A new SDP address may be latched anew by whatever sends first.
        if (port->rtp_remote != before) port->source_locked = false;
        set_address(f, F::remote_rtcp_address, F::remote_rtcp_port, port->rtcp_remote);
        // Tests for presence and not for content: an empty word still counts and opens both
        // directions.
        if (f.has(F::direction)) {
            str word = f.text(F::direction);
            // The word is seen from the remote side: "sendonly" means that it does not receive,
            // while it still sends.
            bool no_receive = word == "inactive" || word == "sendonly";
            bool no_send = word == "inactive" || word == "recvonly";
            // Written and logged on a change alone, so repeated commands add no lines.
            if (no_receive != port->remote_no_receive || no_send != port->remote_no_send) {
                port->remote_no_receive = no_receive;
                port->remote_no_send = no_send;
                if (port->log_enabled(6))
                    port->log(format_text("Set remote media direction to %s", {format_arg_str(word)}));
            }
        }
        // Two unknown addresses are not one shared address: RTCP stays apart
        // until the remote side has named its RTP address.
        if (!port->rtp_remote.adr.empty() && port->rtp_remote == port->rtcp_remote) {
            port->rtcp_mux = true;
            close_pair(*port, audio_rtcp4, audio_rtcp6);
        }
    }
    // Video on the address of the audio means that both share one transport.
    if (!port->rtp_remote.adr.empty() && port->rtp_remote == port->video_view().rtp_remote) port->video().bundled = true;
    if (given(f, F::symmetric_rtp)) port->symmetric_rtp = f.flag(F::symmetric_rtp);
}

// Puts the port on hold for a restricting word and takes it off for anything else, including a
// missing one. It ends by choosing the mode again, since a held port may have to be treated
// differently.
void remote_direction(const media_fields& f) {
    rtp_port* port = port_of(f);
    if (!port) return;
    str word = f.text(F::direction_word);
    if (word == "recvonly" || word == "sendonly" || word == "inactive") {
        port->on_hold = true;
    } else {
        // Tested before on_hold is cleared, so this happens when a hold really ends and not on
        // repeated commands. The new identity comes before the new keying, which has to match its
        // SSRC.
        if (port->on_hold && !port->srtp_key_out.empty()) {
            port->new_stream_identity();
            rekey_srtp_out(*port);
        }
        port->on_hold = false;
        // Makes the next audio packet the start of a talkspurt, which carries the marker.
        port->talkspurt_started = false;
        for (int q : port->peers)
            if (rtp_port* target = media_port_at(q)) {
                // A peer that mixes this port has an input slot for it, or a negative index if it
                // has none. The count there starts again with the resumed audio.
                int i = target->find_input_slot(port->id, 0);
                if (i >= 0) target->inputs[i].frames_added = 0;
            }
    }
    determine_pt_mode(*port);
}

void start_sending_command(const media_fields& f) {
    rtp_port* port = port_of(f);
    if (!port) return;
    // Symmetric sending is the default when the field is absent; a field that is present decides
    // by its flag.
    port->symmetric_rtp = !f.has(F::start_symmetric) || f.flag(F::start_symmetric);
    port->cname = f.text(F::sending_rtcp_name);
    port->rtcp_enable = f.text(F::rtcp_switch);
    // Comes after the settings above, as it is handed nothing but the port.
    start_sending(*port);
}

void multicast_sending(const media_fields& f) {
    rtp_port* port = port_of(f);
    if (!port) return;
    // Codec and payload type travel as a record inside one field, so that field's value is parsed
    // a second time.
    media_fields nested(f.text(F::nested_codec_payload));
    int codec = nested.number(F::nested_codec, -1);
    port->payload_map.send_codec = codec;
    port->payload_map.add(nested.number(F::nested_payload_type, 0), codec);
    set_srtp_keys(*port, false, str(), str(), str(), str());
    set_srtp_keys(*port, true, str(), str(), str(), str());
    port->multicast_send = true;
    close_pair(*port, audio_rtp4, audio_rtp6);
    port->cname = f.text(F::multicast_rtcp_name);
    start_sending(*port);
}

void srtp_keys(const media_fields& f, bool video) {
    rtp_port* port = port_of(f);
    if (!port) return;
    set_srtp_keys(*port, video, f.text(F::send_key), f.text(F::receive_key), f.text(F::crypto_suite), f.text(F::mki));
}

void rtcp_bye(const media_fields& f) {
    if (rtp_port* port = port_of(f)) port->send_rtcp_bye(f.text(F::bye_reason));
}

// Reads text such as "on: min=5; max=300; trigger=20". This gives a minimum of 5, a maximum cut to
// 200, a trigger of 20 and the default interval of 60. Case and blanks around the names and values
// do not matter, and unknown names are passed over.
void inbound_burst(const media_fields& f) {
    rtp_port* port = port_of(f);
    if (!port) return;
    rtp_port::burst_buffer& bursts = port->bursts();
    // Set afresh for each command, so a name left out returns to its default and does not keep the
    // last value.
    bursts.interval = 60;
    bursts.trigger = 10;
    bursts.max = 50;
    bursts.min = 0;
    str text = f.text(F::inbound_bursts);
    int colon = text.find(':');
    // Text without a colon, or with nothing before it, keeps the defaults, and their minimum of 0
    // turns collecting off.
    if (colon > 0) {
        static const str blanks(" \t\r\n");
        for (const str& part : str_split(text.substr(colon + 1), ';', -1)) {
            int eq = part.find('=');
            if (eq < 0) continue;
            str key = part.left(eq).trim(blanks).to_lower();
            int value = part.substr(eq + 1).trim(blanks).to_int();
            if (key == "min") bursts.min = value;
            else if (key == "max") bursts.max = value;
            else if (key == "interval") bursts.interval = value;
            else if (key == "trigger") bursts.trigger = value;
        }
    }
    // The queue holds whole datagrams and the ring one arrival per trigger
    // packet: a setting must not make either grow without bound.
    auto clamp = [](int v) { return v < 0 ? 0 : v > 200 ? 200 : v; };
    // Limits the counts to 0 to 200. The interval is a time and is not limited here.
    bursts.min = clamp(bursts.min);
    bursts.max = clamp(bursts.max);
    bursts.trigger = clamp(bursts.trigger);
    // Decided after the limits, so a negative minimum has become 0 and means off.
    bursts.collecting = bursts.min > 0;
    if (port->log_enabled(7))
        port->log(format_text("Set inbound burst to %d packets in %dms to buffer %d packets",
                              {format_arg_int(bursts.trigger), format_arg_int(bursts.interval),
                               format_arg_int(bursts.max)}));
}

// Turns the call over to fax on the same ports. The sockets are moved and not reopened, so the
// remote side can go on sending to the port number it was given.
void t38_on_audio_ports(const media_fields& f) {
    rtp_port* port = port_of(f);
    if (!port) return;
    // The watcher entry names the port and not the slot, so it stays right after the move.
    port->socket(t38_4).move_assign(port->socket(audio_rtp4));
    port->socket(t38_6).move_assign(port->socket(audio_rtp6));
    // Fax needs neither RTCP nor video, so their sockets are closed.
    close_pair(*port, audio_rtcp4, audio_rtcp6);
    for (int i = video_rtp4; i <= video_rtcp6; i++) close_slot(*port, i);
}

void t38_remote_address(const media_fields& f) {
    rtp_port* port = port_of(f);
    if (!port) return;
    // Stored before the fax code is told, so that it finds the new destination in the port.
    port->t38().remote = ip_port(f.text(F::destination_address), f.number(F::destination_port, 0));
    fax_t38_destination_changed(*port);
}

// ---- connections between ports ----

void set_targets(const media_fields& f) {
    rtp_port* port = port_of(f);
    if (!port) return;
    std::vector<int> given_targets = f.numbers(F::target_port);
    // Replaces the whole set of peers: an empty list leaves none, and a number sent twice counts
    // once.
    port->set_peers(std::set<int>(given_targets.begin(), given_targets.end()));
}

void drop_targets(const media_fields& f) {
    rtp_port* port = port_of(f);
    if (!port) return;
    // A copy, because disconnecting a peer changes the set that would otherwise be walked.
    std::set<int> targets = port->peers;
    for (int q : targets) port->disconnect_peer(q);
}

// Connects the members with one another in full: for 3, 5 and 8, port 3 gets 5 and 8, port 5 gets
// 3 and 8, and port 8 gets 3 and 5. The port named by the command must exist, or nothing is
// connected.
void connect_group(const media_fields& f) {
    if (!port_of(f)) return;
    std::set<int> group;
    // Walks the fields as sent because the member field may occur many times; the command's own
    // port counts as a member too.
    for (const auto& [code, value] : f.ordered)
        if (code == int(F::port_index) || code == int(F::group_member)) group.insert(value.to_int());
    for (int p : group) {
        rtp_port* port = media_port_at(p);
        // A member without a port is skipped here but stays in the sets of the others.
        if (!port) continue;
        std::set<int> others = group;
        others.erase(p);
        port->set_peers(others);
    }
    // A second pass, since the mode of a port depends on its peers and they must all be connected
    // first.
    for (int p : group)
        if (rtp_port* port = media_port_at(p)) determine_pt_mode(*port);
}

void change_listeners(const media_fields& f) {
    rtp_port* port = port_of(f);
    if (!port) return;
    for (int q : f.numbers(F::listener_add)) port->add_listener(q);
    // Removal comes second, so a number in both lists ends up removed.
    for (int q : f.numbers(F::listener_remove)) port->remove_listener(q);
}

// Adds and removes single peers and leaves the others connected. The mode is chosen again for this
// port and for both groups of peers: a removed peer may have been relaying to this port until now.
void change_targets(const media_fields& f) {
    rtp_port* port = port_of(f);
    if (!port) return;
    std::vector<int> added = f.numbers(F::target_add);
    std::vector<int> removed = f.numbers(F::target_remove);
    for (int q : added) port->connect_peer(q);
    // Runs after the additions, so a number in both lists ends up disconnected.
    for (int q : removed) port->disconnect_peer(q);
    determine_pt_mode(*port);
    for (int q : added)
        if (rtp_port* other = media_port_at(q)) determine_pt_mode(*other);
    for (int q : removed)
        if (rtp_port* other = media_port_at(q)) determine_pt_mode(*other);
    start_sending(*port);
}

// Pairs in the order sent: payload type then codec is an entry of the first
// map, codec then payload type one of the second; a lone half is dropped.
void payload_type_map_command(const media_fields& f) {
    rtp_port* port = port_of(f);
    if (!port) return;
    // Built aside and put in place as a whole, so entries the command does not name disappear. The
    // sending codec is the exception and carries over until a field replaces it.
    payload_type_map map;
    map.send_codec = port->payload_map.send_codec;
    // At most one half waits at a time. Type 96 followed by codec 7 sets receive_map[96] to 7;
    // codec 7 followed by type 96 sets send_map[7] to 96. A second half of the same kind replaces
    // the one waiting.
    bool have_type = false, have_codec = false;
    int pending_type = 0, pending_codec = 0;
    for (const auto& [code, value] : f.ordered) {
        int n = value.to_int();
        if (code == int(F::map_entry_first)) {
            if (have_codec) {
                map.send_map[pending_codec] = n;
                have_codec = false;
            } else {
                pending_type = n;
                have_type = true;
            }
        } else if (code == int(F::map_entry_second)) {
            if (have_type) {
                map.receive_map[pending_type] = n;
                have_type = false;
            } else {
                pending_codec = n;
                have_codec = true;
            }
        } else if (code == int(F::preferred_codec)) {
            // Order counts here: the codecs are kept in the order of their fields.
            map.preference.push_back(n);
        } else if (code == int(F::send_codec)) {
            map.send_codec = n;
        }
    }
    port->payload_map = map;
    xr_config xr = xr_config::parse(f.text(F::xr_blocks));
    // A disabled configuration is still written when reports were on, since that is what turns
    // them off. If they were off and stay off, the detail is left untouched.
    if (xr.enabled || port->xr_stats.xr_enabled()) port->xr_stats.detail.edit().config = xr;
    // The codecs decide whether the port and its peer relay each other: a
    // leg whose codecs are settled after the other's (the caller answered
    // only with the 200 when ringing was a plain 180) would stay in
    // transcoding for the whole call.
    determine_pt_mode(*port);
    for (int q : peer_snapshot(port->peers))
        if (rtp_port* other = media_port_at(q)) determine_pt_mode(*other);
}

void video_payload_types(const media_fields& f) {
    rtp_port* port = port_of(f);
    if (!port) return;
    std::vector<int> types = f.numbers(F::video_payload_type);
    // The new list replaces the old one, so an empty list leaves no video payload types.
    port->video().payload_types = std::set<int>(types.begin(), types.end());
}

void dtmf_digit(const media_fields& f) {
    if (rtp_port* port = port_of(f)) port->forward_dtmf(f.number(F::dtmf_digit, 0));
}

// Chooses the mode again without changing anything else, for this port and its direct peers,
// because relaying takes both ends.
void recheck_pass_through(const media_fields& f) {
    rtp_port* port = port_of(f);
    if (!port) return;
    determine_pt_mode(*port);
    for (int q : port->peers)
        if (rtp_port* other = media_port_at(q)) determine_pt_mode(*other);
}

// No control-thread code sends it: a port told to prepare for ICE starts
// its outgoing stream afresh, as a new peer would see it; its SRTP contexts
// keep their keys.
void prepare_ice(const media_fields& f) {
    rtp_port* port = port_of(f);
    if (!port) return;
    if (port->log_enabled(1)) port->log(str("Why do we need prepare for ICE"));
    port->new_stream_identity();
    // The counts in RTCP sender reports belong to one SSRC, so they start from zero with the new
    // identity.
    port->packets_sent = 0;
    port->octets_sent = 0;
    // The next audio packet and the next telephone event carry the marker.
    port->talkspurt_started = false;
    port->event_started = false;
}

// Needs no port, because the cache is reached by name and not through a leg.
void audio_cache_entry(const media_fields& f) {
    audio_cache_store(f.text(F::cache_name), f.text(F::cache_content), f.text(F::cache_flags));
}

}  // namespace

// Runs one complete command. A type that matches no case falls through the switch and has no
// effect.
void run_media_command(int type, const str& value) {
    media_fields f(value);
    // The playout commands have the first say; a true result means that the command was theirs and
    // is finished.
    if (run_playout_command(type, f)) return;
    switch (media_command(type)) {
    case media_command::create_port: create_port(f); break;
    case media_command::delete_port: delete_port(f); break;
    case media_command::port_settings: port_settings(f); break;
    case media_command::use_audio_ports:
    case media_command::use_t38_port:
    // The three share one handler, which uses the type to pick the slots.
    case media_command::use_video_ports: use_ports(f, media_command(type)); break;
    case media_command::send_datagram: send_datagram(f); break;
    case media_command::set_targets: set_targets(f); break;
    case media_command::drop_targets: drop_targets(f); break;
    case media_command::connect_group: connect_group(f); break;
    case media_command::change_listeners: change_listeners(f); break;
    case media_command::change_targets: change_targets(f); break;
    case media_command::start_sending: start_sending_command(f); break;
    case media_command::multicast_sending: multicast_sending(f); break;
    case media_command::t38_on_audio_ports: t38_on_audio_ports(f); break;
    case media_command::t38_remote_address: t38_remote_address(f); break;
    case media_command::copy_media_state: copy_media_state(f); break;
    case media_command::remote_direction: remote_direction(f); break;
    case media_command::rtcp_bye: rtcp_bye(f); break;
    case media_command::payload_type_map: payload_type_map_command(f); break;
    case media_command::video_payload_types: video_payload_types(f); break;
    case media_command::dtmf_digit: dtmf_digit(f); break;
    case media_command::recheck_pass_through: recheck_pass_through(f); break;
    // Gets the raw value and not the parsed fields, as the settings code reads the text itself.
    case media_command::setting_changed: media_setting_receive(value); break;
    case media_command::remote_addresses: remote_addresses(f); break;
    case media_command::inbound_burst: inbound_burst(f); break;
    case media_command::audio_cache_entry: audio_cache_entry(f); break;
    case media_command::prepare_ice: prepare_ice(f); break;
    case media_command::start_audio_fax:
        // The fax functions take the port by reference, so its existence is settled here.
        if (rtp_port* port = port_of(f)) fax_start_audio(*port, f);
        break;
    case media_command::start_t38_fax:
        if (rtp_port* port = port_of(f)) fax_start_t38(*port, f);
        break;
    case media_command::fax_page:
        if (rtp_port* port = port_of(f)) fax_queue_page(*port, f);
        break;
    case media_command::audio_srtp_keys: srtp_keys(f, false); break;
    case media_command::video_srtp_keys: srtp_keys(f, true); break;
    // Recordings, playback, music on hold, conferences, mute, capture, media
    // files and streams are the playout commands', which took them above.
    case media_command::recording:
    case media_command::recording_second_name:
    case media_command::recording_pause:
    case media_command::play:
    case media_command::playback_speed:
    case media_command::music_on_hold:
    case media_command::conference:
    case media_command::mute:
    case media_command::capture_switches:
    case media_command::media_stream: (void)port_of(f); break;
    // These concern a conference or a file and not one port, so there is no port to look up.
    case media_command::conference_recording:
    case media_command::conference_recordings_stop:
    case media_command::media_file_changed:
    case media_command::conference_mute_all:
    case media_command::conference_announcement: break;
    }
}

// Chunks need not end where a command ends. A command cut in two stays in received until the rest
// arrives, and one chunk may also complete several commands, which run in the order sent.
void dispatch_media_commands(const str& chunk) {
    received += chunk;
    int type = 0;
    str value;
    while (tlv_decode_next(received, type, value)) run_media_command(type, value);
}

// Forgets a half-received command. Otherwise the first bytes of a new stream would be read as its
// remainder, and the commands after it would be cut in the wrong places.
void media_commands_reset() { received.clear(); }
