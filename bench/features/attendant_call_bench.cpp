// A call through the auto attendant: sipp as extension 100 (digest challenge,
// INVITE with PCMU and telephone-event) calls the attendant 800, which answers
// and greets in PCMU (a mu-law recording of its own); the caller sends
// silence and then the keys 1, 0 and 1 as RFC 4733 events (the captures
// sip-tester ships), the attendant puts it through to 101, a sipp phone that
// answers, and the caller hangs up. The figure is quilmd's CPU milliseconds
// per completed call, against a budget: no PBX of the distribution has
// attendant menus, and a proxy answers no call.
#include "bench/calls/call_scenarios.h"
#include "bench/core/bench_ratio.h"
#include "bench/core/server_process.h"
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int calls = 200;
constexpr int rate = 20;              // calls per second
constexpr double budget_ms = 4.0;     // CPU per call the attendant may take
const char* const key_captures = "/usr/share/sip-tester/dtmf_2833_";

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
    return text;
}

uint8_t ulaw(int sample) {
    int sign = sample < 0 ? 0x80 : 0;
    sample = std::min(std::abs(sample), 32635) + 0x84;
    int exponent = 7;
    for (int mask = 0x4000; exponent > 0 && !(sample & mask); mask >>= 1) exponent--;
    int mantissa = (sample >> (exponent + 3)) & 0x0F;
    return uint8_t(~(sign | (exponent << 4) | mantissa));
}

void put16(std::string& s, unsigned v) { s += char(v & 0xFF), s += char((v >> 8) & 0xFF); }
void put32(std::string& s, unsigned v) { put16(s, v & 0xFFFF), put16(s, v >> 16); }
void put16be(std::string& s, unsigned v) { s += char((v >> 8) & 0xFF), s += char(v & 0xFF); }
void put32be(std::string& s, unsigned v) { put16be(s, v >> 16), put16be(s, v & 0xFFFF); }

// The greeting: three seconds of 440 Hz, mu-law at 8 kHz.
std::string greeting_wav() {
    std::string data;
    for (int n = 0; n < 24000; n++) data += char(ulaw(int(16000 * std::sin(2 * M_PI * 440 * n / 8000))));
    std::string s = "RIFF";
    put32(s, unsigned(4 + 8 + 18 + 8 + data.size()));
    s += "WAVEfmt ";
    put32(s, 18);
    put16(s, 7), put16(s, 1), put32(s, 8000), put32(s, 8000), put16(s, 1), put16(s, 8), put16(s, 0);
    s += "data";
    put32(s, unsigned(data.size()));
    return s + data;
}

// Half a second of PCMU silence as RTP in a capture that play_pcap_audio
// sends: the attendant takes no key in the first 330 ms of a caller's audio.
std::string silence_pcap() {
    std::string s;
    put32(s, 0xA1B2C3D4), put16(s, 2), put16(s, 4), put32(s, 0), put32(s, 0), put32(s, 65535), put32(s, 1);
    for (unsigned n = 0; n < 25; n++) {
        std::string rtp;
        rtp += char(0x80), rtp += char(n == 0 ? 0x80 : 0);
        put16be(rtp, n), put32be(rtp, n * 160), put32be(rtp, 0x25002500);
        rtp += std::string(160, char(0xFF));
        std::string udp;
        put16be(udp, 40000), put16be(udp, 40000), put16be(udp, unsigned(8 + rtp.size())), put16be(udp, 0);
        udp += rtp;
        std::string ip;
        ip += char(0x45), ip += char(0);
        put16be(ip, unsigned(20 + udp.size())), put16be(ip, n), put16be(ip, 0);
        ip += char(64), ip += char(17);
        put16be(ip, 0), put32be(ip, 0x7F000001), put32be(ip, 0x7F000001);
        ip += udp;
        std::string frame = std::string(12, '\0') + "\x08" + std::string(1, '\0') + ip;
        put32(s, 0), put32(s, n * 20000), put32(s, unsigned(frame.size())), put32(s, unsigned(frame.size()));
        s += frame;
    }
    return s;
}

// The caller's scenario: extension 100's call, to 800, offering
// telephone-event, with the silence and the keys between its ACK and BYE.
std::string attendant_caller(const std::string& dir) {
    std::string s = replaced(call_bench::caller_scenario(0), "sip:102@", "sip:800@");
    s = replaced(s, "RTP/AVP 0\na=rtpmap:0 PCMU/8000\n",
                 "RTP/AVP 0 101\na=rtpmap:0 PCMU/8000\na=rtpmap:101 telephone-event/8000\na=fmtp:101 0-15\n");
    auto play = [](const std::string& file) {
        return "<nop><action><exec play_pcap_audio=\"" + file + "\"/></action></nop>\n";
    };
    std::string media = play(dir + "/silence.pcap") + "<pause milliseconds=\"500\"/>\n";
    for (const char* key : {"1", "0", "1"})
        media += play(std::string(key_captures) + key + ".pcap") + "<pause milliseconds=\"300\"/>\n";
    media += "<pause milliseconds=\"1500\"/>\n";
    size_t bye = s.find("<send retrans=\"500\">\n<![CDATA[\n\nBYE");
    return s.insert(bye, media);
}

bool run_caller(const std::string& dir, int port, int count, int call_rate) {
    std::string command = "cd " + dir + " && sipp -sf " + dir + "/attendant.xml -m " + std::to_string(count) + " -r " +
                          std::to_string(call_rate) + " -l 500" + call_bench::caller_options() +
                          " -timeout 120 -timeout_error -recv_timeout 10000 127.0.0.1:" + std::to_string(port) + " >" +
                          dir + "/caller.out 2>&1";
    return system(command.c_str()) == 0;
}

void row(const std::string& dir, const std::string& path, const std::string& cells) {
    mkdir((dir + "/" + path.substr(0, path.find('/'))).c_str(), 0755);
    bench::write_text(dir + "/" + path, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<row>" + cells + "</row>");
}

// The tenant with extensions 100 and 101 and the attendant 800 with its
// greeting, putting a completed number through without saying the name.
void write_rows(const std::string& dir) {
    row(dir, "accesslist/1.xml", "<adr>127.0.0.0</adr><mask>8</mask><type>true</type>");
    row(dir, "domains/1.xml", "<name>pbx.test</name>");
    row(dir, "domain_alias/1.xml", "<domain>1</domain><name>pbx.test</name>");
    for (int i : {1, 2}) {
        std::string id = std::to_string(i), name = i == 1 ? "100" : "101";
        row(dir, "users/" + id + ".xml",
            "<alias>" + id + "</alias><domain>1</domain><id>" + id + "</id><type>extensions</type>");
        row(dir, "user_alias/" + id + ".xml",
            "<domain>1</domain><name>" + name + "</name><type>acc</type><user>" + id + "</user>");
        row(dir, "extensions/" + id + ".xml", "<password>pw" + name + "secret</password>");
    }
    row(dir, "users/3.xml", "<alias>3</alias><domain>1</domain><id>1</id><type>attendants</type>");
    row(dir, "user_alias/3.xml", "<domain>1</domain><name>800</name><type>acc</type><user>3</user>");
    row(dir, "attendants/1.xml", "<verify>false</verify><wavfile>recordings/att1.wav</wavfile>");
    mkdir((dir + "/recordings").c_str(), 0755);
    bench::write_text(dir + "/recordings/att1.wav", greeting_wav());
}

}  // namespace

int main(int, char** argv) {
    if (system("command -v sipp >/dev/null") != 0 || access((std::string(key_captures) + "1.pcap").c_str(), R_OK) != 0) {
        fprintf(stderr, "sipp and its captures of telephone events are missing: install the Debian package "
                        "sip-tester\n");
        return 1;
    }
    std::string self = argv[0];
    std::string bin = self.substr(0, self.rfind('/') + 1);
    char tmpl[] = "/tmp/quilm_bench_XXXXXX";
    std::string dir = mkdtemp(tmpl);
    call_bench::write_scenarios(dir);
    bench::write_text(dir + "/silence.pcap", silence_pcap());
    bench::write_text(dir + "/attendant.xml", attendant_caller(dir));
    write_rows(dir);

    std::vector<std::string> args;
    int ours_port = bench::quilmd_first_start(bin + "quilmd", dir, args,
                                              {{"max_udp_invite", "0"},
                                               {"log_event_general", "0"},
                                               {"log_event_sip", "0"},
                                               {"log_event_app", "0"},
                                               {"log_event_trunk", "0"},
                                               {"log_event_media", "0"}});
    args.insert(args.end(), {"--ipv6", "false"});
    pid_t ours = bench::quilmd_spawn(args, dir, dir + "/quilmd.out", ours_port);
    int phone_port = 0;
    pid_t phone = call_bench::start_phone(dir, phone_port);
    if (!call_bench::register_phone(dir, ours_port, phone_port, "101")) {
        bench::stop(phone);
        bench::stop(ours);
        return 1;
    }
    auto run = [&](int count) { return run_caller(dir, ours_port, count, count == 1 ? 1 : rate); };
    double per_second = bench::sipp_calls_per_cpu_second(ours, calls, dir + "/caller.out", run,
                                                         "no call through the attendant", "sipp through the attendant",
                                                         "calls");
    double ours_ms = per_second > 0 ? 1000.0 / per_second : 0;
    // The calls counted must have reached 101 too, or the keys went unheard.
    bool seen = call_bench::phone_saw_calls(dir, "the attendant");
    bench::stop(phone);
    bench::stop(ours);
    if (!seen) return 1;
    // Lower is better: the ratio is the budget over what a call took.
    printf("bench-ratio: attendant_call ours=%.3f peer=budget:%g unit=cpu-ms/call ratio=%.3f target=1\n", ours_ms,
           budget_ms, ours_ms > 0 ? budget_ms / ours_ms : 0.0);
    bench::remove_folder(dir);
    return 0;
}
