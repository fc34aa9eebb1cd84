// libFuzzer target: UDPTL datagrams from the network into a receiving T.30
// session. The input is a run of datagrams, each preceded by its length
// octet; the session ticks between them, so that frames and image data
// meet every state the packets lead it into.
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
    session.start(0, 1, str("fuzz"), str("fax-1.pdf"));
    size_t at = 0;
    while (at < size) {
        size_t n = data[at++];
        if (n > size - at) n = size - at;
        session.receive_udptl(str(reinterpret_cast<const char*>(data + at), int(n)));
        at += n;
        (void)session.tick();
    }
    return 0;
}
