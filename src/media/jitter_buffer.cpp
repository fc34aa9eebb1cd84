/*
 * Holds a few received packets so that late ones can still find their place, and turns them into
 * audio for the consumers inside the port. A packet enters through run_through_jitter_buffer(),
 * which drops repeats, stores it and releases the front entry as long as the next number follows
 * directly. The newest packet of a run thus waits for its successor. flush_jitter_buffer() decodes
 * a released entry or renders its tone, and notes its number in a short history so that a later
 * copy is ignored. Both work on the jitter_state in the port's received decoding.
 */
#include "media/jitter_buffer.h"
#include "core/profile.h"
#include "media/codec_registry.h"
#include "media/codecs.h"
#include "media/media_port.h"
#include "media/media_sources.h"

namespace {

int run_counter = -1;
int flush_counter = -1;

bool in_history(const jitter_state& j, int sequence) {
    for (int i = 0; i < j.history_count; i++)
        if (j.history[i] == sequence) return true;
    return false;
}

bool is_audio_codec(int codec) {
    switch (codec) {
    case codec_internal:
    case codec_pcmu:
    case codec_pcma:
    case codec_gsm:
    case codec_g726_32:
    case codec_g722:
    case codec_g729:
    case codec_opus:
    case codec_l16:
    case codec_l16l:
    case codec_l16b: return true;
    default: return false;
    }
}

// Needs at least one entry. The vacated slot is overwritten with an empty one so that its payload
// is not held on to.
void remove_first(jitter_state& j) {
    for (int i = 1; i < j.count; i++) j.entries[i - 1] = j.entries[i];
    j.entries[j.count - 1] = jitter_entry();
    j.count--;
}

}  // namespace

str flush_jitter_buffer(rtp_port& port, int n) {
    if (flush_counter < 0) profile_counter_register(flush_counter, str("flush_jitter_buffer"));
    profile_scope scope(flush_counter);
    rtp_port::received_decoding& decoding = port.decoding();
    jitter_state& j = decoding.jitter;
    str out;
    for (int k = 0; k < n && j.count > 0; k++) {
        jitter_entry& e = j.entries[0];
        if (is_audio_codec(e.codec)) {
            out += codec_decode(decoding.flush_codec, e.codec, e.payload, true);
            // Audio ends a tone, so the next event starts from zero length and phase.
            j.tone_rendered = 0;
            j.tone_phase_low = j.tone_phase_high = 0;
        } else if (!port.dtmf_payload_types.empty() && is_telephone_event_codec(e.codec)) {
            // Byte 0 is the event and bytes 2 and 3 its duration so far: 1 and 64 make 320.
            // Packets of one event repeat a growing duration, so with 160 already rendered just
            // two more blocks of 80 are added.
            int event = e.payload.at(0);
            int duration = (e.payload.at(2) << 8) | e.payload.at(3);
            // Events 10 and 11 are "*" and "#".
            int key = event == 10 ? 11 : event == 11 ? 10 : event;
            while (j.tone_rendered < duration && out.length() <= 5119) {
                out += dtmf_tone_10ms(key, j.tone_phase_low, j.tone_phase_high);
                j.tone_rendered += 80;
            }
        }
        if (j.history_count == jitter_capacity) {
            for (int i = 1; i < jitter_capacity; i++) j.history[i - 1] = j.history[i];
            j.history_count--;
        }
        j.history[j.history_count++] = e.sequence;
        remove_first(j);
    }
    return out;
}

// With 10 waiting, 12 is stored and releases nothing. When 11 comes it goes between them, 10 and
// 11 are released, and 12 stays.
void run_through_jitter_buffer(rtp_port& port, int sequence, int codec, const str& payload, bool reset, str& out,
                               bool& overflow) {
    if (run_counter < 0) profile_counter_register(run_counter, str("run_through_jitter_buffer"));
    profile_scope scope(run_counter);
    jitter_state& j = port.decoding().jitter;
    if (reset) j.count = j.history_count = 0;
    if (in_history(j, sequence)) return;
    for (int i = 0; i < j.count; i++)
        if (j.entries[i].sequence == sequence) return;
    // The front entry gives way and its audio is lost. overflow is set here but not cleared, so
    // the caller has to start it at false.
    if (j.count == jitter_capacity) {
        remove_first(j);
        overflow = true;
    }
    int at = j.count;
    for (int i = 1; i < j.count; i++)
        if (j.entries[i].sequence > sequence) {
            at = i;
            break;
        }
    for (int i = j.count; i > at; i--) j.entries[i] = j.entries[i - 1];
    j.entries[at] = jitter_entry{sequence, codec, payload};
    j.count++;
    while (j.count >= 2 && j.entries[1].sequence == j.entries[0].sequence + 1) out += flush_jitter_buffer(port, 1);
}

// In-band DTMF detection counts only while the port has no payload type for telephone events.
bool port_needs_received_audio(const rtp_port& port) {
    return port.fax_tone_detection || port.silence_detection || (port.inband_dtmf && port.dtmf_payload_types.empty()) || port.tone_detection ||
           port.has_recorders() || !port.listeners.empty() || port.mixer_group_id != 0 || port.has_streams();
}
