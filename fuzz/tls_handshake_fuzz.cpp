// libFuzzer target: each handshake handler on its own. The first byte picks
// the handler and the role, the second the negotiated version family; the
// rest is the message body, framed and handed to the session at the point of
// its flow where that message is taken.
#include "core/str.h"
#include "crypto/tls.h"
#include <cstddef>
#include <cstdint>

// Each input drives one handler on a fresh session. The first two bytes only select, so two bytes
// are the minimum and give an empty body. The session is brought up, forced to the stage in the
// chosen table row, given fixed randoms and secrets, then handed one framed message.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > (1u << 17)) return 0;
    static const struct {
        int type;
        bool client;
        tls_stage stage;
    } handlers[] = {
        {1, false, tls_stage::start},
        {2, true, tls_stage::server_hello},
        {8, true, tls_stage::encrypted_extensions},
        {11, true, tls_stage::certificate},
        {11, true, tls_stage::certificate13},
        {11, false, tls_stage::client_certificate},
        {12, true, tls_stage::server_key_exchange},
        {13, true, tls_stage::certificate_request_or_done},
        {13, true, tls_stage::certificate13},
        {14, true, tls_stage::server_hello_done},
        {15, true, tls_stage::certificate_verify13},
        {15, false, tls_stage::client_certificate_verify},
        {16, false, tls_stage::client_key_exchange},
        {20, true, tls_stage::finished},
        {20, false, tls_stage::finished},
        {3, true, tls_stage::server_hello},
        {4, true, tls_stage::established},
        {24, true, tls_stage::established},
    };
    const int count = int(sizeof handlers / sizeof handlers[0]);
    // The modulo keeps any byte inside the 18 rows: a first byte of 20 gives row 2, type 8 for a
    // client in encrypted_extensions.
    const auto& h = handlers[data[0] % count];
    int family = data[1] % 4;   // 0: TLS 1.2 ECDHE, 1: TLS 1.2 RSA, 2: TLS 1.3, 3: DTLS 1.2
    str body(reinterpret_cast<const char*>(data + 2), int(size - 2));

    tls t;
    t.configure(str("tls10"), str(), str("tls10"), str(), str("tls10"), str(), str("ALL"), str());
    if (h.client) {
        t.set_peer_name(str("h.example.test"));
        if (family == 3) t.start_dtls(true);
        else t.start_client_handshake();
        t.send_data(str());
    } else if (family == 3) {
        t.start_dtls(false);
    }
    // Set after the start calls above, so that this stage replaces whatever stage they left.
    t.stage = h.stage;
    t.params.client_random = str(char(1), 32);
    t.params.server_random = str(char(2), 32);
    t.record_version = family == 3 ? str("\xFE\xFD", 2) : str("\x03\x03", 2);
    // The explicit length 2 matters: "\x00\x2F" begins with a zero byte, at which a plain C string
    // would end. DTLS shares the suite of family 0.
    t.cipher_suite = family == 1 ? str("\x00\x2F", 2) : family == 2 ? str("\x13\x01", 2) : str("\xC0\x2B", 2);
    t.tls13 = family == 2;
    t.params.master_secret = str(char(3), 48);
    t.ec_key.generate();
    if (t.tls13) {
        t.client_traffic_secret = str(char(4), 32);
        t.server_traffic_secret = str(char(5), 32);
    }
    // Type byte, then the body length as 24 bits, high byte first: 300 bytes give 00 01 2C. The
    // length always matches the body, so mutations reach the handler's parsing and not the
    // framing.
    str message = str(char(h.type)) + str(char(body.length() >> 16)) + str(char(body.length() >> 8)) +
                  str(char(body.length()));
    // DTLS adds a message number of 0, a fragment offset of 0 and a fragment length equal to the
    // whole length, which makes the message a single complete fragment.
    if (family == 3) {
        message += str(char(0), 2);
        message += str(char(0), 3);
        message += str(char(body.length() >> 16)) + str(char(body.length() >> 8)) + str(char(body.length()));
        t.receive_message_seq = -1;
        t.process_dtls_handshake(message + body);
    } else {
        t.process_handshake(message + body);
    }
    t.send_data(str());
    return 0;
}
