// Transcoding between a PCMU leg and an Opus leg: connected media ports fed
// one packet per 20 ms on each leg through the receive path, the 10 ms send
// clock decoding, mixing, encoding and packetising on a pinned clock (the
// ports have no sockets, so the figure is the media work without the system
// calls the relay pays too). One channel is both directions of one call. The
// peer is libopus itself with the same coder settings (8000 Hz, one channel,
// VoIP, complexity 1): one encode and one decode per 20 ms, which is the Opus
// share of a channel. Also the heap a connected call costs (two ports with
// their Opus states and input slots).
#include "bench/core/bench_ratio.h"
#include "config/settings.h"
#include "core/clock.h"
#include "core/timer.h"
#include "media/codec_registry.h"
#include "media/codecs.h"
#include "media/media_engine.h"
#include "media/media_port.h"
#include "media/rtp_send.h"
#include "media/settings_media.h"
#include "net/ip_port.h"
#include <cmath>
#include <cstdio>
#include <cstring>
#include <malloc.h>
#include <opus/opus.h>
#include <sys/resource.h>
#include <vector>

namespace {

constexpr int pcmu_type = 0;
constexpr int opus_type = 111;
constexpr int stream_packets = 250;   // 5 s of audio, repeated

usec_time fake_now;
usec_time fake_clock() { return fake_now; }

double thread_cpu_seconds() {
    rusage u;
    getrusage(RUSAGE_THREAD, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

size_t heap() {
    struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

str rtp_packet(int pt, int seq, uint32_t ts, uint32_t ssrc, const str& payload) {
    char h[12] = {char(0x80),       char(pt),           char(seq >> 8),    char(seq),
                  char(ts >> 24),   char(ts >> 16),     char(ts >> 8),     char(ts),
                  char(ssrc >> 24), char(ssrc >> 16),   char(ssrc >> 8),   char(ssrc)};
    return str(h, 12) + payload;
}

// 20 ms of a 1 kHz tone at 8000 Hz, packet by packet.
std::vector<str> tone_frames() {
    std::vector<str> frames;
    for (int p = 0; p < stream_packets; p++) {
        str samples;
        char* w = samples.writable(320);
        for (int i = 0; i < 160; i++) {
            int16_t v = int16_t(8000 * std::sin(2 * M_PI * 1000 * (p * 160 + i) / 8000.0));
            memcpy(w + 2 * i, &v, 2);
        }
        frames.push_back(samples);
    }
    return frames;
}

OpusEncoder* peer_encoder() {
    int error = 0;
    OpusEncoder* e = opus_encoder_create(8000, 1, OPUS_APPLICATION_VOIP, &error);
    opus_encoder_ctl(e, OPUS_SET_COMPLEXITY(1));
    return e;
}

// The Opus packets of the tone, as an Opus phone would send them.
std::vector<str> opus_packets(const std::vector<str>& frames) {
    OpusEncoder* e = peer_encoder();
    std::vector<str> out;
    unsigned char packet[400];
    for (const str& f : frames) {
        int n = opus_encode(e, reinterpret_cast<const opus_int16*>(f.data()), 160, packet, sizeof packet);
        out.push_back(str(reinterpret_cast<const char*>(packet), n > 0 ? n : 0));
    }
    opus_encoder_destroy(e);
    return out;
}

ip_port loopback(int port_number) { return ip_port(ip_adr_from_text(str("127.0.0.1")), port_number); }

rtp_port& leg(int index, int type, int codec, int remote) {
    media_ports.create(index);
    rtp_port& port = *media_port_at(index);
    port.payload_map.add(type, codec);
    port.payload_map.send_codec = codec;
    port.rtp_remote = loopback(remote);
    return port;
}

// Pairs 2k+1 (PCMU) and 2k+2 (Opus), connected both ways and sending.
void connect_calls(int calls) {
    for (int k = 0; k < calls; k++) {
        rtp_port& a = leg(2 * k + 1, pcmu_type, codec_pcmu, 20000 + 2 * k);
        rtp_port& b = leg(2 * k + 2, opus_type, codec_opus, 30000 + 2 * k);
        a.connect_peer(b.id);
        b.connect_peer(a.id);
        start_sending(a);
        start_sending(b);
    }
}

// Feeds every call `packets` packets per leg, 20 ms apart, with the send clock
// running between them; the packets the ports sent.
unsigned run_calls(int calls, int packets, const std::vector<str>& pcmu, const std::vector<str>& opus) {
    for (int p = 0; p < packets; p++) {
        int i = p % stream_packets;
        for (int k = 0; k < calls; k++) {
            rtp_port& a = *media_port_at(2 * k + 1);
            rtp_port& b = *media_port_at(2 * k + 2);
            str pa = rtp_packet(pcmu_type, p + 1, uint32_t(160 * p), 0x1000 + k, pcmu[size_t(i)]);
            str pb = rtp_packet(opus_type, p + 1, uint32_t(960 * p), 0x2000 + k, opus[size_t(i)]);
            process_rtp(a, pa, a.rtp_remote, fake_now, pa.length());
            process_rtp(b, pb, b.rtp_remote, fake_now, pb.length());
        }
        for (int tick = 0; tick < 2; tick++) {
            fake_now.v += 10000;
            rtp_timer_queue.run_due(fake_now);
        }
    }
    unsigned sent = 0;
    for (int k = 0; k < 2 * calls; k++) sent += media_port_at(k + 1)->packets_sent;
    return sent;
}

}  // namespace

int main() {
    codec_registry_init();
    for (const char* name : {"packet_size", "comfort_noise_level", "allow_pass_through", "keep_alive_threshold",
                             "symmetrical_rtp"})
        media_setting_apply(str(name), setting_value(setting_index_by_name(str(name))));
    fake_now = usec_time(uint64_t(5000000));
    scheduler_set_test_source(fake_clock);
    std::vector<str> frames = tone_frames();
    std::vector<str> pcmu, opus = opus_packets(frames);
    for (const str& f : frames) pcmu.push_back(ulaw_encode(f));

    // Ours: 100 calls for 10 s of audio, after a warm-up second.
    const int calls = 100, packets = 500;
    connect_calls(calls);
    run_calls(calls, 50, pcmu, opus);
    unsigned sent_before = run_calls(calls, 0, pcmu, opus);
    double start = thread_cpu_seconds();
    unsigned sent = run_calls(calls, packets, pcmu, opus) - sent_before;
    double ours_cost = (thread_cpu_seconds() - start) / (double(calls) * packets);   // per channel per 20 ms
    if (sent < unsigned(2 * calls * packets * 9 / 10)) {
        fprintf(stderr, "the ports sent %u of %d packets\n", sent, 2 * calls * packets);
        return 1;
    }
    media_engine_reset();
    close_thread_pipes();

    // libopus: one encode and one decode of 20 ms.
    OpusEncoder* e = peer_encoder();
    int error = 0;
    OpusDecoder* d = opus_decoder_create(8000, 1, &error);
    unsigned char packet[400];
    opus_int16 decoded[960];
    const int peer_frames = 20000;
    start = thread_cpu_seconds();
    for (int p = 0; p < peer_frames; p++) {
        const str& f = frames[size_t(p % stream_packets)];
        int n = opus_encode(e, reinterpret_cast<const opus_int16*>(f.data()), 160, packet, sizeof packet);
        if (opus_decode(d, packet, n, decoded, 960, 0) < 0) abort();
    }
    double peer_cost = (thread_cpu_seconds() - start) / peer_frames;
    opus_encoder_destroy(e);
    opus_decoder_destroy(d);

    // Channels one core carries: 50 packets a second per direction.
    double ours_channels = 1.0 / (50 * ours_cost);
    double peer_channels = 1.0 / (50 * peer_cost);
    printf("transcode_pcmu_opus: %.0f channels per core (%.1f us per channel per 20 ms; libopus alone %.1f us)\n",
           ours_channels, ours_cost * 1e6, peer_cost * 1e6);
    bench::print_ratio("transcode_pcmu_opus", ours_channels, "libopus", peer_channels, "channels/core", 0.75);

    // Memory of a connected call, its Opus states in use.
    const int memory_calls = 200;
    size_t before = heap();
    connect_calls(memory_calls);
    run_calls(memory_calls, 10, pcmu, opus);
    size_t after = heap();
    printf("transcode_call_memory: %.0f bytes per connected call (two ports with Opus states; a port record is %zu "
           "bytes, an Opus encoder and decoder %d)\n",
           double(after - before) / memory_calls, sizeof(rtp_port),
           opus_encoder_get_size(1) + opus_decoder_get_size(1));
    media_engine_reset();
    close_thread_pipes();
    scheduler_set_test_source(nullptr);
    return 0;
}
