// libFuzzer target: the byte stream from a tunnel server as arbitrary bytes,
// fed in two pieces. Whole frames are taken off the front and what is left is
// the start of one incomplete frame; addresses decode from any value.
#include "core/str.h"
#include "core/tlv.h"
#include "fuzz_check.h"
#include "net/ip_port.h"
#include "net/tunnel_frames.h"
#include <cstddef>
#include <cstdint>

namespace {

void check_item(void*, int type, const str&, const ip_port& remote, const ip_port& local) {
    fuzz_require(type == 4 || type == 5, "only relay frames reach the handler");
    fuzz_require(remote.adr.empty() || remote.adr.length() == 4 || remote.adr.length() == 16, "remote address size");
    fuzz_require(local.port >= 0 && local.port <= 65535 && remote.port >= 0 && remote.port <= 65535, "ports");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    size_t cut = size > 0 ? data[0] % (size + 1) : 0;
    str buffer(data, int(cut));
    tunnel_frames_take(buffer, check_item, nullptr);
    buffer += str(data + cut, int(size - cut));
    tunnel_frames_take(buffer, check_item, nullptr);
    int type;
    str value;
    str rest = buffer;
    fuzz_require(!tlv_decode_next(rest, type, value), "no whole frame is left behind");
    fuzz_require(buffer.length() < 4 || (buffer.at(1) << 16 | buffer.at(2) << 8 | buffer.at(3)) > buffer.length() - 4,
                 "what is left is the start of one frame");
    ip_port a = tunnel_address_decode(str(data, int(size < 20 ? size : 20)));
    fuzz_require(a.adr.length() == 4 || a.adr.length() == 16, "an address always decodes");
    return 0;
}
