// libFuzzer target: what a WebSocket client sends, as arbitrary bytes fed in
// two pieces to the frame reader, with or without permessage-deflate (the
// first byte chooses). Every event is bounded by the message limit, a failure
// names a close code the reader answers with, and every event takes bytes off
// the input.
#include "core/str.h"
#include "fuzz_check.h"
#include "web/websocket.h"
#include <cstddef>
#include <cstdint>

namespace {

// Events until the input runs dry or the stream fails; true when it failed.
bool read_all(websocket_stream& stream, str& input) {
    for (int guard = 0; guard < 100000; guard++) {
        str before = input;
        websocket_event event;
        websocket_read r = websocket_next_event(stream, input, event);
        if (r == websocket_read::need_more) {
            // Whole fragments of an open message may have been taken; never more.
            fuzz_require(input.length() <= before.length(), "a short read takes no bytes it did not read");
            return false;
        }
        if (r == websocket_read::failed) {
            fuzz_require(event.close_code == websocket_close_protocol_error ||
                             event.close_code == websocket_close_too_big,
                         "a failure closes with 1002 or 1009");
            return true;
        }
        fuzz_require(event.payload.length() <= websocket_message_limit, "an event within the limit");
        fuzz_require(event.opcode == websocket_text || event.opcode == websocket_binary ||
                         event.opcode == websocket_close || event.opcode == websocket_ping ||
                         event.opcode == websocket_pong,
                     "only whole messages and control frames come out");
        fuzz_require(input.length() < before.length(), "an event takes bytes off the input");
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 262144) return 0;
    websocket_stream stream;
    if (data[0] & 1) websocket_stream_deflate(stream);
    const uint8_t* body = data + 2;
    size_t n = size - 2;
    size_t cut = size_t(data[1]) * n / 255;
    str input(body, int(cut));
    if (read_all(stream, input)) return 0;
    input += str(body + cut, int(n - cut));
    read_all(stream, input);
    return 0;
}
