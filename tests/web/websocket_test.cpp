// The WebSocket frame reader and writer: the accept value of RFC 6455's
// example, frames of every length form, fragments, control frames, RFC 7692's
// compressed "Hello" messages with the window kept from one to the next, and
// the bounds (unmasked frames, oversized frames, messages and inflations).
#include "core/str.h"
#include "util/deflate.h"
#include "web/websocket.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace websocket_test {

namespace {

// Builds client frames byte by byte, runs them through websocket_next_event and compares the
// events, close codes and leftover bytes with what each case expects. client_frame encodes the
// input and read_frames drains it through one websocket_stream, which holds the state carried
// between frames: an unfinished message and the deflate window. Tests therefore use a fresh stream
// for each case and turn on deflate before the first read. The writer is checked from the other
// side, by comparing the headers websocket_frame produces with literal bytes.
std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }

// A client frame: FIN, RSV1 and opcode in the first byte, masked payload.
std::string client_frame(int first_byte, const std::string& payload, bool masked = true) {
    std::string f;
    f += char(first_byte);
    size_t n = payload.size();
    char mask_bit = masked ? char(0x80) : 0;
    if (n < 126) {
        f += char(mask_bit | char(n));
    } else if (n < 65536) {
        f += char(mask_bit | 126);
        f += char(n >> 8);
        f += char(n & 255);
    } else {
        f += char(mask_bit | 127);
        // Eight bytes, highest first: 70000 is 0x11170 and becomes 00 00 00 00 00 01 11 70.
        for (int shift = 56; shift >= 0; shift -= 8) f += char((uint64_t(n) >> shift) & 255);
    }
    const unsigned char mask[4] = {0x37, 0xfa, 0x21, 0x3d};
    if (masked) f.append(reinterpret_cast<const char*>(mask), 4);
    // The key repeats every four payload bytes, counted from the start of this frame's payload, so
    // each fragment begins again at mask[0].
    for (size_t i = 0; i < n; i++) f += masked ? char(payload[i] ^ mask[i & 3]) : payload[i];
    return f;
}

// Takes ints so that values above 0x7f need no cast at the call, and keeps zero bytes, at which a
// string built from a plain literal would end.
std::string bytes(std::initializer_list<int> list) {
    std::string out;
    for (int b : list) out += char(b);
    return out;
}

// After read_frames, last is need_more or failed. On failure the final element of events is the
// failure itself, carrying the close code, and not a received message.
struct read_all {
    std::vector<websocket_event> events;
    websocket_read last = websocket_read::need_more;
    std::string left;
};

read_all read_frames(websocket_stream& stream, const std::string& input) {
    read_all r;
    str in(input.data(), int(input.size()));
    for (;;) {
        websocket_event e;
        // The reader moves in past what it has taken, so the next round starts at the following
        // frame. The loop relies on need_more being returned once the input is used up.
        r.last = websocket_next_event(stream, in, e);
        if (r.last == websocket_read::need_more) break;
        r.events.push_back(e);
        if (r.last == websocket_read::failed) break;
    }
    r.left = s(in);
    return r;
}

TEST(websocket_accept_key, rfc_6455_example) {
    EXPECT_EQ(s(websocket_accept_key(str("dGhlIHNhbXBsZSBub25jZQ=="))), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

struct frame_case {
    const char* name;
    bool deflate;
    std::string input;
    std::vector<std::pair<int, std::string>> events;   // opcode, payload
    // Zero also selects the check: left is compared only in rows without a failure.
    int close_code;                                    // of a final failure, 0 when none
    size_t left;                                       // bytes not taken (need more)
};

TEST(websocket_reader, frames_by_table) {
    const std::string l200(200, 'b'), l70000(70000, 'c');
    const std::string hello = "Hello";
    // RFC 7692 section 7.2.3.1 and 7.2.3.2: "Hello" compressed, and the same
    // message again with the window of the first.
    const std::string hello_deflated = bytes({0xf2, 0x48, 0xcd, 0xc9, 0xc9, 0x07, 0x00});
    // These bytes refer back to text of the earlier message, so they give "Hello" only if the
    // stream kept its window.
    const std::string hello_again = bytes({0xf2, 0x00, 0x11, 0x00, 0x00});
    // 7.2.3.3: one compressed message in two fragments.
    const std::string hello_part1 = bytes({0xf2, 0x48, 0xcd}), hello_part2 = bytes({0xc9, 0xc9, 0x07, 0x00});
    // Mask bit with form 127, then the length 0x100001, one byte over 1 MiB. Neither key nor
    // payload follows, so a reader that waited for them would answer need_more and the row would
    // fail.
    std::string big_frame_header = bytes({0x81, 0xff, 0, 0, 0, 0, 0, 0x10, 0, 1});
    // One half stays within the limit, but two together exceed it, so the refusal has to come from
    // the running total of the fragments.
    std::string megabyte(websocket_message_limit / 2 + 1, 'x');
    // The first byte sets each case: 0x81 is a whole text message, 0x01 starts a fragmented one,
    // 0x00 continues it and 0x80 ends it. Adding 0x40 sets RSV1, which goes on the first fragment
    // only (0x41, then 0x80).
    std::vector<frame_case> cases = {
        {"7-bit length", false, client_frame(0x81, "hi"), {{websocket_text, "hi"}}, 0, 0},
        {"16-bit length", false, client_frame(0x82, l200), {{websocket_binary, l200}}, 0, 0},
        {"64-bit length", false, client_frame(0x81, l70000), {{websocket_text, l70000}}, 0, 0},
        {"two frames in one read", false, client_frame(0x81, "a") + client_frame(0x81, "b"),
         {{websocket_text, "a"}, {websocket_text, "b"}}, 0, 0},
        {"half a frame waits", false, client_frame(0x81, "abcdef").substr(0, 5), {}, 0, 5},
        {"fragments joined", false, client_frame(0x01, "Hel") + client_frame(0x00, "l") + client_frame(0x80, "o"),
         {{websocket_text, "Hello"}}, 0, 0},
        {"ping between fragments", false,
         client_frame(0x01, "Hel") + client_frame(0x89, "p") + client_frame(0x80, "lo"),
         {{websocket_ping, "p"}, {websocket_text, "Hello"}}, 0, 0},
        {"close with code", false, client_frame(0x88, bytes({0x03, 0xe8})), {{websocket_close, bytes({3, 0xe8})}}, 0,
         0},
        {"pong", false, client_frame(0x8a, ""), {{websocket_pong, ""}}, 0, 0},
        {"deflated Hello", true, client_frame(0xc1, hello_deflated), {{websocket_text, hello}}, 0, 0},
        {"context takeover", true, client_frame(0xc1, hello_deflated) + client_frame(0xc1, hello_again),
         {{websocket_text, hello}, {websocket_text, hello}}, 0, 0},
        {"deflated in fragments", true, client_frame(0x41, hello_part1) + client_frame(0x80, hello_part2),
         {{websocket_text, hello}}, 0, 0},
        {"uncompressed on a deflate stream", true, client_frame(0x81, "plain"), {{websocket_text, "plain"}}, 0, 0},
        {"unmasked frame", false, client_frame(0x81, "hi", false), {}, websocket_close_protocol_error, 0},
        {"RSV1 without deflate", false, client_frame(0xc1, hello_deflated), {}, websocket_close_protocol_error, 0},
        {"fragmented ping", false, client_frame(0x09, "p"), {}, websocket_close_protocol_error, 0},
        {"continuation without a start", false, client_frame(0x80, "x"), {}, websocket_close_protocol_error, 0},
        {"reserved opcode", false, client_frame(0x83, "x"), {}, websocket_close_protocol_error, 0},
        {"frame over 1 MiB, refused at its header", false, big_frame_header, {}, websocket_close_too_big, 0},
        {"message over 1 MiB in fragments", false, client_frame(0x01, megabyte) + client_frame(0x80, megabyte), {},
         websocket_close_too_big, 0},
    };
    for (const frame_case& c : cases) {
        SCOPED_TRACE(c.name);
        websocket_stream stream;
        if (c.deflate) websocket_stream_deflate(stream);
        read_all r = read_frames(stream, c.input);
        // Leaves out the failure event, so a row that only fails has 1 - 1 = 0 events and matches
        // an empty list.
        size_t events = r.events.size() - (r.last == websocket_read::failed ? 1 : 0);
        ASSERT_EQ(events, c.events.size());
        for (size_t i = 0; i < events; i++) {
            EXPECT_EQ(r.events[i].opcode, c.events[i].first);
            EXPECT_EQ(s(r.events[i].payload), c.events[i].second);
        }
        if (c.close_code) {
            // Has to be an assertion that stops the test: back() on an empty vector is undefined,
            // and only a failed read guarantees an element.
            ASSERT_EQ(r.last, websocket_read::failed);
            EXPECT_EQ(r.events.back().close_code, c.close_code);
        } else {
            EXPECT_EQ(r.last, websocket_read::need_more);
            EXPECT_EQ(r.left.size(), c.left);
        }
    }
}

// A stream's own limit (websocket_stranger_message_limit on a connection
// nobody vouches for) bounds a frame, a message in fragments and what a
// compressed message inflates to alike.
TEST(websocket_reader, a_stream_s_own_limit) {
    const int limit = websocket_stranger_message_limit;
    const std::string half(limit / 2 + 1, 'x');
    std::string zeros(limit + 1, '\0');
    std::string raw = s(zlib_compress_flush(str(zeros.data(), int(zeros.size())))).substr(2);
    raw.resize(raw.size() - 4);
    // The first row holds exactly the limit and must pass, which fixes the bound as inclusive; the
    // others go just past it.
    struct row {
        const char* what;
        std::string input;
        int close_code;
    } rows[] = {
        {"a frame of the limit", client_frame(0x81, std::string(limit, 'x')), 0},
        {"a frame past it", client_frame(0x81, std::string(limit + 1, 'x')).substr(0, 14), websocket_close_too_big},
        {"fragments past it", client_frame(0x01, half) + client_frame(0x80, half), websocket_close_too_big},
        {"an inflation past it", client_frame(0xc1, raw), websocket_close_too_big},
    };
    for (const row& r : rows) {
        websocket_stream stream;
        websocket_stream_deflate(stream);
        stream.message_limit = limit;
        read_all got = read_frames(stream, r.input);
        if (r.close_code == 0) {
            ASSERT_EQ(got.events.size(), 1u) << r.what;
            EXPECT_EQ(got.events[0].payload.length(), limit) << r.what;
            continue;
        }
        ASSERT_EQ(got.last, websocket_read::failed) << r.what;
        EXPECT_EQ(got.events.back().close_code, r.close_code) << r.what;
    }
}

// A message that inflates past the bound is refused with 1009; a stream of
// bad deflate data with 1002.
TEST(websocket_reader, inflation_bounds) {
    std::string zeros(3 * websocket_message_limit / 2, '\0');
    str packed = zlib_compress_flush(str(zeros.data(), int(zeros.size())));
    // The raw blocks behind the 2-byte zlib header, without the final 00 00 FF FF.
    std::string raw = s(packed).substr(2);
    raw.resize(raw.size() - 4);
    // Keeps the test honest: the compressed frame is itself under the limit, so only its inflated
    // size, one and a half times the limit, can cause the refusal.
    ASSERT_LT(raw.size(), size_t(websocket_message_limit));
    websocket_stream stream;
    websocket_stream_deflate(stream);
    read_all r = read_frames(stream, client_frame(0xc1, raw));
    ASSERT_EQ(r.last, websocket_read::failed);
    EXPECT_EQ(r.events.back().close_code, websocket_close_too_big);

    websocket_stream broken;
    websocket_stream_deflate(broken);
    // Deflate reads bits from the low end, so 0xff opens with a final block of type 3, which the
    // format reserves, and decoding fails at once.
    r = read_frames(broken, client_frame(0xc1, bytes({0xff, 0xff, 0xff})));
    ASSERT_EQ(r.last, websocket_read::failed);
    EXPECT_EQ(r.events.back().close_code, websocket_close_protocol_error);
}

TEST(websocket_writer, length_forms) {
    struct {
        int length;
        // The lengths sit on both sides of each change of form: 125 and 126, 65535 and 65536. The
        // second byte has no mask bit, since a server sends its frames unmasked.
        std::string header;
    } cases[] = {{5, bytes({0x81, 5})}, {125, bytes({0x81, 125})}, {126, bytes({0x81, 126, 0, 126})},
                 {65535, bytes({0x81, 126, 0xff, 0xff})}, {65536, bytes({0x81, 127, 0, 0, 0, 0, 0, 1, 0, 0})}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        std::string payload(size_t(c.length), 'z');
        std::string frame = s(websocket_frame(websocket_text, str(payload.data(), c.length)));
        EXPECT_EQ(frame.substr(0, c.header.size()), c.header);
        // The total size rules out a masking key or any other extra bytes between header and
        // payload or after it.
        EXPECT_EQ(frame.size(), c.header.size() + payload.size());
    }
}

}  // namespace

}  // namespace websocket_test
