// libFuzzer target: SNMP datagrams from a trusted manager as arbitrary bytes.
// The agent must never read past the packet; a reply, when there is one, is
// one complete BER SEQUENCE that echoes the community and stays small.
#include "config/settings.h"
#include "core/str.h"
#include "fuzz_check.h"
#include "net/ip_port.h"
#include "net/snmp_agent.h"
#include <cstddef>
#include <cstdint>

namespace {

bool ready = false;

// The length of the BER element at the front, -1 when it does not parse.
int element_length(const str& s) {
    if (s.length() < 2) return -1;
    int n = s.at(1), head = 2;
    if (n & 0x80) {
        int k = n & 0x7f;
        if (k < 1 || k > 3 || s.length() < 2 + k) return -1;
        n = 0;
        for (int i = 0; i < k; i++) n = n << 8 | s.at(2 + i);
        head += k;
    }
    return head + n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    if (!ready) {
        settings_store_value(setting_ip_snmp_community, str("fuzz"));
        settings_store_value(setting_snmp_trusted_ip, str("127.0.0.1"));
        ready = true;
    }
    str packet(data, int(size));
    str reply = snmp_answer(packet, ip_port(str("\x7f\x00\x00\x01", 4), 161));
    if (reply.empty()) return 0;
    fuzz_require(reply.at(0) == 0x30, "a reply is a SEQUENCE");
    fuzz_require(element_length(reply) == reply.length(), "the reply is exactly one element");
    fuzz_require(reply.find(str("\x04\x04" "fuzz", 6)) >= 0, "the reply carries the community");
    fuzz_require(reply.length() <= 2 * int(size) + 64 * 80, "the reply stays small");
    return 0;
}
