// Listening to calls: 100 calls, each of a tapped port and its far port
// linked to each other, and a supervisor's port listening to the tapped one,
// as the call tap sets them up through the media commands. Every 10 ms each
// call's two parties send PCMU to each other and all three ports make the
// next 10 ms they send (the tapped port's mix going to its listener). The
// figure is the media thread's CPU microseconds per listened call and
// second of audio, against a budget of 60; no other program here taps calls
// like this, so there is no peer.
#include "bench/core/bench_ratio.h"
#include "core/str.h"
#include "media/codec_registry.h"
#include "media/media_commands.h"
#include "media/media_engine.h"
#include "media/media_fields.h"
#include "media/media_port.h"
#include "media/media_protocol.h"
#include "media/media_sources.h"
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr int calls = 100;
constexpr int seconds = 20;

str port_field(int index) { return media_field_item(media_field::port_index, index); }

// 10 ms of a PCMU tone.
str ulaw_frame(int hz, int n) {
    str out;
    char* p = out.writable(80);
    for (int i = 0; i < 80; i++) {
        int v = int(8000 * std::sin(2 * M_PI * hz * (n * 80 + i) / 8000.0));
        int sign = v < 0 ? 0x80 : 0, magnitude = std::min(std::abs(v), 32635) + 0x84, exponent = 7;
        for (int mask = 0x4000; exponent > 0 && !(magnitude & mask); mask >>= 1) exponent--;
        p[i] = char(~(sign | (exponent << 4) | ((magnitude >> (exponent + 3)) & 0x0F)) & 0xFF);
    }
    return out;
}

}  // namespace

int main() {
    codec_registry_init();
    auto tapped = [](int c) { return 100 + 3 * c; };
    auto far = [](int c) { return 101 + 3 * c; };
    auto supervisor = [](int c) { return 102 + 3 * c; };
    for (int c = 0; c < calls; c++) {
        for (int p : {tapped(c), far(c), supervisor(c)}) run_media_command(int(media_command::create_port), port_field(p));
        run_media_command(int(media_command::change_targets),
                          port_field(tapped(c)) + media_field_item(media_field::target_add, far(c)));
        run_media_command(int(media_command::change_targets),
                          port_field(far(c)) + media_field_item(media_field::target_add, tapped(c)));
        run_media_command(int(media_command::change_listeners),
                          port_field(tapped(c)) + media_field_item(media_field::listener_add, supervisor(c)));
    }
    std::vector<str> user_audio, far_audio;
    for (int n = 0; n < 50; n++) {
        user_audio.push_back(ulaw_frame(1000, n));
        far_audio.push_back(ulaw_frame(500, n));
    }
    long heard = 0;
    double start = bench::thread_cpu_ms();
    for (int tick = 0; tick < seconds * 100; tick++)
        for (int c = 0; c < calls; c++) {
            rtp_port* x = media_port_at(tapped(c));
            rtp_port* y = media_port_at(far(c));
            rtp_port* s = media_port_at(supervisor(c));
            add_audio(*y, x->id, 0, codec_pcmu, user_audio[size_t(tick % 50)]);
            add_audio(*x, y->id, 0, codec_pcmu, far_audio[size_t(tick % 50)]);
            get_10ms(*x, codec_pcmu);
            get_10ms(*y, codec_pcmu);
            str out = get_10ms(*s, codec_pcmu);
            // PCMU silence is 0xFF (or 0x7F); anything else is audio heard.
            for (int i = 0; i < out.length(); i++)
                if ((out.data()[i] & 0x7F) != 0x7F) {
                    heard++;
                    break;
                }
        }
    double used_ms = bench::thread_cpu_ms() - start;
    for (int c = 0; c < calls; c++)
        for (int p : {tapped(c), far(c), supervisor(c)}) run_media_command(int(media_command::delete_port), port_field(p));
    close_thread_pipes();
    if (heard == 0) {
        fprintf(stderr, "the supervisors heard nothing\n");
        return 1;
    }
    bench::print_budget("call_tap_listen", used_ms * 1000.0 / (calls * double(seconds)), 60, "us/s");
    return 0;
}
