// libFuzzer target: T.30 control frames as the receive paths hand them over
// (pieces with the bad, signal-end and frame-end flags), into a session that
// has pages to send, so that both the receiving and the sending handlers run.
#include "core/str.h"
#include "fax/t30_session.h"
#include "fax/fax_hooks.h"
#include "fuzz_check.h"
#include <cstddef>
#include <cstdint>

namespace {

// Every log line and event is formatted and dropped: their paths run too.
void hooks_that_take_everything() {
    fax_hooks.log_enabled = [](int, int) { return true; };
    fax_hooks.log = [](int, int, const str&, const str&) {};
    fax_hooks.progress = [](int, const str&, const str&, const str&, const str&, const str&) {};
    fax_hooks.write_chunk = [](uint32_t, const str&, const str&, const str&, bool, bool) {};
    fax_hooks.now_usec = []() { return int64_t(1000000); };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    hooks_that_take_everything();
    t30_session session;
    if (size > 0 && (data[0] & 1)) session.add_page(str("\x00\x10\x01", 3), 2);
    session.start(0, 1, str("fuzz"), str("fax-1.pdf"));
    size_t at = 1;
    // Each piece: a flags octet (bit 0 bad, bit 1 signal end, bit 2 frame
    // end, the high bits a tick count), a length octet, the bytes.
    while (at + 2 <= size) {
        uint8_t flags = data[at];
        size_t n = data[at + 1];
        at += 2;
        if (n > size - at) n = size - at;
        session.receive_hdlc(str(reinterpret_cast<const char*>(data + at), int(n)), flags & 1, flags & 2, flags & 4);
        at += n;
        for (int i = flags >> 3; i > 0; i--) (void)session.tick();
    }
    return 0;
}
