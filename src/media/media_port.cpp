/*
 * Manages the media ports: their links to each other, their outgoing stream identity, their
 * prompts and their messages to the control thread. A link is recorded at both ends: the source
 * lists the target's index in its peers or listeners, and the target assigns an input slot to the
 * source, of kind 0 for a peer and 1 for a listener. Ports refer to each other by index and look
 * it up in the table at each use, so an erased port is no longer found. Events pass through
 * post_to_main, which puts the port's identity in front.
 */
#include "media/media_port.h"
#include "media/quality_report.h"
#include "media/tone_detector.h"
#include "media/srtp_port.h"
#include "fax/t30_session.h"
#include "config/settings_catalogue.h"
#include "core/format.h"
#include "core/log.h"
#include "core/tlv.h"
#include "media/codec_registry.h"
#include "media/conference_mixer.h"
#include "media/media_engine.h"
#include "media/media_protocol.h"
#include "media/settings_media.h"
#include "util/random.h"
#include <algorithm>
#include <cstring>

media_port_table media_ports;

namespace {

// The level of the last port level test, for the line that follows it.
int tested_level = 0;

// Removes at most one entry and keeps the order of the rest, which the sorted clock list depends
// on.
void remove_first(std::vector<int>& list, int value) {
    auto it = std::find(list.begin(), list.end(), value);
    if (it != list.end()) list.erase(it);
}

// Random material of the outgoing stream, straight from the operating system:
// a predictable SSRC, sequence or timestamp would let an off-path sender inject
// packets that pass the peer's checks. One request covers a stream's values.
void os_random_u32s(uint32_t* values, int count) {
    if (os_random_fill(values, sizeof(uint32_t) * size_t(count))) return;
    for (int i = 0; i < count; i++) values[i] = uint32_t(random_int());
}

str ssrc_bytes(uint32_t v) {
    // Most significant byte first, as RTP carries it: 0x12345678 becomes 12 34 56 78, ready to be
    // appended to a packet.
    char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    return str(b, 4);
}

}  // namespace

// A source of -1 is what marks the slot as free for claim_input.
void media_input_slot::reset() {
    normal = true;
    source = -1;
    kind = -1;
    read_pos = 0;
    write_pos = 0;
}

// The positions run round a ring, so the write position can be behind the read position: reading
// at the second last frame and writing at frame 3 gives 5 frames. Equal positions mean empty, so a
// writer must never fill the ring completely.
int media_input_slot::fill_level() const {
    int level = write_pos - read_pos;
    return level < 0 ? level + media_input_frames : level;
}

rtp_port::rtp_port(int index) : id(index) {
    keep_alive_threshold = media_setting_value(setting_keep_alive_threshold).to_int();
    symmetric_rtp = media_setting_value(setting_symmetrical_rtp) == "true";
    packet_time = media_setting_value(setting_packet_size).to_int();
    tone_threshold = media_setting_value(setting_tone_thres).to_int();
    tone_repeat = media_setting_value(setting_tone_repeat).to_int();
    tone_gain = media_setting_value(setting_tone_gain).to_int();
    new_stream_identity();
}

rtp_port::~rtp_port() {
    // Leaving the conference comes first, while the port is still whole; the mixer goes too if
    // this was its last member.
    set_conference(0);
    for (int slot = 0; slot < media_socket_count; slot++)
        if (udp_socket* s = find_socket(slot)) media_socket_close(*s);
    // First the links into this port: each feeder takes it off the list that matches the slot's
    // kind.
    for (media_input_slot& slot : inputs) {
        rtp_port* feeder = media_port_at(slot.source);
        if (!feeder) continue;
        if (slot.kind == 0) feeder->peers.erase(id);
        else if (slot.kind == 1) feeder->listeners.erase(id);
        slot.reset();
    }
    // Then the links out of it: each target gets back the slot this port held, and its mode is
    // worked out again without it.
    std::set<int> targets = peers;
    for (int q : targets) {
        rtp_port* other = media_port_at(q);
        if (!other || other == this) continue;
        other->release_input(id, 0);
        other->peers.erase(id);
        determine_pt_mode(*other);
    }
    std::set<int> listening = listeners;
    for (int q : listening) {
        rtp_port* other = media_port_at(q);
        if (!other || other == this) continue;
        other->release_input(id, 1);
        other->peers.erase(id);
        determine_pt_mode(*other);
    }
}

// Made at first use, like the SRTP contexts and the digit detector, so a port that needs none of
// them does not pay for them. The detector takes the thresholds as they are at that moment; a
// later change of the port's fields does not reach it from here.
tone_detector& rtp_port::tone_state() {
    if (!tones) {
        tones = std::make_unique<tone_detector>();
        tones->configure(tone_threshold, tone_repeat, tone_gain);
    }
    return *tones;
}

rtp_port::srtp_contexts& rtp_port::srtp() {
    if (!srtp_state) srtp_state = std::make_unique<srtp_contexts>();
    return *srtp_state;
}

dtmf_detector& rtp_port::digit_detector() {
    if (!digits) digits = std::make_unique<dtmf_detector>();
    return *digits;
}

udp_socket& rtp_port::group_socket(int slot) {
    if (slot < t38_4) return video().sockets[slot - video_rtp4];
    return t38().sockets[slot - t38_4];
}

// Unlike group_socket this creates no part and returns nullptr instead, for callers that only want
// to see what exists.
udp_socket* rtp_port::find_group_socket(int slot) {
    if (slot < t38_4) return video_state ? &video_state->sockets[slot - video_rtp4] : nullptr;
    return t38_state ? &t38_state->sockets[slot - t38_4] : nullptr;
}

bool rtp_port::log_enabled(int level) {
    // The level is remembered even when the answer is no, in one variable for all ports. A log
    // call must therefore directly follow its own level test, or the line goes out with the level
    // of another test.
    tested_level = level;
    return log_level >= level;
}

void rtp_port::log(const str& text) {
    post_fields_to_main(media_event::log_line, int(media_field::log_level), str(tested_level),
                        int(media_field::log_text), text);
}

namespace {

constexpr int64_t peer_line_minute_us = int64_t(log_limit_seconds) * 1000000;

// A wall clock set back by more than the minute ends it too; a packet
// released from the burst queue a little behind the minute's start does not.
bool peer_minute_over(const rtp_port::peer_line_budget& budget, usec_time arrival) {
    int64_t since = usec_time::diff_us(arrival, budget.start);
    return since >= peer_line_minute_us || since <= -peer_line_minute_us;
}

}  // namespace

// Limits the lines a remote side can cause, for each port and log site separately. If the limit
// were 5 and 12 lines came within the minute, 5 are posted and 7 counted, and the next line after
// the minute ends with "(and 7 more in the last 61 s)". Held lines are reported only when such a
// later line comes.
void rtp_port::log_from_peer(media_log_site site, const ip_port& peer, const str& text, usec_time arrival) {
    int place = int(site);
    // Sites out of range share budget 0, while the posted field keeps the number that was given.
    if (place <= 0 || place >= int(media_log_site::count)) place = 0;
    // A datagram the kernel gave no time stamp.
    if (arrival.is_zero()) arrival = usec_time::now();
    peer_line_budget& budget = made_part(peer_lines).sites[place];
    str line = text;
    if (budget.posted == 0 || peer_minute_over(budget, arrival)) {
        if (budget.held > 0) {
            // After a clock set back the difference is negative, and the text then says 1 second.
            int64_t seconds = usec_time::diff_seconds(arrival, budget.start);
            line += format_text(" (and %d more in the last %d s)",
                                {format_arg_int(int(budget.held)), format_arg_int(int(seconds < 1 ? 1 : seconds))});
        }
        // The minute starts with this line's arrival, not at a full minute of the clock.
        budget.start = arrival;
        budget.posted = 0;
        budget.held = 0;
    } else if (budget.posted >= uint32_t(peer_lines_per_minute)) {
        budget.held++;
        return;
    }
    budget.posted++;
    str fields = media_field_item(media_field::log_level, str(tested_level));
    fields += media_field_item(media_field::log_text, line);
    fields += media_field_item(media_field::log_site, int32_t(site));
    fields += media_field_item(media_field::log_source, ip_adr_to_text(peer.adr, true));
    post_to_main(media_event::log_line, fields);
}

// An index is used again after its port is erased, so the generation goes with it to tell this
// port's events from those of a predecessor.
void rtp_port::post_to_main(media_event tag, const str& fields) {
    str value = media_field_item(media_field::port_index, id);
    value += tlv_encode_uint(int(media_field::port_generation), generation);
    value += fields;
    write_event_pipe(media_event_item(tag, value));
}

void rtp_port::post_field_to_main(media_event tag, int code, const str& text) {
    post_to_main(tag, tlv_encode(code, text));
}

void rtp_port::post_fields_to_main(media_event tag, int code1, const str& text1, int code2, const str& text2) {
    str fields = tlv_encode(code1, text1);
    fields += tlv_encode(code2, text2);
    post_to_main(tag, fields);
}

void rtp_port::request_hangup(const str& reason) {
    post_field_to_main(media_event::hangup_tone, int(media_field::returned_text), reason);
}

// Reads the metrics from the live port, so it must run before the port is erased. It only posts
// the event and erases nothing itself.
void rtp_port::post_closed_report(const str& reason) {
    quality_report_texts texts = local_metrics_lines(*this);
    str fields = media_field_item(media_field::returned_text, reason);
    fields += media_field_item(media_field::session_lines, texts.session_lines);
    fields += media_field_item(media_field::local_metrics, texts.local_lines);
    fields += media_field_item(media_field::remote_metrics, texts.remote_lines);
    post_to_main(media_event::port_deleted, fields);
}

// Wraps round in the same way as fill_level, on the recording queue's own positions.
int rtp_port::queue_fill_level() const {
    const recording_state& r = recording_view();
    int n = r.write - r.read;
    return n < 0 ? n + media_input_frames : n;
}

// Takes the first free slot and starts it empty, so no frame of an earlier source is played; false
// when none is free. A source that already has a slot would get a second one, which is why the
// callers check their lists first.
bool rtp_port::claim_input(int source, int kind) {
    for (media_input_slot& slot : inputs) {
        if (slot.source >= 0) continue;
        slot.read_pos = 0;
        slot.write_pos = 0;
        slot.frames_added = 0;
        slot.source = source;
        slot.kind = kind;
        return true;
    }
    return false;
}

// Source and kind must both match, because one port can feed another as a peer and as a listener
// at once, with a slot for each.
void rtp_port::release_input(int source, int kind) {
    for (media_input_slot& slot : inputs) {
        if (slot.source == source && slot.kind == kind) {
            slot.reset();
            return;
        }
    }
}

int rtp_port::find_input_slot(int source, int kind) const {
    for (int i = 0; i < 2; i++)
        if (inputs[i].source == source && inputs[i].kind == kind) return i;
    return -1;
}

// Drops the waiting frames but leaves the slot with its source, so new frames can follow at once.
void rtp_port::stop_input_slot(int source, int kind) {
    int i = find_input_slot(source, kind);
    if (i < 0) return;
    inputs[i].read_pos = 0;
    inputs[i].write_pos = 0;
}

// Replaces whatever the slot still holds with a single frame: the payload with the event code
// appended as its last byte. Positions 0 and 1 leave a fill level of one. Without a slot for the
// source nothing happens.
void rtp_port::relay_telephone_event(int source, int kind, int timestamp, const str& payload, int event_code) {
    int i = find_input_slot(source, kind);
    if (i < 0) return;
    media_input_slot& slot = inputs[i];
    slot.frame(0) = payload;
    slot.frame(0) += char(event_code);
    // The clock of the event follows this port's own send codec, not the source's: 48000 with
    // Opus, otherwise 8000.
    slot.frame_codec(0) = payload_map.send_codec == codec_opus ? codec_telephone_event_48000
                                                                : codec_telephone_event_8000;
    slot.frame_timestamp(0) = timestamp;
    slot.read_pos = 0;
    slot.write_pos = 1;
}

// Works on the difference, so a link that stays keeps its slot and its queued frames. Going from 2
// and 3 to 3 and 4, port 2 gives its slot back, 3 is untouched and 4 claims one. The link is one
// way: the other port has to list this one too for a conversation.
void rtp_port::set_peers(const std::set<int>& indices) {
    for (int q : peers) {
        if (indices.count(q)) continue;
        if (rtp_port* other = media_port_at(q)) other->release_input(id, 0);
    }
    for (int q : indices) {
        if (peers.count(q)) continue;
        if (rtp_port* other = media_port_at(q)) other->claim_input(id, 0);
    }
    peers = indices;
}

void rtp_port::connect_peer(int other_index) {
    rtp_port* other = media_port_at(other_index);
    if (!other || peers.count(other_index)) return;
    other->claim_input(id, 0);
    peers.insert(other_index);
}

void rtp_port::disconnect_peer(int other_index) {
    rtp_port* other = media_port_at(other_index);
    if (!other || !peers.count(other_index)) return;
    other->release_input(id, 0);
    peers.erase(other_index);
}

// False for a missing port or one already listening, so a repeated call claims no second slot.
bool rtp_port::add_listener(int other_index) {
    rtp_port* other = media_port_at(other_index);
    if (!other || listeners.count(other_index)) return false;
    other->claim_input(id, 1);
    listeners.insert(other_index);
    determine_pt_mode(*this);
    return true;
}

bool rtp_port::remove_listener(int other_index) {
    rtp_port* other = media_port_at(other_index);
    if (!other || !listeners.count(other_index)) return false;
    other->release_input(id, 1);
    listeners.erase(other_index);
    determine_pt_mode(*this);
    return true;
}

void rtp_port::new_stream_identity() {
    uint32_t r[3];
    os_random_u32s(r, 3);
    send_ssrc = ssrc_bytes(r[0]);
    // The first number lies between 16384 and 49151, so packets out of order at the start do not
    // fall below zero and the first wrap is at least 16385 packets away.
    send_seq = 0x4000 + int(r[1] & 0x7FFF);
    // Unsigned arithmetic wraps modulo 2^32, as the RTP timestamp itself does.
    send_timestamp = r[2] * 80u;
    relay_started = false;
}

// Zero stands for no conference. A change from 5 to 7 leaves mixer 5 before joining 7, and naming
// the current conference again does nothing.
void rtp_port::set_conference(int conference) {
    if (conference == mixer_group_id) return;
    if (mixer_group_id != 0) {
        if (conference_mixer* old = conference_mixer_find(mixer_group_id)) {
            old->remove_member(id);
            if (old->members.empty()) {
                // The recordings are closed before the erase, after which the pointer must not be
                // used.
                old->close_recordings();
                conference_mixer_erase(mixer_group_id);
            }
        }
    }
    mixer_group_id = conference;
    if (conference != 0) conference_mixer_get(conference, domain)->add_member(id);
}

namespace {

std::vector<str> split_at_blanks(const str& text) {
    std::vector<str> out;
    int start = -1;
    // The loop runs one past the end and treats that position as a blank, which completes the last
    // word. Several blanks in a row give no empty entry.
    for (int i = 0; i <= text.length(); i++) {
        bool blank = i == text.length() || text.at(i) == ' ';
        if (!blank && start < 0) start = i;
        if (blank && start >= 0) {
            out.push_back(text.substr(start, i - start));
            start = -1;
        }
    }
    return out;
}

}  // namespace

void rtp_port::play_prompts(const str& reference, bool cache) {
    // Every answered leg is told to play its (mostly empty) prompt: the same
    // reference again makes nothing.
    if (reference == playout_view().play_text) return;
    prompt_playout& p = playout();
    p.prompt.close();
    p.prompt_cache = cache;
    p.play_list = split_at_blanks(reference);
    p.prompt_open_failed = false;
    // Only the first name is opened here. With "a b c", a is opened while b and c wait in the play
    // list; an empty reference just ends the current prompt.
    if (!p.play_list.empty()) {
        str first = p.play_list.front();
        p.play_list.erase(p.play_list.begin());
        p.prompt.open(first, cache);
        p.prompt_open_failed = !p.prompt.has_name();
    }
    p.play_text = reference;
    determine_pt_mode(*this);
}

void rtp_port::set_prompt_buffer(int codec, int rate, const str& bytes) {
    prompt_playout& p = playout();
    // Cleared so that asking for the former prompt again is not mistaken for a repeat and ignored.
    p.play_text.clear();
    p.prompt_cache = false;
    p.play_list.clear();
    p.prompt.set_inline(codec, rate, bytes);
    determine_pt_mode(*this);
}

void rtp_port::set_background(const str& text, const str& mode) {
    // The same text again leaves the running music alone instead of starting it over.
    if (text == music_view().moh_text) return;
    music_playout& m = music();
    m.moh_text = text;
    if (!text.empty()) m.moh.open(uint32_t(id), text, mode);
    else m.moh.close();
    determine_pt_mode(*this);
    start_sending(*this);
}

void rtp_port::send_rtcp_bye(const str& reason) {
    if (!bye_pending) return;
    // Cleared before the RTCP setting is checked, so one pending BYE is dealt with once, whether
    // it is sent or not.
    bye_pending = false;
    if (rtcp_enable == "false") return;
    // RFC 3550 6.6: the reason is padded with null octets to the next 32-bit
    // boundary, apart from any padding the P bit would announce.
    str text = reason.left(255);
    // Nine bytes come before the reason: four of header, four of SSRC and one for its length,
    // which is why 255 is the limit. The reason "ended" makes 14, padded to 16.
    int length = 9 + text.length();
    int padded = (length + 3) / 4 * 4;
    str packet;
    packet += char(0x81);   // version 2, one source
    packet += char(203);    // BYE
    // RTCP gives the length in 32-bit words less one, so 16 bytes are written as 3.
    int words = padded / 4 - 1;
    packet += char(words >> 8);
    packet += char(words);
    packet += send_ssrc;
    packet += char(text.length());
    packet += text;
    while (packet.length() < padded) packet += char(0);
    send_rtcp_packet(*this, packet);
}

void rtp_port::forward_dtmf(int) {
    for (int q : peers) {
        rtp_port* other = media_port_at(q);
        if (!other) continue;
        int rate_codec = other->payload_map.send_codec == codec_opus ? codec_telephone_event_48000
                                                                     : codec_telephone_event_8000;
        (void)other->payload_map.payload_type_of(rate_codec);
    }
}


// Returns -1 for a negative index or one in use. The table grows by 100 until the index fits, so
// index 250 in an empty table makes 300 slots.
int media_port_table::create(int index) {
    if (index < 0) return -1;
    while (index >= int(slots.size())) grow();
    if (slots[size_t(index)]) return -1;
    remove_first(free_indices, index);
    active_list.push_back(index);
    // Indices are reused, so this ever rising number is what tells the order of creation;
    // list_for_clock sorts by it.
    made[size_t(index)] = ++last_made;
    slots[size_t(index)] = std::make_unique<rtp_port>(index);
    return index;
}

void media_port_table::erase(int index) {
    if (is_free(index)) return;
    // The slot is empty before the destructor runs: while the port unlinks
    // itself from the others, no lookup finds it any more.
    slots[size_t(index)].reset();
    remove_first(active_list, index);
    remove_first(clock_ports, index);
    free_indices.push_back(index);
}

void media_port_table::grow() {
    int n = int(slots.size());
    // The slots hold pointers, so growing moves no port and references to ports stay valid.
    slots.resize(size_t(n + 100));
    made.resize(size_t(n + 100));
    for (int i = n; i < n + 100; i++) free_indices.push_back(i);
}

void media_port_table::list_for_clock(rtp_port& port) {
    if (port.clock_listed) return;
    port.clock_listed = true;
    // Mostly the newest port: it goes at the end without a search.
    uint64_t when = made[size_t(port.id)];
    if (clock_ports.empty() || made[size_t(clock_ports.back())] < when) {
        clock_ports.push_back(port.id);
        return;
    }
    // The list must stay sorted by creation number for this search. With ports created as 3 and 8
    // in it, one created as 5 goes between them.
    auto at = std::upper_bound(clock_ports.begin(), clock_ports.end(), when,
                               [&](uint64_t w, int index) { return w < made[size_t(index)]; });
    clock_ports.insert(at, port.id);
}

bool media_port_table::is_free(int index) const {
    // Indices outside the table count as free, so erase ignores them and media_port_exists answers
    // false.
    return index < 0 || index >= int(slots.size()) || !slots[size_t(index)];
}

void media_port_table::clear() {
    // Runs over a copy because erase shortens the active list. The ports go one by one while the
    // table still stands, since each destructor looks up the ports it is linked to.
    for (int index : std::vector<int>(active_list)) erase(index);
    slots.clear();
    made.clear();
    active_list.clear();
    free_indices.clear();
    clock_ports.clear();
}

bool media_port_exists(int index) { return !media_ports.is_free(index); }

rtp_port* media_port_at(int index) { return media_ports.at(index); }
