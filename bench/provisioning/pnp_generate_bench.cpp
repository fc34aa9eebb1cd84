// Phones fetching their configuration: quilmd generates a 6 KB template with
// 40 placeholders for 1,000 devices, each asking with its own MAC in the User-
// Agent and its account's Basic credentials over keep-alive connections of
// wrk (a Lua script cycles the devices). Files per second of quilmd's CPU
// time against a budget (no other server generates these files), and the
// resident memory each device costs once it has fetched its file.
#include "bench/core/bench_ratio.h"
#include "bench/core/server_process.h"
#include "core/str.h"
#include "util/encoding.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace bench;

const int devices = bench::sized(1000, 20);
const char* const placeholders[] = {"{account}", "{display-name}", "{password}", "{ip-adr}", "{sip-port}",
                                    "{codec-priority g722=G722 alaw=PCMA ulaw=PCMU seperator=comma}",
                                    "{mac}", "{domain}"};

std::string mac_of(int i) {
    char buf[16];
    snprintf(buf, sizeof buf, "0004F2%06X", i);
    return buf;
}
std::string mac_colons(const std::string& mac) {
    std::string out;
    for (size_t i = 0; i < mac.size(); i += 2) {
        if (i) out += ':';
        out += mac.substr(i, 2);
    }
    return out;
}
std::string extension_of(int i) { return std::to_string(2000 + i); }
// 16 characters of more than 8 kinds: a strong web password.
std::string web_pass_of(int i) {
    char buf[24];
    snprintf(buf, sizeof buf, "Strong-Pass-%04d", i);
    return buf;
}
std::string basic_of(int i) {
    str plain((extension_of(i) + ":" + web_pass_of(i)).c_str());
    str b = base64_encode(plain, -1);
    return std::string(b.data(), size_t(b.length()));
}

void row(const std::string& dir, const std::string& table, int id, const std::string& cells) {
    mkdir((dir + "/" + table).c_str(), 0755);
    write_text(dir + "/" + table + "/" + std::to_string(id) + ".xml",
               "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<row>" + cells + "</row>");
}

std::string template_text() {
    std::string t = "#!version:1.0.0.1\n";
    for (int i = 0; i < 40; i++)
        t += "account.1.value_" + std::to_string(i) + " = " + placeholders[i % 8] + "\n";
    for (int i = 0; t.size() < 6 * 1024; i++)
        t += "static.setting.number_" + std::to_string(i) + " = a constant value of the vendor's file\n";
    return t;
}

// One GET on the kept connection, its whole reply; false unless 200.
bool get_file(int s, int i, int port) {
    std::string request = "GET /prov/" + mac_of(i) + ".cfg HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nUser-Agent: Yealink SIP-T46S 66.86.0.15 " + mac_colons(mac_of(i)) +
                          "\r\nAuthorization: Basic " + basic_of(i) + "\r\n\r\n";
    if (write(s, request.data(), request.size()) != ssize_t(request.size())) return false;
    std::string in;
    char buf[16384];
    for (;;) {
        size_t end = in.find("\r\n\r\n");
        if (end != std::string::npos) {
            size_t at = in.find("Content-Length:");
            long length = at == std::string::npos || at > end ? 0 : strtol(in.c_str() + at + 15, nullptr, 10);
            if (in.size() >= end + 4 + size_t(length)) return in.compare(9, 3, "200") == 0;
        }
        ssize_t n = read(s, buf, sizeof buf);
        if (n <= 0) return false;
        in.append(buf, size_t(n));
    }
}

}  // namespace

int main(int, char** argv) {
    if (system("command -v wrk >/dev/null 2>&1") != 0) {
        fprintf(stderr, "wrk is missing: install the Debian package wrk\n");
        return 1;
    }
    std::string self = argv[0];
    std::string bin = self.substr(0, self.rfind('/') + 1);
    char tmpl[] = "/tmp/quilm_bench_XXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::string data = read_text(bin + "quilmd.dat");
    if (data.empty()) {
        fprintf(stderr, "no quilmd.dat beside %s\n", self.c_str());
        return 1;
    }
    write_text(dir + "/quilmd.dat", data);
    std::vector<std::string> args;
    int sip_port = quilmd_first_start(bin + "quilmd", dir, args,
                                      {{"http_content", "system"}, {"web_timeout", "600"}, {"log_event_tftp", "0"},
                                       {"log_event_webserver", "0"}});

    row(dir, "domains", 1, "<name>localhost</name>");
    row(dir, "domain_alias", 1, "<domain>1</domain><name>localhost</name>");
    row(dir, "accesslist", 1, "<adr>127.0.0.0</adr><mask>8</mask><type>true</type>");
    for (int i = 0; i < devices; i++) {
        int id = 11 + i;
        std::string ids = std::to_string(id);
        row(dir, "users", id, "<alias>" + ids + "</alias><domain>1</domain><id>" + ids + "</id><type>extensions</type>");
        row(dir, "user_alias", id, "<domain>1</domain><name>" + extension_of(i) + "</name><type>acc</type><user>" + ids +
                                       "</user>");
        row(dir, "extensions", id, "<password>sip" + std::to_string(i) + "secret</password><web_pass>" + web_pass_of(i) +
                                       "</web_pass><first_name>Device</first_name><display_name>" + std::to_string(i) +
                                       "</display_name><codecs>g722 alaw ulaw</codecs>");
        row(dir, "macs", i + 1, "<adr>" + mac_of(i) + "</adr><domain>1</domain><user>" + ids + "</user>");
    }
    write_text(dir + "/pnp.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<plug-and-play>\n"
                                 "<file name=\"y.cfg\" encoding=\"cfg\"><pattern>############.cfg</pattern>"
                                 "<user-agent>Yealink</user-agent><uamac>1</uamac><postprocess>yealink</postprocess>"
                                 "</file>\n</plug-and-play>\n");
    mkdir((dir + "/pbxwebai").c_str(), 0755);
    write_text(dir + "/pbxwebai/y.cfg", template_text());

    pid_t ours = quilmd_spawn(args, dir, dir + "/quilmd.out", sip_port);
    int port = 0;
    for (size_t i = 0; i + 1 < args.size(); i++)
        if (args[i] == "--http-port") port = atoi(args[i + 1].c_str());
    wait_until_quiet(ours, 30);

    // Memory: every device fetches its file once.
    long rss_before = rss_bytes(ours);
    int s = connect_to(port);
    for (int i = 0; i < devices; i++)
        if (!get_file(s, i, port)) {
            fprintf(stderr, "device %d did not get its file: %s\n", i, read_text(dir + "/quilmd.out").c_str());
            return 1;
        }
    close(s);
    usleep(200000);
    long rss_after = rss_bytes(ours);
    double per_device = double(rss_after - rss_before) / devices;

    // Rate: wrk cycles through the devices on keep-alive connections.
    std::string lua = "local macs, auths, agents = {}, {}, {}\n";
    for (int i = 0; i < devices; i++)
        lua += "macs[" + std::to_string(i + 1) + "] = \"" + mac_of(i) + "\"; auths[" + std::to_string(i + 1) +
               "] = \"Basic " + basic_of(i) + "\"; agents[" + std::to_string(i + 1) +
               "] = \"Yealink SIP-T46S 66.86.0.15 " + mac_colons(mac_of(i)) + "\"\n";
    lua += "local n = 0\n"
           "request = function()\n"
           "  n = n % " + std::to_string(devices) + " + 1\n"
           "  wrk.headers[\"User-Agent\"] = agents[n]\n"
           "  wrk.headers[\"Authorization\"] = auths[n]\n"
           "  return wrk.format(\"GET\", \"/prov/\" .. macs[n] .. \".cfg\")\n"
           "end\n";
    write_text(dir + "/devices.lua", lua);
    double files = wrk_requests_per_cpu_second(ours, port,
                                               "-t1 -c16 -d" + std::to_string(bench::sized(10, 1)) + "s -s " + dir +
                                                   "/devices.lua http://127.0.0.1:" + std::to_string(port) + "/");
    stop(ours);

    printf("bench-ratio: pnp_generate ours=%.0f peer=budget:2000 unit=files/cpu-s ratio=%.3f target=1\n", files,
           files / 2000.0);
    // Bytes: lower is better, so the ratio is budget / ours.
    printf("bench-ratio: pnp_device_bytes ours=%.0f peer=budget:16384 unit=bytes ratio=%.3f target=1\n", per_device,
           per_device > 0 ? 16384.0 / per_device : 99.0);
    bench::remove_folder(dir);
    return 0;
}
