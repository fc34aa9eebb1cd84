// SRTP protect and unprotect (with the replay check) of 172-byte RTP packets
// (160 bytes of G.711 audio) under AES_CM_128_HMAC_SHA1_80, against libsrtp2
// doing the same in the same run; and the memory of a media port with its
// SRTP contexts.
#include "bench/core/bench_ratio.h"
#include "core/str.h"
#include "media/media_port.h"
#include "media/srtp_context.h"
#include <srtp2/srtp.h>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Times srtp_context and libsrtp2 protecting the same plain packets, then both unprotecting what
// srtp_context produced. The receive loops read ours_protected, which the first send loop fills,
// so that loop must run before them. Both sides key from master_key(), so libsrtp2 accepting these
// packets also shows that the two agree on keys and packet format.
const int packets = 4096;

// 16 bytes of master key followed by 14 of salt. Values wrap to a byte: i = 20 gives 265, stored
// as 9.
str master_key() {
    str k;
    for (int i = 0; i < 30; i++) k += char(i * 13 + 5);
    return k;
}

std::vector<str> plain_packets() {
    std::vector<str> out;
    for (int i = 0; i < packets; i++) {
        // Version 2 without CSRCs or extension, so the header is 12 bytes. The sequence number is
        // big-endian: i = 300 gives bytes 1 and 44. It ends at 4095, so it never wraps within a
        // stream.
        char h[12] = {char(0x80), 0, char(i >> 8), char(i), 0, 0, char(i >> 8), char(i), 0x12, 0x34, 0x56, 0x78};
        str p(h, 12);
        for (int j = 0; j < 160; j++) p += char((i + j) & 0x7F);
        out.push_back(p);
    }
    return out;
}

// The caller owns the session and must pass it to srtp_dealloc.
srtp_t libsrtp_session(bool inbound) {
    srtp_policy_t p;
    // Zeroing also leaves the policy's next pointer null, which ends the list srtp_create walks.
    memset(&p, 0, sizeof p);
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&p.rtp);
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&p.rtcp);
    p.ssrc.type = inbound ? ssrc_any_inbound : ssrc_any_outbound;
    str key = master_key();
    // The policy holds only a pointer, so key must outlive the srtp_create call.
    p.key = const_cast<unsigned char*>(key.udata());
    p.window_size = 128;
    srtp_t s = nullptr;
    srtp_create(&s, &p);
    return s;
}

}  // namespace

int main() {
    srtp_init();
    std::vector<str> plain = plain_packets();
    str key = master_key();
    // A new stream per timed run, so that every packet index is new to the
    // receiver (the replay check passes, as for live traffic).
    std::vector<str> ours_protected(packets);
    double ours_tx = bench::ops_per_second([&](long n) {
        srtp_context tx;
        for (long i = 0; i < n; i++) {
            if (i % packets == 0) {
                tx.reset();
                // 10 bytes are the 80-bit tag of this suite.
                tx.tag_length = 10;
                tx.set_keys(key.left(16), key.substr(16, 14), str());
            }
            ours_protected[size_t(i % packets)] = tx.protect_rtp(plain[size_t(i % packets)], 12);
        }
    });
    // srtp_protect works in place and appends the tag, hence the room beyond 172 bytes.
    std::vector<std::vector<unsigned char>> buffers(packets, std::vector<unsigned char>(172 + SRTP_MAX_TRAILER_LEN));
    std::vector<int> lengths(packets);
    double peer_tx = bench::ops_per_second([&](long n) {
        srtp_t s = nullptr;
        for (long i = 0; i < n; i++) {
            size_t k = size_t(i % packets);
            if (k == 0) {
                // libsrtp2 refuses a repeated index when sending too, so the session is replaced
                // before sequence 0 returns at i = 4096.
                if (s) srtp_dealloc(s);
                s = libsrtp_session(false);
            }
            memcpy(buffers[k].data(), plain[k].data(), 172);
            // The length is read and then updated by srtp_protect, so it is set again for each
            // packet.
            lengths[k] = 172;
            srtp_protect(s, buffers[k].data(), &lengths[k]);
        }
        if (s) srtp_dealloc(s);
    });
    bench::print_ratio("srtp_protect_172", ours_tx, "libsrtp2", peer_tx, "packets/s", 1.0);

    // Unprotect one cycle of fresh packets per stream; each timed run makes
    // new streams as needed.
    long accepted = 0;
    double ours_rx = bench::ops_per_second([&](long n) {
        srtp_context rx;
        for (long i = 0; i < n; i++) {
            if (i % packets == 0) {
                rx.reset();
                rx.tag_length = 10;
                rx.set_keys(key.left(16), key.substr(16, 14), str());
            }
            const str& p = ours_protected[size_t(i % packets)];
            uint64_t index = 0;
            int end = 0;
            // Authentication comes first because it yields the index the replay check needs and
            // the end that accept_rtp takes; bytes 8 to 11 are the SSRC.
            if (rx.authenticate_rtp(p, 12, &index, &end) && !rx.rtp_replayed(p.substr(8, 4), index)) {
                str payload = rx.accept_rtp(p, 12, end, index);
                accepted += payload.length() == 160;
            }
        }
    });
    std::vector<unsigned char> work(172 + SRTP_MAX_TRAILER_LEN);
    long peer_accepted = 0;
    double peer_rx = bench::ops_per_second([&](long n) {
        srtp_t s = nullptr;
        for (long i = 0; i < n; i++) {
            if (i % packets == 0) {
                if (s) srtp_dealloc(s);
                s = libsrtp_session(true);
            }
            const str& p = ours_protected[size_t(i % packets)];
            // srtp_unprotect decrypts in place, so it gets a copy and ours_protected stays usable
            // for the next cycle.
            memcpy(work.data(), p.data(), size_t(p.length()));
            int len = p.length();
            peer_accepted += srtp_unprotect(s, work.data(), &len) == srtp_err_status_ok;
        }
        if (s) srtp_dealloc(s);
    });
    // With nothing accepted, the receive rates would only measure rejection.
    if (accepted == 0 || peer_accepted == 0) {
        fprintf(stderr, "srtp_bench: packets were not accepted (ours %ld, libsrtp %ld)\n", accepted, peer_accepted);
        return 1;
    }
    bench::print_ratio("srtp_unprotect_172", ours_rx, "libsrtp2", peer_rx, "packets/s", 1.0);
    printf("memory: media port %zu bytes, of which SRTP contexts %zu bytes (4 x %zu)\n", sizeof(rtp_port),
           4 * sizeof(srtp_context), sizeof(srtp_context));
    return 0;
}
