// libFuzzer target: TLS and DTLS record input. The bytes are fed, in pieces
// whose sizes the input chooses, to a server session, to a client session
// that has sent its Client Hello, and as datagrams to DTLS sessions of both
// roles. Nothing may crash, read out of bounds or grow without bound.
#include "core/str.h"
#include "crypto/tls.h"
#include <cstddef>
#include <cstdint>

namespace {

void feed_stream(tls& t, const str& data) {
    int pos = 0;
    while (pos < data.length()) {
        int n = 1 + (data.at(pos) % 97) * 7;
        t.receive_data(data.substr(pos, n));
        t.send_data(str());
        pos += n;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 17)) return 0;
    str text(reinterpret_cast<const char*>(data), int(size));
    {
        tls server;
        server.configure(str(), str(), str(), str(), str(), str(), str("ALL"), str());
        server.set_session_cache(true);
        server.receive_data(text);
        server.send_data(str("x"));
        tls pieces;
        pieces.configure(str(), str(), str(), str(), str(), str(), str("ALL"), str());
        feed_stream(pieces, text);
    }
    {
        tls client;
        client.configure(str(), str(), str(), str(), str(), str(), str("ALL"), str());
        client.set_peer_name(str("h.example.test"));
        client.start_client_handshake();
        client.send_data(str());
        client.receive_data(text);
        client.send_data(str("y"));
    }
    for (bool client_role : {false, true}) {
        tls d;
        d.configure(str(), str(), str(), str(), str(), str(), str("ALL"), str());
        d.start_dtls(client_role);
        d.send_dtls_flight();
        // Datagrams: each starts with a one-byte length (0 takes the rest).
        int pos = 0;
        while (pos < text.length()) {
            int n = text.at(pos);
            pos++;
            if (n == 0) n = text.length() - pos;
            d.receive_dtls(text.substr(pos, n));
            if (d.flight_ready) {
                d.flight_ready = false;
                d.send_dtls_flight();
            }
            pos += n;
        }
    }
    return 0;
}
