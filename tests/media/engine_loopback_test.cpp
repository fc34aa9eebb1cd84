// The media engine on loopback with Python RTP endpoints, the root directory
// served and written by the control thread's own handlers: prompts arrive as
// the files' bytes without a gap, a stereo recording of a connected call holds
// each side on its channel, and a conference of three gives each member the
// other two (never itself) and records all three.
#include "config/settings.h"
#include "core/named_mutex.h"
#include "core/tlv.h"
#include "media/audio_cache.h"
#include "media/codec_registry.h"
#include "media/conference_mixer.h"
#include "media/media_engine.h"
#include "media/media_event_handlers.h"
#include "media/media_port.h"
#include "media/rtp_send.h"
#include "media/settings_media.h"
#include "media/wav_format.h"
#include "media_loop_harness.h"
#include "media_test_util.h"
#include "net/ip_port.h"
#include "tests/common/loopback.h"
#include "tests/common/peer.h"
#include <arpa/inet.h>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <map>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace engine_loopback_test {

using namespace media_harness;
using media_test::s;

using media_test::bound_socket;
using media_test::wav_file;

namespace {

using values = std::map<std::string, int>;

void write_file(const std::string& path, const str& content) {
    std::ofstream f(path, std::ios::binary);
    f.write(content.data(), content.length());
}

values parse_values(const std::string& out) {
    values v;
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(at, end - at);
        size_t eq = line.find('=');
        if (eq != std::string::npos) v[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
        at = end + 1;
    }
    return v;
}

class engine_loopback_test : public media_test::media_dir_test {
protected:
    loop_harness h;
    str pending;                  // event bytes not yet handed to the control side
    std::vector<event_seen> seen;

    void SetUp() override {
        media_test::media_dir_test::SetUp();
        h.open();
        codec_registry_init();
        audio_cache_clear();
        for (const char* name : {"packet_size", "comfort_noise_level", "allow_pass_through", "keep_alive_threshold",
                                 "symmetrical_rtp"})
            media_setting_apply(str(name), setting_value(setting_index_by_name(str(name))));
    }
    void TearDown() override {
        for (int fd : endpoint_fds) ::close(fd);
        endpoint_fds.clear();
        rtp_clock_stop();
        h.close();
        audio_cache_clear();
        media_test::media_dir_test::TearDown();
    }

    // One pass of the RTP thread, then the control thread's handlers take what
    // it posted (audio file requests are answered, recordings written).
    void turn(int wait_ms) {
        srv_run_mutex.lock("engine_loopback_test", 1);
        media_loop_pass(wait_ms);
        srv_run_mutex.unlock("engine_loopback_test", 1);
        str got;
        while (loop_harness::readable(event_pipe_read_fd())) got += read_event_pipe();
        if (got.empty()) return;
        str copy = got;
        int tag = 0;
        str value;
        while (tlv_decode_next(copy, tag, value)) seen.push_back({tag, value});
        pending += got;
        dispatch_media_events(pending);
        flush_command_pipe();
    }
    void settle() {
        for (int i = 0; i < 20; i++) turn(1);
    }

    // A PCMU port with its four audio sockets sending to the remote; its local
    // RTP port number.
    int setup_port(int index, int remote_port) {
        h.create(index);
        int number = 0;
        int rtp4 = bound_socket(&number, false), rtcp4 = bound_socket(nullptr, false);
        int rtp6 = bound_socket(nullptr, true), rtcp6 = bound_socket(nullptr, true);
        h.send(C::use_audio_ports, port_field(index) + field(F::local_port, number) + field(F::rtp4_descriptor, rtp4) +
                                       field(F::rtcp4_descriptor, rtcp4) + field(F::rtp6_descriptor, rtp6) +
                                       field(F::rtcp6_descriptor, rtcp6));
        payload_type_map map;
        map.add(0, codec_pcmu);
        map.preference = {codec_pcmu};
        map.send_codec = codec_pcmu;
        h.send(C::payload_type_map, port_field(index) + map.to_tlv());
        h.send(C::remote_addresses, port_field(index) + field(F::remote_rtp_address, ip_adr_from_text(str("127.0.0.1"))) +
                                        field(F::remote_rtp_port, remote_port));
        return number;
    }

    // Runs the Python endpoints while the engine turns; their key=value lines.
    values run_endpoints(const std::vector<std::string>& endpoints, int count) {
        std::string command = std::string(test_peer::python3_path) + " " + QUILM_SOURCE_DIR +
                              "/tests/media/rtp_tones.py run --count " + std::to_string(count) + " --dump " + dir;
        for (const std::string& e : endpoints) command += " --endpoint " + e;
        command += " 2>&1";
        FILE* child = popen(command.c_str(), "r");
        EXPECT_NE(child, nullptr);
        for (int fd : endpoint_fds) ::close(fd);
        endpoint_fds.clear();
        if (!child) return values();
        int fd = fileno(child);
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        std::string out;
        for (;;) {
            turn(5);
            char buffer[1024];
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n > 0) out.append(buffer, size_t(n));
            if (n == 0) break;
        }
        EXPECT_EQ(pclose(child), 0) << out;
        return parse_values(out);
    }

    values analyze(const std::string& wav) {
        std::string command = std::string(test_peer::python3_path) + " " + QUILM_SOURCE_DIR +
                              "/tests/media/rtp_tones.py analyze " + dir + "/" + wav + " 2>&1";
        FILE* child = popen(command.c_str(), "r");
        std::string out;
        char buffer[1024];
        size_t n;
        while (child && (n = fread(buffer, 1, sizeof buffer, child)) > 0) out.append(buffer, n);
        EXPECT_EQ(child ? pclose(child) : -1, 0) << out;
        return parse_values(out);
    }

    // An endpoint's socket, bound here and inherited by Python, so that no other
    // program can take its port in between; its port number goes to port_number.
    int endpoint_socket(int* port_number) {
        int fd = bound_socket(port_number);
        endpoint_fds.push_back(fd);
        return fd;
    }
    std::string endpoint(int fd, int to, int freq) {
        return std::to_string(fd) + ":" + std::to_string(to) + ":" + std::to_string(freq);
    }
    std::vector<int> endpoint_fds;   // the Python endpoints' own, closed once handed over
};

TEST_F(engine_loopback_test, two_prompts_arrive_as_the_files_bytes_without_a_gap) {
    ASSERT_TRUE(test_peer::python3());
    str first, second;
    for (int i = 0; i < 1600; i++) first += char(0x80 + (i % 0x7F));
    for (int i = 0; i < 2400; i++) second += char(0x10 + (i % 0x60));
    first.writable_data()[5] = char(0x7F);
    write_file(dir + "/one.wav", wav_file(7, first));
    write_file(dir + "/two.wav", wav_file(7, second));
    int listen = 0;
    int listener = endpoint_socket(&listen);
    setup_port(1, listen);
    h.send(C::play, port_field(1) + field(F::prompt_reference, "one.wav two.wav") + field(F::loop, "true") +
                        field(F::report_playback_end, "true"));
    h.send(C::start_sending, port_field(1));
    values v = run_endpoints({endpoint(listener, 0, 0)}, 75);
    ASSERT_GT(v["ep0_packets"], 40);

    // The list loops: one whole round arrives byte for byte, the second file
    // right after the first.
    std::string got = test_loopback::file_text(dir + "/ep0.ulaw");
    str expected = first + second;
    expected.writable_data()[5] = char(0xFF);   // the two codes of silence decode alike
    EXPECT_NE(got.find(s(expected)), std::string::npos) << "received " << got.size() << " bytes";

    int ends = 0;
    for (const event_seen& e : seen)
        if (e.tag == int(E::playback_ended)) {
            ends++;
            EXPECT_EQ(s(e.fields().text(F::file_name)), "one.wav two.wav");
        }
    EXPECT_GE(ends, 1) << "the end of the list is reported each time round";
}

TEST_F(engine_loopback_test, stereo_recording_holds_each_side_on_its_channel) {
    ASSERT_TRUE(test_peer::python3());
    int a = 0, b = 0;
    int a_fd = endpoint_socket(&a), b_fd = endpoint_socket(&b);
    int to_p = setup_port(1, a);
    int to_q = setup_port(2, b);
    h.send(C::connect_group, port_field(1) + field(F::group_member, 2));
    h.send(C::connect_group, port_field(2) + field(F::group_member, 1));
    h.send(C::recording, port_field(1) + field(F::recording_key, "r") + field(F::recording_file, "stereo.wav") +
                             field(F::recording_format, "linear2"));
    h.send(C::start_sending, port_field(1));
    h.send(C::start_sending, port_field(2));
    // P's remote says 500 Hz, the other remote 1500 Hz.
    values v = run_endpoints({endpoint(a_fd, to_p, 500), endpoint(b_fd, to_q, 1500)}, 100);
    EXPECT_GT(v["ep0_1500"], 2000) << "P's remote hears the other side";
    EXPECT_GT(v["ep1_500"], 2000);
    h.send(C::recording, port_field(1) + field(F::recording_key, "r") + field(F::recording_file, ""));
    settle();

    values r = analyze("stereo.wav");
    int appended = 0;
    for (const event_seen& e : seen) appended += e.tag == int(E::file_append) ? e.fields().text(F::file_data).length() : 0;
    EXPECT_EQ(r["channels"], 2);
    EXPECT_GE(r["seconds"], 1) << test_loopback::file_text(dir + "/stereo.wav").size() << " bytes, " << appended
                               << " appended";
    // Left: what P sends (the other side); right: what P receives.
    EXPECT_GT(r["ch0_1500"], 2000);
    EXPECT_LT(r["ch0_500"], r["ch0_1500"] / 10);
    EXPECT_GT(r["ch1_500"], 2000);
    EXPECT_LT(r["ch1_1500"], r["ch1_500"] / 10);
}

TEST_F(engine_loopback_test, conference_of_three_mixes_minus_each_member_and_records_all) {
    ASSERT_TRUE(test_peer::python3());
    const int freqs[3] = {500, 1000, 1500};
    std::vector<std::string> endpoints;
    for (int i = 0; i < 3; i++) {
        int remote = 0;
        int remote_fd = endpoint_socket(&remote);
        int local = setup_port(i + 1, remote);
        h.send(C::conference, port_field(i + 1) + field(F::port_conference, 5));
        endpoints.push_back(endpoint(remote_fd, local, freqs[i]));
    }
    h.send(C::conference_recording, field(F::conference_id, 5) + field(F::recording_key, "c") +
                                        field(F::recording_file, "conference.wav") +
                                        field(F::recording_format, "linear"));
    for (int i = 1; i <= 3; i++) h.send(C::start_sending, port_field(i));
    values v = run_endpoints(endpoints, 100);
    for (int i = 0; i < 3; i++) {
        std::string ep = "ep" + std::to_string(i) + "_";
        int own = v[ep + std::to_string(freqs[i])];
        for (int j = 0; j < 3; j++) {
            if (j == i) continue;
            int other = v[ep + std::to_string(freqs[j])];
            EXPECT_GT(other, 1000) << "member " << i << " hears " << freqs[j];
            EXPECT_LT(own, other / 10) << "member " << i << " does not hear itself";
        }
    }
    // The last leave closes the recording and removes the mixer.
    for (int i = 1; i <= 3; i++) h.send(C::conference, port_field(i) + field(F::port_conference, 0));
    EXPECT_EQ(conference_mixer_find(5), nullptr);
    settle();
    values r = analyze("conference.wav");
    EXPECT_EQ(r["channels"], 1);
    for (int f : freqs) EXPECT_GT(r["ch0_" + std::to_string(f)], 1000) << f;
}

}  // namespace

}  // namespace engine_loopback_test
