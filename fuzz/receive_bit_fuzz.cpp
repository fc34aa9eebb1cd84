// libFuzzer target: received T.4 image data through the fax document's line
// receiver, one- or two-dimensional by the first octet, ending pages on the
// way and finishing the PDF at the end; fed a byte at a time the same data
// makes the same document.
#include "core/str.h"
#include "fax/fax_document.h"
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
    if (size < 1 || size > 65536) return 0;
    hooks_that_take_everything();
    // The same data bit by bit and a byte at a time: the same document.
    fax_document document, bytes;
    int widths[] = {1728, 2048, 2432, 8};
    for (fax_document* d : {&document, &bytes})
        d->set_page_format(0, (data[0] & 1) ? 4 : 0, 200, (data[0] & 2) ? 200 : 100, widths[(data[0] >> 2) & 3]);
    for (size_t i = 1; i < size; i++) {
        for (int mask = 128; mask; mask >>= 1) document.receive_bit(data[i] & mask);
        bytes.receive_bytes(data + i, 1);
        if (data[i] == 0xA5) {
            document.end_page();
            bytes.end_page();
        }
    }
    document.end_page();
    document.finish();
    bytes.end_page();
    bytes.finish();
    fuzz_require(document.text().starts_with("%PDF-1.3\n"), "a finished document with pages starts with the header");
    fuzz_require_equal(bytes.text(), document.text(), "bytes and bits make the same document");
    return 0;
}
