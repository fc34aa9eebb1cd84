// libFuzzer target: NTP requests as arbitrary bytes. Only client-mode requests
// of at least 48 bytes are answered, always with 48 bytes that echo the
// request's transmit time as the originate time.
#include "core/clock.h"
#include "core/str.h"
#include "fuzz_check.h"
#include "net/ntp_server.h"
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 2048) return 0;
    str request(data, int(size));
    str reply = ntp_reply(request, usec_time(uint64_t(1700000000) * 1000000), str("\x0a\x00\x00\x01", 4));
    bool answered = size >= 48 && (data[0] & 7) == 3;
    fuzz_require(reply.empty() != answered, "exactly the client requests are answered");
    if (!answered) return 0;
    fuzz_require(reply.length() == 48, "a reply has 48 bytes");
    fuzz_require(reply.substr(24, 8) == request.substr(40, 8), "originate is the request's transmit time");
    fuzz_require(reply.substr(32, 8) == reply.substr(40, 8), "receive and transmit are equal");
    return 0;
}
