/*
 * Received audio, 16-bit linear at 8000 Hz, becomes chunks for the control thread, gathered in one
 * buffer per named stream of a port. media_stream_command sets the streams up, stream_audio feeds
 * every packet to them through audio_stream::append, and flush_audio_streams posts what is left.
 * The gated streams share one speech decision per packet, taken from the port's recent energies,
 * while format, rate, buffer and interpolator belong to the single stream.
 */
#include "media/audio_streams.h"
#include "media/media_fields.h"
#include "media/media_port.h"
#include "media/media_protocol.h"
#include "media/media_sources.h"
#include "media/wav_format.h"
#include "media/codecs.h"
#include "core/tlv.h"

namespace {

// Low byte first. The uint8_t casts keep a negative char from spreading its sign: the bytes FF 00
// give 255, not -1.
int16_t sample_at(const char* p) { return int16_t(uint16_t(uint8_t(p[0])) | uint16_t(uint8_t(p[1])) << 8); }

void post_chunk(rtp_port& port, const str& name, const str& audio, bool end_of_speech) {
    str fields = tlv_encode(int(media_field::stream_name), name);
    fields += tlv_encode(int(media_field::stream_audio), audio);
    if (end_of_speech) fields += tlv_encode(int(media_field::flush_now), str("true"));
    port.post_to_main(media_event::stream_audio, fields);
}

}  // namespace

// With t back at 0 the next output is x1, the sample pushed two calls earlier, so that
// interpolation towards x2 has a neighbour on both sides.
void upsampler::push(float sample) {
    x0 = x1;
    x1 = x2;
    x2 = x3;
    x3 = sample;
    t = 0;
}

float upsampler::next(float step) {
    if (t == 0) {
        t += step;
        return x1;
    }
    // Two straight lines, through x1 and x2 with slopes taken from their neighbours, are blended
    // by squared nearness. At t = 0.5 both weights are 0.25 and the result is the mean of the
    // lines.
    float u = 1 - t;
    float m1 = (x2 - x0) / 2, m2 = (x3 - x1) / 2;
    float a = x1 + t * m1, b = x2 - u * m2;
    float wa = float(double(1 - t) * double(1 - t));
    float wb = float(double(1 - u) * double(1 - u));
    float result = (a * wa + b * wb) / (wa + wb);
    t += step;
    return result;
}

void audio_stream::append(const str& audio) {
    if (format == wav_ulaw_mono) {
        buffer += ulaw_encode(audio);
        return;
    }
    if (rate == 8000) {
        buffer += audio.left(audio.length() & ~1);
        return;
    }
    // Rate 16000 gives factor 2 and step 0.5, so two samples go out for each one read; a rate
    // below 8000 gives factor 0 and adds nothing.
    int factor = rate / 8000;
    if (audio.empty() || factor < 1) return;
    float step = 8000.0f / float(rate);
    for (int i = 0; i + 1 < audio.length(); i += 2) {
        up.push(float(sample_at(audio.data() + i)) / 32768.0f);
        for (int k = 0; k < factor; k++) {
            float v = up.next(step) * 32768.0f;
            // The interpolated curve can overshoot its samples, so the value is clamped before it
            // is split into two bytes, low byte first.
            int s = v < -32767 ? -32767 : v > 32766 ? 32767 : int(v);
            buffer += char(s & 0xFF);
            buffer += char((s >> 8) & 0xFF);
        }
    }
}

void media_stream_command(rtp_port& port, const media_fields& f) {
    str name = f.text(media_field::stream_name);
    int codec = f.number(media_field::codec, 255);
    int rate = f.number(media_field::stream_sample_rate, 8000);
    int interval = f.number(media_field::stream_interval, 500);
    // Removing a stream from a port that has none makes no stream set.
    if (codec == 255 && !port.stream_set) return;
    std::map<str, audio_stream>& streams = port.streams().streams;
    auto it = streams.find(name);
    // A repeated command with the same codec, rate and interval leaves the stream running, with
    // its buffered audio and interpolator state kept.
    if (it != streams.end() && it->second.format == codec && it->second.rate == rate && it->second.parameter == interval)
        return;
    if (codec == 255) {
        if (it != streams.end()) streams.erase(it);
        return;
    }
    audio_stream& s = streams[name];
    s.voice_activity = f.flag(media_field::stream_flag);
    s.format = codec;
    s.rate = rate;
    s.parameter = interval;
    s.buffer.clear();
    s.total = 0;
    s.silence_sent = false;
    s.up.reset();
}

bool voice_active(rtp_port& port) {
    audio_stream_set& set = port.streams();
    int most = 0, least = 0;
    for (int i = 0; i < set.energies.count(); i++) {
        int e = set.energies.at_int(i);
        if (i == 0 || e > most) most = e;
        if (i == 0 || e < least) least = e;
    }
    bool decision;
    // Speech stands out when the loudest block is over four times the quietest and above 1024.
    // Energies from 200 to 4000 pass (800 < 4000) and set the threshold to 1000, which judges
    // later packets whose energies lie closer together.
    if (int64_t(least) * 4 < most && most > 1024) {
        set.vad_threshold = most / 4;
        decision = true;
    } else {
        decision = unsigned(most) > unsigned(set.vad_threshold);
    }
    // One positive decision among those kept is enough, so short pauses between words do not close
    // the gate.
    set.activity.push_byte(char(decision ? 1 : 0));
    for (int i = 0; i < set.activity.count(); i++)
        if (set.activity.at_byte(i)) return true;
    return false;
}

void stream_audio(rtp_port& port, const str& audio) {
    audio_stream_set& set = port.streams();
    bool gated = false;
    for (auto& [name, s] : set.streams) gated |= s.voice_activity;
    bool silent = false;
    if (gated) {
        if (set.energies.capacity() == 0) set.energies.set_capacity(100);
        if (set.activity.capacity() == 0) set.activity.set_capacity(5);
        // 160 bytes are 80 samples, 10 ms, so the 100 energies span about a second; the last block
        // of a packet may be shorter.
        for (int at = 0; at < audio.length(); at += 160) set.energies.push_int(energy(audio.substr(at, 160)));
        silent = !voice_active(port);
    }
    for (auto& [name, s] : set.streams) {
        if (!s.voice_activity || !silent) {
            s.append(audio);
            if (s.buffer.length() >= 1000) {
                post_chunk(port, name, s.buffer, false);
                s.silence_sent = false;
                s.buffer.clear();
                s.total = 0;
            }
        } else if (!s.silence_sent) {
            // The rest goes out even when empty, because flush_now tells the receiver that speech
            // ended. silence_sent then holds back further silent packets until a full chunk has
            // been posted.
            post_chunk(port, name, s.buffer, true);
            s.silence_sent = true;
            s.buffer.clear();
            s.total = 0;
        }
    }
}

void flush_audio_streams(rtp_port& port) {
    if (!port.stream_set) return;
    for (auto& [name, s] : port.stream_set->streams) {
        if (s.buffer.empty()) continue;
        post_chunk(port, name, s.buffer, false);
        s.buffer.clear();
        s.total = 0;
    }
}
