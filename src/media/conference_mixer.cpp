/*
 * Mixes 10 ms frames of 160 bytes for the conferences held in one table keyed by conference id. A
 * member's frame passes the mute check and the echo gate into its own small ring; a timer then
 * takes one frame per member, adds the announcement being played, and gives each member the sum
 * less its own frame. The clock starts with the first member and stops with the last, so it moves
 * announcements and recordings only in between. Its callback carries the id rather than a pointer
 * and looks the mixer up again, so the ticks of an erased conference end there.
 */
#include "media/conference_mixer.h"
#include "core/callback.h"
#include "core/profile.h"
#include "media/codec_registry.h"
#include "media/media_port.h"
#include <memory>

namespace {

constexpr int frame_bytes = 160;
constexpr int frame_samples = 80;

std::map<int, std::unique_ptr<conference_mixer>> conference_mixers;

// Little-endian: bytes 0x34 0x12 give 0x1234, or 4660. Going through uint8_t keeps a low byte of
// 0x80 or more from sign-extending over the high byte.
int16_t sample_at(const str& s, int i) {
    return int16_t(uint16_t(uint8_t(s.data()[2 * i])) | uint16_t(uint8_t(s.data()[2 * i + 1])) << 8);
}

void put_sample(char* p, int v) {
    p[0] = char(v & 0xFF);
    p[1] = char((v >> 8) & 0xFF);
}

int clamp_full(int v) { return v > 32767 ? 32767 : v < -32768 ? -32768 : v; }

int16_t sample_of(const unsigned char* d, int i) { return int16_t(uint16_t(d[2 * i]) | uint16_t(d[2 * i + 1]) << 8); }

// The text's bytes are looked up once: every frame of every member passes here.
int peak_of(const str& frame) {
    const unsigned char* d = reinterpret_cast<const unsigned char*>(frame.data());
    int n = frame.length() / 2, peak = 0;
    for (int i = 0; i < n; i++) {
        int s = sample_of(d, i);
        // Only positive samples raise the peak, as in mix_tick's outgoing peak, so the two levels
        // the gate compares are measured alike.
        if (s > peak) peak = s;
    }
    return peak;
}

// Whether the member's frame is its own voice rather than the echo of what
// the mixer sends it; moves the levels and the gate.
bool echo_gate(conference_member& m, int peak) {
    // Rises by an eighth of the difference but falls by a 128th: from 0, a peak of 8000 gives 1000
    // and a second one 1875, past the initial gate of 1024.
    m.level_in = m.level_in < peak ? (7 * m.level_in + peak) / 8 : (127 * m.level_in + peak) / 128;
    if (m.level_in >= m.gate) {
        if (m.level_in > 4 * m.gate) m.gate = m.gate * 256 / 255;
        return true;
    }
    // Below the gate, a frame counts as echo when the member was sent at least twice what comes
    // back: level_out 4000 refuses a peak of 1500 with level_in 900. Each refusal lowers the gate
    // slightly, but not under 1024.
    if (m.level_out / 2 >= peak && m.level_out / 2 >= m.level_in && m.level_out >= 1024) {
        if (m.gate > 1024) m.gate = m.gate * 2047 / 2048;
        return false;
    }
    return true;
}

// The first blank-separated word, and the rest after it.
void split_first(const str& text, str& first, str& rest) {
    // Text of blanks alone gives two empty strings, which is why callers test the first word
    // before opening it.
    int start = 0;
    while (start < text.length() && text.at(start) == ' ') start++;
    int end = start;
    while (end < text.length() && text.at(end) != ' ') end++;
    first = text.substr(start, end - start);
    int after = end;
    while (after < text.length() && text.at(after) == ' ') after++;
    rest = text.substr(after);
}

int listeners_counter = -1;

}  // namespace

conference_mixer::conference_mixer(int domain, int conference) : id(conference), domain_id(domain) {}

conference_mixer::~conference_mixer() { stop_clock(); }

void conference_mixer::add_member(int index) {
    rtp_port* port = media_port_at(index);
    if (!port) return;
    bool was_empty = members.empty();
    // Adding a present member again keeps its ring, levels and gate.
    members.try_emplace(index);
    port->claim_input(index, 2);
    if (was_empty) start_clock();
}

void conference_mixer::remove_member(int index) {
    // A port being deleted is no longer in the table; it leaves all the same.
    if (rtp_port* port = media_port_at(index)) port->release_input(index, 2);
    members.erase(index);
    if (members.empty()) stop_clock();
}

void conference_mixer::add_frame(int index, const str& frame) {
    auto it = members.find(index);
    if (it == members.end() || frame.length() != frame_bytes) return;
    conference_member& m = it->second;
    // Muted frames leave before the gate, so they do not move the member's levels.
    if (mute_all && !m.moderator) return;
    if (!echo_gate(m, peak_of(frame))) return;
    // At most six frames wait, 60 ms of audio. The ring of eight therefore never fills, which it
    // must not: equal indices mean empty.
    if (m.queued() > 5) return;
    m.frames[m.write_index] = frame;
    m.write_index = (m.write_index + 1) % conference_ring;
}

void conference_mixer::reset_member(int index) {
    auto it = members.find(index);
    if (it == members.end()) return;
    // Equal indices drop whatever was queued; the learned gate is kept.
    it->second.read_index = it->second.write_index = 0;
    it->second.level_in = it->second.level_out = 0;
}

void conference_mixer::play(const str& text) {
    if (source.has_name()) {
        if (!pending_sources.empty()) pending_sources += ' ';
        pending_sources += text;
        return;
    }
    str first, rest;
    split_first(text, first, rest);
    // With nothing playing, "a b c" opens a and leaves "b c" pending; a later "d" makes that "b c
    // d".
    pending_sources = rest;
    if (!first.empty()) source.open(first, false);
}

void conference_mixer::set_recording(const str& name, const str& path, int format_code, int limit, bool append) {
    if (path.empty()) {
        auto it = recordings.find(name);
        if (it != recordings.end()) {
            it->second.writer.close();
            recordings.erase(it);
        }
        return;
    }
    media_recorder_target& t = recordings[name];
    t.format_code = format_code;
    t.limit_seconds = limit;
    t.name = path;
    t.append = append;
    t.writer.open(uint32_t(domain_id), path, uint32_t(format_code), limit, append);
}

void conference_mixer::close_recordings() {
    for (auto& [name, t] : recordings) t.writer.close();
    recordings.clear();
}

void conference_mixer::mix_tick() {
    // The sum stays unclamped until a member's own share is out: two members at 20000 sum to 40000
    // and each hears 20000, where clamping first would leave 12767.
    int32_t acc[frame_samples] = {};
    for (auto& [index, m] : members) {
        if (m.queued() == 0) {
            m.current.clear();
            continue;
        }
        // Kept until the next tick, because the second loop must subtract exactly the frame that
        // was added here.
        m.current = m.frames[m.read_index];
        m.read_index = (m.read_index + 1) % conference_ring;
        if (m.current.length() == frame_bytes) {
            const unsigned char* d = reinterpret_cast<const unsigned char*>(m.current.data());
            for (int i = 0; i < frame_samples; i++) acc[i] += sample_of(d, i);
        }
    }
    if (source.has_name()) {
        str block = source.read(frame_bytes);
        if (block.length() == frame_bytes) {
            for (int i = 0; i < frame_samples; i++) acc[i] += sample_at(block, i);
        } else {
            // A short block ends the announcement and is not mixed; the next pending one opens now
            // and is first read on the following tick.
            source.close();
            if (!pending_sources.empty()) {
                str first, rest;
                split_first(pending_sources, first, rest);
                pending_sources = rest;
                if (!first.empty()) source.open(first, false);
            }
        }
    }
    for (auto& [index, m] : members) {
        rtp_port* port = media_port_at(index);
        if (!port) continue;
        str out;
        char* p = out.writable(frame_bytes);
        bool own = m.current.length() == frame_bytes;
        const unsigned char* d = own ? reinterpret_cast<const unsigned char*>(m.current.data()) : nullptr;
        int peak = 0;
        for (int i = 0; i < frame_samples; i++) {
            int v = clamp_full(acc[i] - (d ? sample_of(d, i) : 0));
            if (v > peak) peak = v;
            put_sample(p + 2 * i, v);
        }
        m.level_out = m.level_out < peak ? (3 * m.level_out + peak) / 4 : (63 * m.level_out + peak) / 64;
        add_audio(*port, index, 2, codec_internal, out);
    }
    if (recordings.empty()) return;
    str mix;
    char* p = mix.writable(frame_bytes);
    for (int i = 0; i < frame_samples; i++) put_sample(p + 2 * i, clamp_full(acc[i]));
    for (auto& [name, t] : recordings)
        if (!t.name.empty() && t.writer.is_open()) t.writer.feed(mix);
}

void conference_mixer::start_clock() {
    next_tick = int64_t(scheduler_now().value());
    schedule_clock();
}

void conference_mixer::stop_clock() { clock.cancel(); }

void conference_mixer::schedule_clock() {
    int64_t now = int64_t(scheduler_now().value());
    bool late = false;
    // Counting from the planned time rather than from now keeps callback delays from adding up.
    // When the next time has already passed, the schedule restarts at now instead of catching up
    // in a burst.
    if (next_tick != 0) {
        next_tick += 20000;
        late = next_tick - now < 0;
    } else {
        next_tick = now + 10000;
    }
    if (late) next_tick = now;
    clock.start_at(rtp_timer_queue, usec_time(uint64_t(next_tick)), callback_argument(&conference_mixer::on_clock, id));
}

void conference_mixer::on_clock(int conference) {
    conference_mixer* m = conference_mixer_find(conference);
    if (!m) return;
    // Two 10 ms mixes fill the 20 ms between timer runs.
    m->mix_tick();
    m->mix_tick();
    m->schedule_clock();
}

conference_mixer* conference_mixer_find(int conference) {
    auto it = conference_mixers.find(conference);
    return it == conference_mixers.end() ? nullptr : it->second.get();
}

conference_mixer* conference_mixer_get(int conference, int domain) {
    // The domain matters only on creation; an existing mixer keeps the one it has.
    std::unique_ptr<conference_mixer>& m = conference_mixers[conference];
    if (!m) m = std::make_unique<conference_mixer>(domain, conference);
    return m.get();
}

void conference_mixer_erase(int conference) { conference_mixers.erase(conference); }

int conference_mixer_count() { return int(conference_mixers.size()); }

void conference_mixers_clear() { conference_mixers.clear(); }

void send_to_listeners(rtp_port& port, const str& frame) {
    if (listeners_counter < 0) profile_counter_register(listeners_counter, str("send_to_listeners"));
    profile_scope scope(listeners_counter);
    for (int x : port.listeners)
        if (rtp_port* listener = media_port_at(x)) add_audio(*listener, port.id, 1, codec_internal, frame);
}
