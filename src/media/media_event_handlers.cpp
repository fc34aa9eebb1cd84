/*
 * Carries out on the control thread what the media thread asks for or reports through the event
 * pipe. dispatch_media_events takes item after item from the caller's buffer, and handle_event
 * picks the handler by tag. Events name a call port by index only, so handlers that need the port
 * look it up and do nothing when it is gone. Requests for audio are answered with cache entry
 * commands written to the command pipe, at once or when a fetch or speech synthesis has ended;
 * other results leave through the providers. Between events only the last load figure, the time of
 * the last overload hangup and the two clocks are kept.
 */
#include "media/media_event_handlers.h"
#include "config/call_hooks.h"
#include "media/media_streaming.h"
#include "media/packet_capture.h"
#include "clients/root_database.h"
#include "sip/call_port_rows.h"
#include "storage/replication.h"
#include "config/settings.h"
#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "core/named_mutex.h"
#include "core/tlv.h"
#include "crypto/hash.h"
#include "media/call_port_media.h"
#include "media/dtls_media.h"
#include "media/media_engine.h"
#include "media/media_fields.h"
#include "media/media_files.h"
#include "media/media_hangup_timers.h"
#include "media/port_media_state.h"
#include "net/ip_port.h"
#include "sip/call_port.h"
#include "sip/call_port_asks.h"
#include "sip/vq_report.h"
#include "storage/storage_config.h"
#include "util/date_format.h"
#include "util/encoding.h"
#include "util/json.h"
#include "util/text.h"
#include <ctime>
#include <vector>

// Called just before the port is erased, so the receiver can still look it up by the index, which
// comes as text. The other two arguments are the returned text and the quality report.
provider<void(const str&, const str&, const str&)> call_leg_port_closed("call_leg_port_closed",
                                                                        provider_need::optional);
// Gets the port index as the event carried it, -1 when the field is missing; no lookup is made
// before the call.
provider<void(int, const str&)> call_playback_ended("call_playback_ended", provider_need::required);
provider<void(int, const str&, const str&)> media_file_written("media_file_written", provider_need::optional);
provider<void(int, const str&, const str&, const str&, const str&)> fax_job_progress("fax_job_progress",
                                                                                      provider_need::required);
// The number is the call object, not the port index; the same holds for script_stream.
provider<void(int, const str&, const str&)> fax_call_progress("fax_call_progress", provider_need::optional);
provider<void(int, const str&)> script_stream("script_stream", provider_need::optional);
// True means the receiver has taken the request over: on_media_audio_request then sends nothing,
// and the waiting label still needs its answer. Arguments in order: kind ("text" or "file"),
// label, file to produce, text, language, keep flag.
provider<bool(const str&, const str&, const str&, const str&, const str&, const str&)> speech_request(
    "speech_request", provider_need::optional);
provider<void(int, const str&)> account_websocket_send("account_websocket_send", provider_need::optional);

namespace {

usec_time real_scheduler() { return scheduler_now(); }
usec_time real_wall() { return usec_time::now(); }

// Intervals are measured on the scheduler clock and dates are taken from the wall clock; a value
// of one must not be subtracted from a value of the other.
usec_time (*scheduler_clock)() = real_scheduler;
usec_time (*wall_clock)() = real_wall;

// In hundredths of a per cent, 8740 for 87.4 %; holds until the next load event.
int last_media_load = 0;
usec_time last_drop;        // scheduler clock; zero until the first drop

constexpr int drop_spacing_ms = 2000;

// Ends the line with CR LF. Blocks that arrive ready-made from the media thread are appended
// without this function and must bring their own line ends.
void add_line(str& report, const str& line) {
    report += line;
    report += crlf_str;
}

// Callback for read_file_pieces; context must point to a std::vector<str>, since the cast checks
// nothing.
void collect_piece(void* context, const str& piece) { static_cast<std::vector<str>*>(context)->push_back(piece); }

// A file that cannot be served is answered with an empty, complete entry that
// the cache keeps only briefly: the sources waiting for it end their item, so
// a play list moves on, and the name can be asked for again later.
void send_empty_audio_file(const str& label, bool keep = false) {
    str fields = media_field_item(media_field::cache_name, label);
    fields += media_field_item(media_field::cache_content, str());
    // One item is first and last piece at once, so it carries both flags: l or s for a long or
    // short stay in the cache, r for the end of the entry.
    fields += media_field_item(media_field::cache_flags, str(keep ? "lr" : "sr"));
    write_command_pipe(media_command_item(media_command::audio_cache_entry, fields));
}

// Sends the file to the media thread as audio pieces labelled with the name.
void send_audio_file(const str& label, const str& file, bool keep) {
    std::vector<str> items;
    // All items are built before the first is written, so a file that cannot be read leaves no
    // half-filled entry under the label.
    if (!audio_file_commands(label, file, keep, items)) {
        LOG_AT(log_general, 1, 0, format_text("Could not open file %s", {format_arg_str(file)}));
        send_empty_audio_file(label);
        return;
    }
    for (const str& item : items) write_command_pipe(item);
}

// The root database delivered a requested file (argument: the keep flag, a
// blank, the request's label). It reaches the media thread complete, as a
// read file does; a file the root does not hold is read locally (the system's
// prompts are not in it unless a full copy put them there).
void audio_file_fetched(int, const str& argument, const str& path, const str& content, int64_t) {
    // Only the first blank separates, because the flag stands in front: a label with blanks of its
    // own, such as "my file.wav", stays whole.
    int blank = argument.find(' ');
    bool keep = (blank < 0 ? argument : argument.left(blank)) == true_str;
    // The label can differ from the path: a "$s/" request is stored under a synth file name, but
    // the media thread waits for the name it asked for.
    str label = blank < 0 ? path : argument.substr(blank + 1);
    if (content.empty()) return send_audio_file(label, path, keep);
    str fields = media_field_item(media_field::cache_name, label);
    fields += media_field_item(media_field::cache_content, content);
    fields += media_field_item(media_field::cache_flags, str(keep ? "lr" : "sr"));
    write_command_pipe(media_command_item(media_command::audio_cache_entry, fields));
}

// Stream audio of a port.
void on_stream_audio(const media_fields& f) {
    const call_port* port = call_port_leg(f.number(media_field::port_index, -1));
    if (!port) return;
    str kind = f.text(media_field::stream_kind);
    // "ts" audio is collected with the wall clock's time, "js" audio goes to the call object's
    // script; any other kind is dropped.
    if (kind == "ts") {
        collect_stream_audio(*port, f.text(media_field::stream_audio), f.flag(media_field::flush_now), wall_clock());
    } else if (kind == "js") {
        script_stream(port_events().call_object(port->index), f.text(media_field::stream_audio));
    }
}

// A packet on the media port that is not RTP.
void on_media_packet(const media_fields& f) {
    leg_offer port = call_port_leg_offer(f.number(media_field::port_index, -1));
    str packet = f.text(media_field::packet);
    if (!port || packet.empty()) return;
    ip_port source(f.text(media_field::source_address), f.number(media_field::source_port, 0));
    // The first byte tells apart the protocols that share the port: 0 and 1 begin STUN messages,
    // 20 to 23 are DTLS record types. A handshake record starts with 22 and goes to dtls_input;
    // other values are dropped. The test for an empty packet above has to come before this read.
    int first = packet.at(0);
    if (first == 0 || first == 1) on_stun(*port.leg, packet, source);
    else if (first >= 20 && first <= 23) dtls_input(*port.leg, *port.offer, packet, source);
}

void on_rtp_arrival(const media_fields& f) {
    if (leg_offer port = call_port_leg_offer(f.number(media_field::port_index, -1)))
        call_port_restart_media_timeout(*port.leg, *port.offer, f.flag(media_field::dtls_clean));
}

void on_busy_tone(const media_fields& f) {
    call_port_busy_tone(f.number(media_field::port_index, -1));
}

void on_hangup_tone(const media_fields& f) {
    call_port_hangup_tone(f.number(media_field::port_index, -1), f.text(media_field::returned_text));
}

// An event of a media port whose index a newer call port took since: the
// media port was deleted before the index was reused and its late event must
// not reach the new call. Its log line still goes to the system log.
bool from_another_generation(const media_fields& f) {
    // An event without a generation is taken as current. One whose index has no port at all gives
    // false below too, and is left to the handler's own lookup.
    if (!f.has(media_field::port_generation)) return false;
    const call_port* port = call_port_leg(f.number(media_field::port_index, -1));
    return port && port->generation != f.text(media_field::port_generation).to_unsigned();
}

// A line that a peer's packets caused, when the media thread named its place:
// written once per place and peer address in an interval, "Port %d: " before
// it for a port index of 0 or more. False for any other line.
bool peer_line_limited(const media_fields& f, int level, int index, int tenant) {
    // A missing field reads as 0, which is no place. The range test also guards the array index
    // below, as the number comes from the event.
    int site = f.number(media_field::log_site, 0);
    if (site <= 0 || site >= int(media_log_site::count)) return false;
    // One entry per place, static so that the limiter meets the same object on every call.
    static const log_limit_site sites[int(media_log_site::count)] = {};
    // The two logs are enabled separately, so a line can go to the system log, the tenant's log,
    // both or neither. Tenant 0 leaves only the system log.
    int sinks = (log_enabled(log_media, level) ? log_limit_system : 0) |
                (tenant > 0 && log_enabled_for_domain(log_media, level, tenant) ? log_limit_tenant : 0);
    // True although nothing is written: the line has been dealt with, and the caller must not log
    // it by another way.
    if (!sinks) return true;
    str line = f.text(media_field::log_text);
    if (index >= 0) line = format_text("Port %d: %s", {format_arg_int(index), format_arg_str(line)});
    log_limited_message(sites[site], f.text(media_field::log_source), sinks, log_media, level, tenant, line);
    return true;
}

void handle_event(int tag, const str& value) {
    media_fields f(value);
    // Must come before the switch, because the handlers find ports by index alone and would act on
    // the newer call.
    if (from_another_generation(f)) {
        if (media_event(tag) == media_event::log_line) {
            int level = f.number(media_field::log_level, 0);
            // Index -1 and tenant 0 keep the late line away from the new call: no "Port" prefix
            // with the reused index and no entry in its tenant's log.
            if (!peer_line_limited(f, level, -1, 0))
                LOG_AT(log_media, level, 0, f.text(media_field::log_text), f.text(media_field::log_extra));
        }
        return;
    }
    // A tag without a case is ignored.
    switch (media_event(tag)) {
    case media_event::log_line: on_media_log(f); break;
    case media_event::load: on_media_load(f); break;
    case media_event::port_deleted: on_media_port_deleted(f); break;
    case media_event::stream_audio: on_stream_audio(f); break;
    case media_event::packet: on_media_packet(f); break;
    case media_event::dtmf: on_media_dtmf(f); break;
    case media_event::capture: on_media_capture(f); break;
    case media_event::playback_ended:
        call_playback_ended(f.number(media_field::port_index, -1), f.text(media_field::file_name));
        break;
    case media_event::file_written:
        media_file_written(f.number(media_field::tenant, 0), f.text(media_field::file_preview),
                           f.text(media_field::file_name));
        break;
    case media_event::audio_request: on_media_audio_request(f); break;
    case media_event::file_delete:
        media_file_delete(f.text(media_field::file_name), f.number(media_field::tenant, 0));
        break;
    case media_event::file_write:
        media_file_write(f.text(media_field::file_name), f.text(media_field::file_data));
        break;
    case media_event::file_append:
        media_file_append(f.text(media_field::file_name), f.text(media_field::file_data));
        break;
    case media_event::file_finish:
        media_file_finish(f.text(media_field::file_name), f.text(media_field::new_name));
        break;
    case media_event::rtp_arrived: on_rtp_arrival(f); break;
    case media_event::busy_tone: on_busy_tone(f); break;
    case media_event::hangup_tone: on_hangup_tone(f); break;
    case media_event::fax_progress: on_media_fax_progress(f); break;
    }
}

}  // namespace

// Appends one cache command for each piece of the file. On false nothing was added to items. The
// commands must be written in their order, since the first opens the entry and the last completes
// it.
bool audio_file_commands(const str& label, const str& file, bool keep, std::vector<str>& items) {
    std::vector<str> pieces;
    if (!read_file_pieces(file, collect_piece, &pieces, true)) return false;
    // An empty file still gives the media thread a complete, empty entry.
    if (pieces.empty()) pieces.push_back(str());
    for (size_t i = 0; i < pieces.size(); i++) {
        str flags;
        // With keep set, three pieces get the flags "l", "" and "r", and a single piece gets "lr".
        // The middle pieces carry an empty flags field.
        if (i == 0) flags += keep ? 'l' : 's';
        if (i + 1 == pieces.size()) flags += 'r';
        str fields = media_field_item(media_field::cache_name, label);
        fields += media_field_item(media_field::cache_content, pieces[i]);
        fields += media_field_item(media_field::cache_flags, flags);
        items.push_back(media_command_item(media_command::audio_cache_entry, fields));
    }
    return true;
}

// Handles items in the order they were written until no further one can be decoded. The buffer is
// the caller's, so what decoding leaves in it is there for the next call.
void dispatch_media_events(str& buffer) {
    int tag = 0;
    str value;
    while (tlv_decode_next(buffer, tag, value)) handle_event(tag, value);
}

// A null pointer brings back the real clock. The drop time is cleared as well, because a time from
// the old clock means nothing on the new one.
void media_handlers_set_clocks(usec_time (*scheduler)(), usec_time (*wall)()) {
    scheduler_clock = scheduler ? scheduler : real_scheduler;
    wall_clock = wall ? wall : real_wall;
    last_drop = usec_time();
    last_media_load = 0;
}

int media_thread_load() { return last_media_load; }

// Rounded to the nearest whole per cent: 8749 gives 87, 8750 gives 88.
int rtp_load_percent() { return (last_media_load + 50) / 100; }

void on_media_log(const media_fields& f) {
    int index = f.number(media_field::port_index, -1);
    int level = f.number(media_field::log_level, 0);
    str text = f.text(media_field::log_text);
    str extra = f.text(media_field::log_extra);
    int call_object = port_events().call_object(index);
    const call_port* port = call_port_leg(index);
    // A line a peer's packets caused comes bounded per port and place by the
    // media thread, so a call's port logs it as any other line; without a
    // call the shared limiter bounds it per peer across ports.
    if (port && call_object != 0 && (level < 6 || call_port_detail_log_allowed(index, scheduler_clock()))) {
        cobj_log(call_object, log_media, level, port->domain_id,
                 format_text("Port %d: %s", {format_arg_int(index), format_arg_str(text)}), extra);
        return;
    }
    if (peer_line_limited(f, level, index, port ? port->domain_id : 0)) return;
    LOG_AT(log_media, level, 0, text, extra);
}

void on_media_load(const media_fields& f) {
    last_media_load = f.number(media_field::media_load, 0);
    str limit_text = setting_value(setting_performance_limit);
    int limit = limit_text.to_int();
    // Three quarters of the way from the limit to 100, in whole per cent: a limit of 50 gives 50 +
    // 37 = 87, a limit of 80 gives 95. With a limit of 100 only a load above 100 % would pass.
    int threshold = limit + (100 - limit) * 3 / 4;
    int load_percent = rtp_load_percent();
    const auto& by_call_id = call_port_ids();
    // The usage comes in hundredths of a per cent and is compared as it came:
    // 87.4 % is above a threshold of 87.
    if (by_call_id.empty() || last_media_load <= threshold * 100) return;
    usec_time now = scheduler_clock();
    // At most one call is ended per interval, and a gap of exactly 2000 ms still counts as too
    // short. The zero test lets the first drop through, which has no earlier one to keep away
    // from.
    if (!last_drop.is_zero() && usec_time::diff_ms(now, last_drop) <= drop_spacing_ms) return;
    for (const auto& [call_id, index] : by_call_id) {
        const call_port* port = call_port_leg(index);
        // A call that sends no media is passed over. If none sends, nothing is hung up and
        // last_drop stays as it was, so the next load event may act at once.
        if (!port || !port->offer.sending_media) continue;
        resource_hangup(index, load_percent, limit_text, int(by_call_id.size()));
        last_drop = now;
        // Ends the walk right after the hangup, so the table is not iterated further once a call
        // in it has been ended.
        return;
    }
}

str build_vq_session_report(const call_port& port, const str& session_lines, const str& local_metrics,
                            const str& remote_metrics) {
    str report;
    add_line(report, str("VQSessionReport: CallTerm"));
    add_line(report, str("LocalMetrics:"));
    if (!port.start_time.is_zero()) {
        uint64_t now = wall_clock().seconds();
        // start_time is on the scheduler clock and cannot be printed as a date. The start is
        // therefore the wall clock's now minus the elapsed seconds: 90 seconds after the start, a
        // STOP of 12:01:30 gives a START of 12:00:00.
        int64_t elapsed = usec_time::diff_seconds(scheduler_clock(), port.start_time);
        add_line(report, format_text("Timestamps:START=%s STOP=%s",
                                     {format_arg_str(format_rfc3339_utc(int64_t(now - uint64_t(elapsed)))),
                                      format_arg_str(format_rfc3339_utc(int64_t(now)))}));
    }
    add_line(report, format_text("CallID:%s", {format_arg_str(port.call_id)}));
    add_line(report, format_text("FromID:%s", {format_arg_str(name_addr(port.local_party).to_text_compact())}));
    add_line(report, format_text("ToID:%s", {format_arg_str(name_addr(port.remote_party).to_text_compact())}));
    report += session_lines;
    add_line(report, format_text("x-UserAgent:%s", {format_arg_str(make_user_agent_text())}));
    if (media_state_of(port).sip_metrics_on && !port.inbound)
        add_line(report, format_text("x-SIPmetrics:%s", {format_arg_str(sip_metrics_text(port))}));
    add_line(report, format_text("x-SIPterm:%s", {format_arg_str(sip_term_text(port))}));
    report += local_metrics;
    // Either source opens the section: a known user agent of the peer is reported even when no
    // remote metrics came.
    if (!remote_metrics.empty() || !port.remote_user_agent.empty()) {
        add_line(report, str("RemoteMetrics:"));
        if (!port.remote_user_agent.empty())
            add_line(report, format_text("x-UserAgent:%s", {format_arg_str(port.remote_user_agent)}));
        report += remote_metrics;
    }
    return report;
}

void on_media_port_deleted(const media_fields& f) {
    int index = f.number(media_field::port_index, -1);
    const call_port* port = call_port_leg(index);
    if (!port) return;
    // The report is complete in a string of its own before it is handed over, so the port is not
    // read again after call_port_media_report.
    str report = build_vq_session_report(*port, f.text(media_field::session_lines), f.text(media_field::local_metrics),
                                         f.text(media_field::remote_metrics));
    call_port_media_report(index, f.text(media_field::returned_text), report);
}

// Erases the port only when the media report, the response and the ACK are all in, in whatever
// order they came. While one is missing, or when the port is already gone, the call does nothing.
void release_call_port_if_done(int index) {
    const call_port* port = call_port_leg(index);
    if (!port || port->offer.report_missing || port->response_missing || port->ack_missing) return;
    call_leg_port_closed(str(index), port->ending.get().returned_text, port->ending.get().vq_report);
    call_port::erase_call_port(index);
}

void on_media_dtmf(const media_fields& f) {
    int index = f.number(media_field::port_index, -1);
    if (!call_port_leg(index)) return;
    str codes = f.text(media_field::dtmf_codes);
    for (int i = 0; i < codes.length(); i++) {
        // The DTMF handling may end the call; look the port up again each time.
        if (!call_port_leg(index)) return;
        call_port_deliver_dtmf(index, codes.at(i));
    }
}

void on_media_capture(const media_fields& f) {
    int index = f.number(media_field::port_index, -1);
    for (const str& record : f.texts) {
        media_fields r(record);
        // The index carries over from record to record, so a record needs one only where the port
        // changes. With 7 in the event and records naming none, 9 and none, the packets go to
        // ports 7, 9 and 9.
        index = r.number(media_field::port_index, index);
        const call_port* port = call_port_leg(index);
        // Only this record is skipped, as a later one may name a port that still exists.
        if (!port) continue;
        ip_port source(r.text(media_field::source_address), r.number(media_field::source_port, 0));
        ip_port destination(r.text(media_field::capture_destination_address),
                            r.number(media_field::capture_destination_port, 0));
        // The presence of sent_by_system gives the direction; its value is not looked at.
        pcap_add_rtp(*port, r.has(media_field::sent_by_system), r.text(media_field::packet), source, destination,
                     r.text(media_field::capture_time));
    }
}

// The name must be the label that speech_request was given, because sources wait under it. An
// empty file name means there is no audio; keep then decides whether the empty entry stays long or
// briefly.
void speech_audio_deliver(const str& name, const str& file, bool keep) {
    if (file.empty()) return send_empty_audio_file(name, keep);
    send_audio_file(name, file, keep);
}

void on_media_audio_request(const media_fields& f) {
    str name = f.text(media_field::file_name);
    str keep_text = f.text(media_field::keep);
    bool keep = keep_text == true_str;
    // Every prompt's first play asks for its file: a routine step, shown from
    // level 6 on; a file that cannot be read says so by itself.
    LOG_AT(log_media, 6, 0, format_text("Requesting audio file %s", {format_arg_str(name)}));
    // Tested before the name reaches the disk, the speech provider or the root database. The
    // refusal still sends an empty entry, so the source does not wait for the name forever.
    if (!media_path_allowed(name)) {
        LOG_AT(log_media, 2, 0, format_text("Media: Refusing audio file %s outside the root directory", {format_arg_str(name)}));
        send_empty_audio_file(name);
        return;
    }
    str file = name;
    if (name.starts_with("$s/")) {
        std::vector<str> parts = str_split(name, '/', -1);
        if (parts.size() >= 3) {
            str language = parts[1].empty() ? str("en") : parts[1];
            // Cut from the name and not taken from parts[2], because base64 text may contain '/'
            // and would be split. For "$s/de/aGVsbG8=" the offset is 3 + 2 + 1 = 6 and the text is
            // "hello"; an empty language gives offset 4.
            str text = base64_decode(name.substr(3 + parts[1].length() + 1));
            // The name depends only on language and text, so a repeated request finds the file
            // made earlier and needs no new synthesis.
            file = format_text("audio_%s/synth/%s.wav", {format_arg_str(language), format_arg_str(md5_hex(text))});
            // A second test is needed because the language part comes from the request and now
            // forms part of a new path.
            if (!media_path_allowed(file)) {
                LOG_AT(log_media, 2, 0,
                       format_text("Media: Refusing audio file %s outside the root directory", {format_arg_str(file)}));
                send_empty_audio_file(name);
                return;
            }
            // An existing file with content skips the speech request. If the provider does not
            // take the request, the code goes on and tries to fetch or read the file.
            if (!file_not_empty(file) && speech_request(str("text"), name, file, text, language, keep_text)) return;
        }
    } else if (name.starts_with("audio_") && !file_not_empty(name) &&
               speech_request(str("file"), name, name, str(), str(), keep_text)) {
        return;
    }
    if (storage_rootdb_configured() && root_database_client_registered()) {
        // The argument is the flag, a blank and the label, just as audio_file_fetched takes it
        // apart. The label travels there because the fetch itself knows only the file's path.
        file_fetch_start(keep_text + str(" ") + name, file, audio_file_fetched);
        return;
    }
    send_audio_file(name, file, keep);
}

bool audio_file_obtainable(const str& name) {
    if (!media_path_allowed(name)) return false;
    // A configured root database is enough for true without being asked, so true does not promise
    // that the file exists. Without one, the file must be on the local disk and not empty.
    return storage_rootdb_configured() || file_not_empty(name);
}

void on_media_fax_progress(const media_fields& f) {
    int index = f.number(media_field::fax_port_index, -1);
    // The port is looked up only to see that it still exists; the receiver gets the call object's
    // number instead of the index.
    if (!call_port_leg(index)) return;
    fax_call_progress(port_events().call_object(index), f.text(media_field::fax_progress_json),
                      f.text(media_field::fax_data));
}
