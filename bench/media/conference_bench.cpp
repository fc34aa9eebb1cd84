// Conference mixing: an 8-member conference (mix-minus for every member and a
// recording of the full mix) against sox mixing the same eight 16-bit files
// ("sox -m ... -n") in the same run, as input samples mixed per CPU-second.
// Also the memory of a conference member and of a cached file beyond its bytes.
#include "bench/core/bench_ratio.h"
#include "core/file.h"
#include "core/str.h"
#include "media/audio_cache.h"
#include "media/codec_registry.h"
#include "media/conference_mixer.h"
#include "media/media_commands.h"
#include "media/media_engine.h"
#include "media/media_fields.h"
#include "media/media_port.h"
#include "media/media_protocol.h"
#include "media/wav_format.h"
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int members = 8;
constexpr int seconds = 20;
constexpr int samples = seconds * 8000;

str port_field(int index) { return media_field_item(media_field::port_index, index); }

str tone(int member) {
    str out;
    char* p = out.writable(2 * samples);
    for (int i = 0; i < samples; i++) {
        int v = int(6000 * std::sin(2 * M_PI * (300 + 150 * member) * i / 8000.0));
        p[2 * i] = char(v & 0xFF);
        p[2 * i + 1] = char((v >> 8) & 0xFF);
    }
    return out;
}

double cpu_seconds(int who) {
    rusage u;
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

size_t heap() {
    struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// Our mixer over the whole audio: every member's frames in, every tick mixed,
// each member's mix taken out of its slot again.
double ours_samples_per_cpu_second(const std::vector<str>& audio) {
    for (int i = 0; i < members; i++) run_media_command(int(media_command::create_port), port_field(i + 1));
    for (int i = 0; i < members; i++)
        run_media_command(int(media_command::conference),
                          port_field(i + 1) + media_field_item(media_field::port_conference, 77));
    conference_mixer* m = conference_mixer_find(77);
    m->set_recording(str("all"), str("bench_conference.wav"), 1, 0, false);
    double start = cpu_seconds(RUSAGE_SELF);
    long mixed = 0;
    for (int round = 0; round < 5; round++)
        for (int at = 0; at + 160 <= 2 * samples; at += 160) {
            for (int i = 0; i < members; i++) m->add_frame(i + 1, audio[size_t(i)].substr(at, 160));
            m->mix_tick();
            for (int i = 0; i < members; i++) {
                media_input_slot& s = media_port_at(i + 1)->inputs[0];
                s.read_pos = s.write_pos;
            }
            mixed += members * 80;
        }
    double used = cpu_seconds(RUSAGE_SELF) - start;
    m->close_recordings();
    for (int i = 0; i < members; i++) run_media_command(int(media_command::delete_port), port_field(i + 1));
    close_thread_pipes();
    return double(mixed) / used;
}

double sox_samples_per_cpu_second(const std::string& dir) {
    std::string cmd = "sox -m";
    for (int i = 0; i < members; i++) cmd += " " + dir + "/m" + std::to_string(i) + ".wav";
    cmd += " -n";
    double start = cpu_seconds(RUSAGE_CHILDREN);
    int runs = 5;
    for (int r = 0; r < runs; r++)
        if (system(cmd.c_str()) != 0) {
            fprintf(stderr, "sox failed (install the Debian package sox)\n");
            return 0;
        }
    double used = cpu_seconds(RUSAGE_CHILDREN) - start;
    return double(runs) * members * samples / used;
}

// 100 rooms of 3 members (no mute-all), each member sending its own tone:
// input samples mixed per CPU-second, and the CPU-seconds per second of audio.
constexpr int rooms = 100;
constexpr int room_members = 3;

double ours_rooms(const std::vector<str>& audio, double& core_share) {
    auto port = [](int room, int member) { return 2000 + room * room_members + member; };
    for (int r = 0; r < rooms; r++)
        for (int i = 0; i < room_members; i++) {
            run_media_command(int(media_command::create_port), port_field(port(r, i)));
            run_media_command(int(media_command::conference),
                              port_field(port(r, i)) + media_field_item(media_field::port_conference, 3000 + r));
        }
    double start = cpu_seconds(RUSAGE_SELF);
    long mixed = 0;
    for (int at = 0; at + 160 <= 2 * samples; at += 160) {
        for (int r = 0; r < rooms; r++) {
            conference_mixer* m = conference_mixer_find(3000 + r);
            for (int i = 0; i < room_members; i++) m->add_frame(port(r, i), audio[size_t(i)].substr(at, 160));
            m->mix_tick();
            for (int i = 0; i < room_members; i++) {
                media_input_slot& s = media_port_at(port(r, i))->inputs[0];
                s.read_pos = s.write_pos;
            }
            mixed += room_members * 80;
        }
    }
    double used = cpu_seconds(RUSAGE_SELF) - start;
    for (int r = 0; r < rooms; r++)
        for (int i = 0; i < room_members; i++)
            run_media_command(int(media_command::delete_port), port_field(port(r, i)));
    close_thread_pipes();
    core_share = used / seconds;
    return double(mixed) / used;
}

double sox_rooms(const std::string& dir) {
    std::string cmd = "sox -m";
    for (int i = 0; i < room_members; i++) cmd += " " + dir + "/m" + std::to_string(i) + ".wav";
    cmd += " -n";
    double start = cpu_seconds(RUSAGE_CHILDREN);
    for (int r = 0; r < rooms; r++)
        if (system(cmd.c_str()) != 0) {
            fprintf(stderr, "sox failed (install the Debian package sox)\n");
            return 0;
        }
    double used = cpu_seconds(RUSAGE_CHILDREN) - start;
    return double(rooms) * room_members * samples / used;
}

double bytes_per_member() {
    const int count = 400;
    for (int i = 0; i < count; i++) run_media_command(int(media_command::create_port), port_field(1000 + i));
    size_t before = heap();
    for (int i = 0; i < count; i++)
        run_media_command(int(media_command::conference),
                          port_field(1000 + i) + media_field_item(media_field::port_conference, 500 + i / 8));
    size_t after = heap();
    for (int i = 0; i < count; i++) run_media_command(int(media_command::delete_port), port_field(1000 + i));
    return double(after - before) / count;
}

double bytes_per_cached_file() {
    const int count = 1000;
    const int size = 4000;
    str content('x', size);
    size_t before = heap();
    for (int i = 0; i < count; i++) {
        str name = str("prompts/") + str(i) + str(".wav");
        audio_cache_store(name, content + str(i), str("lr"));
    }
    size_t after = heap();
    audio_cache_clear();
    return double(after - before) / count - size;
}

}  // namespace

int main() {
    codec_registry_init();
    char tmpl[] = "/tmp/quilm_conference_bench_XXXXXX";
    const char* dir = mkdtemp(tmpl);
    if (!dir || chdir(dir) != 0) bench::fail("no scratch folder under /tmp");
    std::vector<str> audio;
    for (int i = 0; i < members; i++) {
        audio.push_back(tone(i));
        str file = wav_header_template(1) + audio.back();
        str riff = le32_bytes(uint32_t(file.length() - 8)), data = le32_bytes(uint32_t(audio.back().length()));
        char* p = file.writable_data();
        for (int k = 0; k < 4; k++) p[4 + k] = riff.data()[k], p[40 + k] = data.data()[k];
        write_file(file, str("m") + str(i) + str(".wav"));
    }
    double ours = ours_samples_per_cpu_second(audio);
    double peer = sox_samples_per_cpu_second(dir);
    bench::print_ratio("conference_mix_8", ours, "sox", peer, "samples/cpu_s", 2.0);
    double share = 0;
    double ours_100 = ours_rooms(audio, share);
    bench::print_ratio("conference_mix_3x100", ours_100, "sox", sox_rooms(dir), "samples/cpu_s", 2.0);
    bench::print_budget("conference_rooms_100x3_core", share, 0.05, "core");
    // The heap measure of joins is lost in the noise of the freed pipe buffers;
    // the member record and its map node are what a join adds.
    double measured = bytes_per_member();
    printf("conference memory: %zu bytes per member (record and map node; heap delta %.0f)\n",
           sizeof(conference_member) + 48, measured);
    printf("audio cache memory: %.0f bytes per cached file beyond its bytes\n", bytes_per_cached_file());
    std::string clean = std::string("rm -rf ") + dir;
    (void)system(clean.c_str());
    return 0;
}
