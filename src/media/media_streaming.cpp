/*
 * Looks up a codec name, posts the stream's settings to the RTP side, and gathers a port's audio
 * until it can go to the transcription hook. start_media_stream also stores the call text in the
 * port's media state; flush_stream_audio hands nothing on while that text is empty, so a start
 * normally comes first. collect_stream_audio appends chunks to the same state and decides when to
 * flush. Datagrams take the same route as stream settings: they are packed into fields and posted,
 * not sent here.
 */
#include "media/media_streaming.h"
#include "config/account_numbers.h"
#include "core/format.h"
#include "core/log.h"
#include "media/call_port_media.h"
#include "media/media_protocol.h"
#include "media/wav_file.h"
#include "media/port_media_state.h"
#include "net/ip_port.h"
#include "sip/call_port_interface.h"
#include "sip/call_port_rows.h"
#include "sip/call_port.h"
#include "sip/call_port_asks.h"
#include "sip/leg_control.h"
#include "util/str_builder.h"
#include "config/call_hooks.h"

provider<void(int, const str&, const str&, const str&, uint64_t, const str&)> stream_transcription_analyze(
    "stream_transcription_analyze", provider_need::optional);

namespace {

struct stream_codec {
    const char* name;
    int format;
    int rate;
};

// Format and rate belong together: pcm16 and linear both carry format 1 and differ only in rate,
// 24000 against 8000.
const stream_codec stream_codecs[] = {
    {"ulaw", 7, 8000},
    {"g711_ulaw", 7, 8000},
    {"pcm16", 1, 24000},
    {"linear", 1, 8000},
};

// Must stay different from every format in the table, since start_media_stream tests for it to
// tell whether a name was found.
constexpr int no_stream = 255;

// Empty when the port has no call object, which later keeps flush_stream_audio from handing audio
// on.
str leg_call_text(const call_port& port) {
    int call = port_events().call_object(port.index);
    return call > 0 ? cobj_call_id(call) : str();
}

}  // namespace

void start_media_stream(const call_port& port, const str& key, const str& codec, int interval_ms, bool flag) {
    int format = no_stream, rate = 8000;
    for (const stream_codec& c : stream_codecs)
        if (codec == c.name) {
            format = c.format;
            rate = c.rate;
        }
    // An empty name passes silently as a plain stop; only a name missing from the table is logged.
    // Neither returns early: a name such as "opus" is still posted, as format 255 with rate 8000.
    if (format == no_stream && !codec.empty()) {
        str line = format_text("Unknown codec %s for stream, use ulaw, linear or pcm16", {format_arg_str(codec)});
        if (log_enabled(log_media, 3)) log_message(log_media, 3, 0, line);
        if (port.domain_id > 0 && log_enabled_for_domain(log_media, 3, port.domain_id))
            log_message_for_domain(log_media, 3, port.domain_id, line);
    }
    // Refreshed on every call, stops included, because collected audio is handed on under this
    // text.
    media_state_of(port).call_text = leg_call_text(port);
    str fields = media_field_item(media_field::stream_name, key);
    fields += media_field_item(media_field::codec, format);
    fields += media_field_item(media_field::stream_sample_rate, rate);
    fields += media_field_item(media_field::stream_interval, interval_ms);
    fields += media_field_item(media_field::stream_flag, str(flag ? "true" : "false"));
    post_to_rtp(port, media_command::media_stream, fields);
    if (!codec.empty() && call_port_line_wanted(port, log_media, 8))
        call_port_log(port, log_media, 8, format_text("Starting to stream media on codec %s", {format_arg_str(codec)}));
}

void start_media_stream_of(const str& port_key, const str& key, int interval_ms, bool flag, const str& codec) {
    if (const call_port* port = call_port_leg(lookup_index(port_key)))
        start_media_stream(*port, key, codec, interval_ms, flag);
}

void collect_stream_audio(const call_port& port, const str& audio, bool utterance_end, usec_time now) {
    port_media_state& m = media_state_of(port);
    call_port_transcript& t = m.transcript.edit();
    // Only the first chunk after a flush or a drop sets the start, so the hook gets the time of
    // the oldest audio held.
    if (t.transcription_start.is_zero()) t.transcription_start = now;
    t.transcription += audio;
    // Without an utterance end (silence detection off, or a speaker who never
    // pauses) the audio would pile up for the whole call.
    bool long_enough = now.value() >= t.transcription_start.value() &&
                       now.value() - t.transcription_start.value() >= uint64_t(stream_audio_most_seconds) * 1000000;
    // With a start at 10 s, a chunk at 70 s reaches the bound. The test above first checks that
    // now is not before the start: the difference is unsigned and would wrap to a huge number if
    // the clock stepped back.
    if (long_enough && !utterance_end && !t.bound_logged) {
        t.bound_logged = true;
        if (call_port_line_wanted(port, log_media, 5))
            call_port_log(port, log_media, 5,
                          format_text("Transcription audio goes on after %d s without an utterance end",
                                      {format_arg_int(stream_audio_most_seconds)}));
    }
    // An utterance end without call text hands nothing on: the audio stays and later chunks join
    // it until the bound.
    if (utterance_end || long_enough) flush_stream_audio(port);
    // Without call text nothing takes it: past the bound it is dropped.
    if (long_enough && m.call_text.empty()) {
        t.transcription.clear();
        t.transcription_start = usec_time();
    }
}

void flush_stream_audio(const call_port& port) {
    port_media_state& m = media_state_of(port);
    call_port_transcript* t = m.transcript.made();
    // Returning here leaves audio and start time as they are, so a flush may be asked for at any
    // time.
    if (!t || m.call_text.empty() || t->transcription.empty()) return;
    str_builder wav;
    wav_linear_file(t->transcription, wav);
    str number = domain_display_number(port.domain_id, port.remote_party.uri.user);
    stream_transcription_analyze(port.domain_id, m.call_text, number, port.call_id, t->transcription_start.value(),
                                 wav.to_str());
    t->transcription.clear();
    // Zero makes collect_stream_audio stamp the next chunk as a new start; otherwise the bound
    // would go on counting from the old one.
    t->transcription_start = usec_time();
}

void send_media_packet(const call_port& port, const str& datagram, const ip_port& destination) {
    if (call_port_detail_log_allowed(port.index, usec_time::monotonic_now()) &&
        call_port_line_wanted(port, log_media, 9))
        call_port_log(port, log_media, 9,
                      format_text("Send %d bytes to %s", {format_arg_int(datagram.length()),
                                                          format_arg_str(destination.to_text())}));
    str fields = media_field_item(media_field::payload, datagram);
    fields += media_field_item(media_field::destination_address, destination.adr);
    fields += media_field_item(media_field::destination_port, str(destination.port));
    post_to_rtp(port, media_command::send_datagram, fields);
}
