#include "app/media_thread.h"
#include "app/call_control.h"
#include "app/call_ports.h"
#include "app/media_engine.h"
#include "app/media_event_handlers.h"
#include "app/media_files.h"
#include "app/process_settings.h"
#include "config/settings.h"
#include "core/format.h"
#include "core/log.h"
#include "core/mutex_debug_levels.h"
#include "core/named_mutex.h"
#include "core/tlv.h"
#include "net/ip_port.h"
#include <pthread.h>

namespace {

// The affinity text as the control thread read it before the media thread
// existed; the media thread must not read the control thread's settings.
str affinity_at_start;

// 'D': stream audio of a port.
void on_stream_audio(const media_fields& f) {
    call_port* port = call_port_find(f.number(56, -1));
    if (!port) return;
    str kind = f.text(79);
    if (kind == "ts") {
        if (port->transcription_start.is_zero()) port->transcription_start = usec_time::now();
        port->transcription += f.text(37);
        if (f.flag(120)) port_transcription_flush(*port);
    } else if (kind == "js") {
        script_stream(call_port_call_object(port->index), f.text(37));
    }
}

// '-': a packet on the media port that is not RTP.
void on_media_packet(const media_fields& f) {
    call_port* port = call_port_find(f.number(56, -1));
    str packet = f.text(37);
    if (!port || packet.empty()) return;
    ip_port source(f.text(130), f.number(131, 0));
    int first = packet.at(0);
    if (first == 0 || first == 1) on_stun(*port, packet, source);
    else if (first >= 20 && first <= 23) dtls_input(*port, packet, source);
}

void on_rtp_arrival(const media_fields& f) {
    call_port* port = call_port_find(f.number(56, -1));
    if (port) rtp_arrival(*port, f.flag(44));
}

void on_busy_tone(const media_fields& f) {
    call_port* port = call_port_find(f.number(56, -1));
    if (!port) return;
    port->reason = str("Preemption;cause=3;text=\"Busy Tone\"");
    call_port_log(*port, log_media, 5,
                  format_text("Hangup tone detected on call from %s to %s",
                              {format_arg_str(port->from.uri.to_text()), format_arg_str(port->to.uri.to_text())}));
    forced_cleanup(*port, str("busy"));
    port->sending_media = false;
}

void on_hangup_tone(const media_fields& f) {
    call_port* port = call_port_find(f.number(56, -1));
    if (!port) return;
    str reason = f.text(102);
    call_port_log(*port, log_media, 5, format_text("Hangup tone because of \"%s\"", {format_arg_str(reason)}));
    forced_cleanup(*port, reason);
    port->sending_media = false;
}

void handle_event(int tag, const str& value) {
    media_fields f(value);
    switch (tag) {
    case '1': on_media_log(f); break;
    case '3': on_media_load(f); break;
    case '4': on_media_port_deleted(f); break;
    case 'D': on_stream_audio(f); break;
    case '-': on_media_packet(f); break;
    case '%': on_media_dtmf(f); break;
    case ',': on_media_capture(f); break;
    case '2': call_playback_ended(f.number(56, -1), f.text(48)); break;
    case '9': media_file_written(f.number(39, 0), f.text(66), f.text(48)); break;
    case '>': on_media_audio_request(f); break;
    case '?': media_file_delete(f.text(48), f.number(39, 0)); break;
    case '@': media_file_write(f.text(48), f.text(21)); break;
    case 'A': media_file_append(f.text(48), f.text(21)); break;
    case 'B': media_file_finish(f.text(48), f.text(80)); break;
    case '.': on_rtp_arrival(f); break;
    case '/': on_busy_tone(f); break;
    case '0': on_hangup_tone(f); break;
    case '=': on_media_fax_progress(f); break;
    default: break;
    }
}

}  // namespace

media_fields::media_fields(const str& value) {
    str rest = value;
    int code = 0;
    str field;
    while (tlv_decode_next(rest, code, field)) {
        values[code] = field;
        if (code == 66) all_66.push_back(field);
    }
}

str media_fields::text(int code) const {
    auto it = values.find(code);
    return it == values.end() ? str() : it->second;
}

int media_fields::number(int code, int fallback) const {
    auto it = values.find(code);
    return it == values.end() ? fallback : it->second.to_int();
}

bool media_fields::flag(int code) const { return text(code) == true_str; }

void apply_thread_level(const str& text) { mutex_debug_levels_set(text); }

void dispatch_media_events(str& buffer) {
    int tag = 0;
    str value;
    while (tlv_decode_next(buffer, tag, value)) handle_event(tag, value);
}

void* qthread_rtp_func(void*) {
    // The AES tables of the SRTP cipher are constant data; nothing to build.
    srv_run_mutex.lock("qthread_rtp_func", 1);
    int priority = set_realtime_scheduling();
    if (priority < 0) post_port_text_to_main(1, str("Could not set scheduling priority"));
    else post_port_text_to_main(5, format_text("Set scheduling priority to %d", {format_arg_int(priority)}));
    set_cpu_affinity(affinity_at_start);
    run_quilmsv_rtp();
    return nullptr;
}

void start_media_thread() {
    if (log_enabled(log_general, 5)) log_message(log_general, 5, 0, str("Starting threads"));
    set_str_mutex_debug_level(0);
    ctrl_run_mutex.set_name("ctrl_run_mutex");
    srv_run_mutex.set_name("srv_run_mutex");
    apply_thread_level(setting_value(setting_thread_level));
    affinity_at_start = setting_value(setting_affinity_mask);
    named_mutex_enable();
    pthread_t thread;
    if (pthread_create(&thread, nullptr, qthread_rtp_func, nullptr) == 0) {
        pthread_detach(thread);
    } else if (log_enabled(log_general, 0)) {
        log_message(log_general, 0, 0, str("Could not create the media thread"));
    }
}
