// Shared by the media tests: a loaded root directory, the media engine's own
// registrations, and recording fakes in place of what the call logic, the
// scripts and the web server above register; the port table, the pipes and
// the handlers' clocks start afresh.
#pragma once
#include "calls/call_facts.h"
#include "calls/call_objects.h"
#include "core/str.h"
#include "core/tlv.h"
#include "media/call_port_media.h"
#include "media/codec_registry.h"
#include "media/media_engine.h"
#include "media/media_event_handlers.h"
#include "media/media_fields.h"
#include "media/media_port.h"
#include "media/media_start.h"
#include "media/wav_format.h"
#include "sip/call_ports.h"
#include "tests/common/call_port_rows.h"
#include "tests/common/loaded_dir.h"
#include "tests/common/rtp_commands.h"
#include "calls/call_records.h"
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace media_test {

inline std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }

// A non-blocking UDP socket bound on the loopback at a port the kernel picks;
// for IPv4 the port goes to port_number (when given).
inline int bound_socket(int* port_number, bool ipv6 = false) {
    int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    if (ipv6) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        return fd;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    if (port_number) *port_number = ntohs(a.sin_port);
    return fd;
}

// Every datagram waiting on the test's socket, in arrival order.
inline std::vector<str> drain(int fd) {
    std::vector<str> out;
    char b[2048];
    for (;;) {
        ssize_t n = recv(fd, b, sizeof b, MSG_DONTWAIT);
        if (n <= 0) break;
        out.push_back(str(b, int(n)));
    }
    return out;
}

// The parts a port makes on first use that it has now, by name: "" for a
// port that made none.
inline std::string made_parts(const rtp_port& port) {
    std::string out;
    auto note = [&out](bool made, const char* name) {
        if (made) out += out.empty() ? name : std::string(" ") + name;
    };
    note(port.video_state != nullptr, "video");
    note(port.t38_state != nullptr, "t38");
    note(port.playout_state != nullptr, "prompt");
    note(port.music_state != nullptr, "music");
    note(port.recording_store != nullptr, "recording");
    note(port.burst_state != nullptr, "bursts");
    note(port.decoding_state != nullptr, "decoding");
    note(port.stream_set != nullptr, "streams");
    note(port.srtp_state != nullptr, "srtp");
    note(port.tones != nullptr, "tones");
    note(port.digits != nullptr, "digits");
    note(port.peer_lines != nullptr, "peer_lines");
    return out;
}

// A fresh media port at that index with the payload types (type, codec), the
// codec it sends, and every log line, so that a failing test shows the steps.
inline rtp_port& make_port(int index, std::initializer_list<std::pair<int, int>> types, int send_codec) {
    media_ports.create(index);
    rtp_port& port = *media_port_at(index);
    for (const auto& [pt, codec] : types) port.payload_map.add(pt, codec);
    port.payload_map.send_codec = send_codec;
    port.log_level = 9;
    return port;
}

// A WAV file of the format code with the data as given, its sizes filled in.
inline str wav_file(int code, const str& data) {
    str out = wav_header_template(code) + data;
    char* p = out.writable_data();
    uint32_t riff = uint32_t(out.length() - 8), size = uint32_t(data.length());
    int data_size_at = code == 49 ? 56 : 40;
    for (int i = 0; i < 4; i++) {
        p[4 + i] = char(riff >> (8 * i));
        p[data_size_at + i] = char(size >> (8 * i));
    }
    return out;
}

// The texts written to call objects' logs.
inline std::vector<std::string>& call_log() {
    static std::vector<std::string> lines;
    return lines;
}
inline bool call_logged(const std::string& text) {
    for (const std::string& t : call_log())
        if (t == text) return true;
    return false;
}
// Every other request to the areas above, one line each, in order.
inline std::vector<std::string>& asked() {
    static std::vector<std::string> lines;
    return lines;
}

inline void fake_cobj_log(int, int, int, int, const str& text, const str&) { call_log().push_back(s(text)); }
inline void fake_hangup(int call, int code, const str& reason, bool immediate) {
    asked().push_back("hangup " + std::to_string(call) + " " + std::to_string(code) + " " + s(reason) +
                      (immediate ? " now" : " later"));
}
inline void fake_port_closed(const str& index, const str& returned, const str&) {
    asked().push_back("port closed " + s(index) + " " + s(returned));
}
inline void fake_playback_ended(int index, const str& file) {
    asked().push_back("playback ended " + std::to_string(index) + " " + s(file));
}
inline void fake_dtmf(int index, char key) { asked().push_back("dtmf " + std::to_string(index) + " " + key); }
inline void fake_dtlsclean(int call) { asked().push_back("dtlsclean " + std::to_string(call)); }
inline void fake_fax(int call, const str& state, const str& page, const str& pages, const str&) {
    asked().push_back("fax " + std::to_string(call) + " " + s(state) + " " + s(page) + "/" + s(pages));
}
inline void fake_written(int tenant, const str& preview, const str& file) {
    asked().push_back("written " + std::to_string(tenant) + " " + s(preview) + " " + s(file));
}
inline void fake_script_stream(int call, const str& audio) {
    asked().push_back("script stream " + std::to_string(call) + " " + s(audio));
}
inline bool fake_speech(const str& type, const str& name, const str&, const str&, const str&, const str&) {
    asked().push_back("speech " + s(type) + " " + s(name));
    return true;
}
inline void fake_websocket(int account, const str& text) {
    asked().push_back("websocket " + std::to_string(account) + " " + s(text));
}

// The commands written to the RTP thread so far (the pipes must be open).
inline std::vector<std::pair<int, media_fields>> posted_commands() {
    return rtp_commands::posted(nullptr, rtp_commands::settings_too::yes);
}

// A call port at exactly that index (free before): the ports allocated below it
// on the way are taken out again.
inline call_port& call_port_at(int index, const char* call_id) {
    std::vector<int> below;
    int got;
    while ((got = allocate_call_port(str(call_id))) != index) below.push_back(got);
    for (int other : below) {
        auto range = call_port_index.equal_range(str(call_id));
        for (auto it = range.first; it != range.second; ++it)
            if (it->second == other) {
                call_port_index.erase(it);
                break;
            }
        call_ports.remove(other);
    }
    return call_ports.at(index);
}

class media_dir_test : public loaded_dir_test {
protected:
    // The row in force before the test, put back at its end (the test's own
    // is the one media_start registers in SetUp); what the call logic
    // answers of ports, from the call handling's facts.
    stand_in_rows::scoped_media_row media;
    stand_in_rows::scoped_events_row events{stand_in_rows::scoped_events_row::from_empty{}};

    void SetUp() override {
        call_port_media_withdraw();
        media_start();
        events.row.dtmf_process = fake_dtmf;
        events.row.call_object = call_facts_port_call_object;
        events.row.leg = call_facts_port_leg;
        events.row.leg_registration = call_facts_leg_registration;
        events.apply();
        saved_log = cobj_log.current();
        saved_hangup = cobj_hangup.current();
        saved_closed = call_leg_port_closed.current();
        saved_playback = call_playback_ended.current();
        saved_dtlsclean = dtlsclean_send.current();
        saved_fax = fax_job_progress.current();
        saved_written = media_file_written.current();
        saved_stream = script_stream.current();
        saved_speech = speech_request.current();
        saved_websocket = account_websocket_send.current();
        cobj_log.provide(fake_cobj_log);
        cobj_hangup.provide(fake_hangup);
        call_leg_port_closed.provide(fake_port_closed);
        call_playback_ended.provide(fake_playback_ended);
        dtlsclean_send.provide(fake_dtlsclean);
        fax_job_progress.provide(fake_fax);
        media_file_written.provide(fake_written);
        script_stream.provide(fake_script_stream);
        speech_request.provide(fake_speech);
        account_websocket_send.provide(fake_websocket);
        call_log().clear();
        asked().clear();
        loaded_dir_test::SetUp();
        // The call handling answers what this area reads of calls and legs.
        call_facts_register();
        reset_runtime();
    }

    void TearDown() override {
        reset_runtime();
        loaded_dir_test::TearDown();
        cobj_log.provide(saved_log);
        cobj_hangup.provide(saved_hangup);
        call_leg_port_closed.provide(saved_closed);
        call_playback_ended.provide(saved_playback);
        dtlsclean_send.provide(saved_dtlsclean);
        fax_job_progress.provide(saved_fax);
        media_file_written.provide(saved_written);
        script_stream.provide(saved_stream);
        speech_request.provide(saved_speech);
        account_websocket_send.provide(saved_websocket);
    }

    static void reset_runtime() {
        call_ports_shutdown();
        close_thread_pipes();
        media_engine_reset();
        audio_cache_clear();
        media_handlers_set_clocks(nullptr, nullptr);
        cobjs.clear();
        legs.clear();
    }

private:
    decltype(cobj_log)::function saved_log = nullptr;
    decltype(cobj_hangup)::function saved_hangup = nullptr;
    decltype(call_leg_port_closed)::function saved_closed = nullptr;
    decltype(call_playback_ended)::function saved_playback = nullptr;
    decltype(dtlsclean_send)::function saved_dtlsclean = nullptr;
    decltype(fax_job_progress)::function saved_fax = nullptr;
    decltype(media_file_written)::function saved_written = nullptr;
    decltype(script_stream)::function saved_stream = nullptr;
    decltype(speech_request)::function saved_speech = nullptr;
    decltype(account_websocket_send)::function saved_websocket = nullptr;
};

}  // namespace media_test
