/*
 * Encrypts, authenticates and replay-checks RTP and RTCP packets for one stream direction. A
 * received RTP packet passes authenticate_rtp, then rtp_replayed, then accept_rtp, and only the
 * last changes state; unprotect_rtcp does all three steps for RTCP in one call. Sending goes
 * through protect_rtp and protect_rtcp. The paths share the session keys, the rollover counter roc
 * and the keystreams' counter blocks, so the index and SSRC must be written into a block before
 * crypt runs. set_keys restarts the counters and windows but leaves the tag and MKI lengths alone.
 */
#include "media/srtp_context.h"
#include "crypto/hmac.h"
#include "crypto/srtp_keystream.h"
#include <cstring>
#include <initializer_list>

namespace {

inline void put_u32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

inline uint32_t get_u32(const unsigned char* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Tags are compared in time that does not depend on where they differ.
bool same_bytes(const unsigned char* a, const unsigned char* b, int n) {
    unsigned char diff = 0;
    for (int i = 0; i < n; i++) diff |= a[i] ^ b[i];
    // The empty asm statement claims to modify diff, so the compiler cannot reason about its value
    // and turn the loop into an early exit.
    __asm__("" : "+r"(diff));
    return diff == 0;
}

// XORs the SSRC into IV bytes 4 to 7. The result is built from base_block each time, so the SSRC
// of an earlier packet leaves no trace; missing SSRC bytes count as zero.
void write_ssrc(srtp_keystream& k, const str& ssrc) {
    for (int i = 0; i < 4; i++)
        k.counter_block[4 + i] = static_cast<unsigned char>(k.base_block[4 + i] ^ (i < ssrc.length() ? ssrc.at(i) : 0));
}

// IV bytes 8 to 13 from a 48-bit index, the block counter at zero.
void write_index(srtp_keystream& k, uint64_t index) {
    for (int i = 0; i < 6; i++)
        k.counter_block[8 + i] = static_cast<unsigned char>(k.base_block[8 + i] ^ (index >> (8 * (5 - i))));
    // Each packet's keystream starts at block 0; a counter left over from the previous packet
    // would decrypt to garbage.
    k.counter_block[14] = k.counter_block[15] = 0;
}

// The 48-bit index of a received sequence number for a rollover candidate
// delta, as the receiving path tries them: 255 stands for the candidate 0.
uint64_t candidate_index(uint32_t roc, int delta, uint16_t seq) {
    // With roc 5 and sequence number 0x0010, delta -1 gives candidate 4 and index 0x40010, while
    // delta 255 gives index 0x0010.
    uint32_t candidate = delta == 255 ? 0 : roc + uint32_t(delta);
    return uint64_t(candidate) << 16 | seq;
}

// Tried in this order, the unchanged counter first, because every further candidate costs another
// HMAC over the whole packet. The last entry finds a sender that started again at rollover counter
// 0.
constexpr int rollover_deltas[] = {0, 1, -1, 2, 3, 255};

}  // namespace

bool srtp_replay_state::is_replay(uint64_t index) const {
    if (!started || index > highest) return false;
    uint64_t behind = highest - index;
    // With highest at 100, index 37 is 63 behind and is looked up in bit 63, while index 36 is 64
    // behind and counts as a replay unseen. The early return also keeps the shift below 64.
    if (behind >= uint64_t(srtp_replay_window)) return true;
    return (seen >> behind) & 1;
}

// Call only for an index that is_replay turned down: an older one further back than the window
// would shift by 64 or more, which is undefined.
void srtp_replay_state::accept(uint64_t index) {
    if (!started) {
        started = true;
        highest = index;
        seen = 1;
        return;
    }
    if (index > highest) {
        uint64_t ahead = index - highest;
        // A jump of 64 or more leaves no old packet inside the window, and shifting a 64-bit value
        // that far is undefined, so the bits are cleared instead.
        seen = ahead >= 64 ? 0 : seen << ahead;
        seen |= 1;
        highest = index;
    } else {
        seen |= uint64_t(1) << (highest - index);
    }
}

struct srtp_session_keys {
    srtp_keystream rtp_keystream;
    srtp_keystream rtcp_keystream;
    hmac_sha1_keyed rtp_auth;
    hmac_sha1_keyed rtcp_auth;
};

srtp_context::srtp_context() = default;
srtp_context::~srtp_context() = default;

srtp_session_keys& srtp_context::keys() {
    if (!session) session.make();
    return *session;
}

// Const callers cannot create the session, so before the first keying they read one shared,
// unkeyed set.
const srtp_session_keys& srtp_context::keys() const {
    // Never keyed: the state a fresh set of keys starts in.
    static const srtp_session_keys unkeyed;
    return session ? *session : unkeyed;
}

void srtp_context::set_keys(const str& master_key, const str& master_salt, const str& own_ssrc) {
    ssrc = own_ssrc;
    roc = 0;
    srtp_session_keys& k = keys();
    // The order matters: set_key loads the master key, the derive call makes the session keys from
    // it, and the HMAC keys further down are taken from that result.
    k.rtp_keystream.set_key(master_key, master_salt);
    k.rtp_keystream.derive_rtp_keys(master_salt);
    k.rtcp_keystream.set_key(master_key, master_salt);
    k.rtcp_keystream.derive_rtcp_keys(master_salt);
    k.rtp_auth.set_key(k.rtp_keystream.session_auth_key);
    k.rtcp_auth.set_key(k.rtcp_keystream.session_auth_key);
    replay_ssrc.clear();
    rtp_replay.reset();
    rtcp_replay_ssrc.clear();
    rtcp_replay.reset();
    send_ssrc.clear();
    send_index = 0;
    send_started = false;
    keys_set = true;
}

void srtp_context::reset() {
    ssrc.clear();
    tag_length = mki_length = roc = 0;
    mki_value.clear();
    // Key material is overwritten before its memory goes back.
    if (session) {
        for (srtp_keystream* k : {&session->rtp_keystream, &session->rtcp_keystream}) {
            k->remaining = 0;
            memset(k->round_keys, 0, sizeof k->round_keys);
            k->salt.clear();
            k->key.clear();
            k->session_key.clear();
            k->session_auth_key.clear();
            k->session_salt.clear();
        }
        session->rtp_auth.set_key(str());
        session->rtcp_auth.set_key(str());
        session.reset();
    }
    replay_ssrc.clear();
    rtp_replay.reset();
    rtcp_replay_ssrc.clear();
    rtcp_replay.reset();
    send_ssrc.clear();
    send_index = 0;
    send_started = false;
    keys_set = false;
}

// An unknown code returns false and leaves the old tag_length in place.
bool srtp_context::set_suite(int code) {
    if (code == int(srtp_suite::sha1_80)) tag_length = 10;
    else if (code == int(srtp_suite::sha1_32)) tag_length = 4;
    else return false;
    return true;
}

int srtp_context::mki_length_of(const str& text) {
    int colon = text.find(':');
    // Text without a colon, or with nothing before it, gives no MKI: "5:4" yields 4, while ":4"
    // and "5:9" yield 0.
    if (colon <= 0) return 0;
    int length = text.substr(colon + 1).to_int();
    return length <= 0 || length > 8 ? 0 : length;
}

void srtp_context::set_mki(const str& text) {
    mki_length = 0;
    mki_value.clear();
    int length = mki_length_of(text);
    if (length == 0) return;
    int colon = text.find(':');
    uint64_t value = text.left(colon).to_unsigned();
    mki_length = uint32_t(length);
    // Writes the low bytes, highest first: "258:4" becomes 00 00 01 02, and "258:1" keeps only 02.
    for (int i = length - 1; i >= 0; i--) mki_value += char(value >> (8 * i));
}

void srtp_context::set_rtp_index(uint16_t seq) { write_index(keys().rtp_keystream, uint64_t(roc) << 16 | seq); }

void srtp_context::set_rtp_ssrc(const str& packet_ssrc) {
    write_ssrc(keys().rtp_keystream, packet_ssrc.empty() ? ssrc : packet_ssrc);
}

str srtp_context::transform(const str& payload, uint32_t index) {
    // roc must be set first, because set_rtp_index reads it. Index 0x00020001 gives rollover
    // counter 2 and sequence number 1.
    roc = index >> 16;
    set_rtp_index(uint16_t(index));
    set_rtp_ssrc();
    return keys().rtp_keystream.crypt(payload);
}

// The sequence number is not used: the caller must already have written the packet's index into
// the counter block. Counter mode XORs a keystream, so the same call also encrypts, as in
// protect_rtp.
str srtp_context::decrypt_rtp(const str& payload, uint16_t, const str& packet_ssrc) {
    set_rtp_ssrc(packet_ssrc);
    return keys().rtp_keystream.crypt(payload);
}

// The rollover counter is hashed after the portion although the packet does not carry it, so a tag
// matches only when both sides agree on the counter. length may be at most 20, the size of a full
// SHA-1 tag.
str srtp_context::rtp_tag_for(const unsigned char* portion, int n, uint32_t candidate, int length) const {
    unsigned char r[4], t[20];
    put_u32(r, candidate);
    keys().rtp_auth.tag(portion, size_t(n), r, 4, t);
    return str(t, length);
}

str srtp_context::rtp_tag(const str& portion) const {
    if (tag_length == 0) return str();
    return rtp_tag_for(portion.udata(), portion.length(), roc, int(tag_length));
}

bool srtp_context::check_rtp_tag(const str& tag, const str& portion, int delta) {
    if (tag.length() == 0 || tag.length() > 20) return false;
    uint32_t candidate = delta == 255 ? 0 : roc + uint32_t(delta);
    str expected = rtp_tag_for(portion.udata(), portion.length(), candidate, tag.length());
    if (!same_bytes(expected.udata(), tag.udata(), tag.length())) return false;
    // Only a matching tag moves the counter; a failed try leaves it for the next delta.
    roc = candidate;
    return true;
}

// The mask keeps the index to 31 bits, since the top bit of the SRTCP index word is the encryption
// flag.
void srtp_context::set_rtcp_index(uint32_t index) { write_index(keys().rtcp_keystream, index & 0x7FFFFFFFu); }

void srtp_context::set_rtcp_ssrc(const str& packet_ssrc) {
    write_ssrc(keys().rtcp_keystream, packet_ssrc.empty() ? ssrc : packet_ssrc);
}

str srtp_context::encrypt_rtcp(const str& payload, uint32_t index) {
    set_rtcp_index(index);
    set_rtcp_ssrc();
    return keys().rtcp_keystream.crypt(payload);
}

str srtp_context::decrypt_rtcp(const str& payload, uint32_t index, const str& packet_ssrc) {
    set_rtcp_index(index);
    set_rtcp_ssrc(packet_ssrc);
    return keys().rtcp_keystream.crypt(payload);
}

// The index argument is unused: the packet must already end with its index word, which puts the
// index under the tag.
void srtp_context::append_rtcp_tag(str& packet, uint32_t) const {
    unsigned char t[20];
    keys().rtcp_auth.tag(packet.udata(), size_t(packet.length()), nullptr, 0, t);
    packet += str(t, int(rtcp_tag_length()));
}

bool srtp_context::check_rtcp_tag(const str& packet) const {
    int t = int(rtcp_tag_length()), m = int(mki_length);
    int covered = packet.length() - t - m;
    // 8 clear header bytes and the 4-byte index word are the least a tag can cover, so with a
    // 10-byte tag and no MKI a packet needs 22 bytes.
    if (covered < 12) return false;
    unsigned char expected[20];
    keys().rtcp_auth.tag(packet.udata(), size_t(covered), nullptr, 0, expected);
    return same_bytes(expected, packet.udata() + packet.length() - t, t);
}

bool srtp_context::authenticate_rtp(const str& packet, int header_length, uint64_t* index, int* payload_end) const {
    // At least 12 header bytes guarantee that the sequence number and the SSRC can be read, here
    // and in accept_rtp.
    if (!keys_set || header_length < 12 || header_length > packet.length()) return false;
    uint16_t seq = uint16_t(packet.at(2) << 8 | packet.at(3));
    int t = int(tag_length);
    if (t == 0) {
        // No tag to try candidates with: the index follows the sequence number
        // around the newest index of the stream.
        *payload_end = packet.length();
        uint64_t reference = rtp_replay.started ? rtp_replay.highest : uint64_t(roc) << 16;
        uint64_t guess = (reference & ~uint64_t(0xFFFF)) | seq;
        // Picks the index nearest the reference: with reference 0x1FFFE and sequence number 1, the
        // guess 0x10001 lies more than half a cycle behind and becomes 0x20001.
        if (guess + 32768 < reference) guess += 65536;
        else if (guess > reference + 32768 && guess >= 65536) guess -= 65536;
        *index = guess;
        return true;
    }
    int end = packet.length() - t;
    // A packet without any payload between header and tag is refused.
    if (end <= header_length) return false;
    const unsigned char* tag = packet.udata() + end;
    for (int delta : rollover_deltas) {
        uint64_t candidate = candidate_index(roc, delta, seq);
        unsigned char r[4], full[20];
        put_u32(r, uint32_t(candidate >> 16));
        keys().rtp_auth.tag(packet.udata(), size_t(end), r, 4, full);
        if (same_bytes(full, tag, t)) {
            *index = candidate;
            *payload_end = end;
            return true;
        }
    }
    return false;
}

bool srtp_context::rtp_replayed(const str& packet_ssrc, uint64_t index) const {
    // A different SSRC is no replay here, because accept_rtp clears the window when it takes that
    // SSRC over.
    if (packet_ssrc != replay_ssrc) return false;
    return rtp_replay.is_replay(index);
}

str srtp_context::accept_rtp(const str& packet, int header_length, int payload_end, uint64_t index) {
    str packet_ssrc = packet.substr(8, 4);
    if (packet_ssrc != replay_ssrc) {
        replay_ssrc = packet_ssrc;
        rtp_replay.reset();
    }
    rtp_replay.accept(index);
    // The counter follows the newest packet; an older one inside the window
    // (reordered across a wrap) does not pull it back.
    roc = uint32_t(rtp_replay.highest >> 16);
    // Uses the packet's own index rather than roc: with highest at 0x20001, a late packet 0x1FFFE
    // leaves roc at 2 but is decrypted with counter 1.
    write_index(keys().rtp_keystream, index);
    return decrypt_rtp(packet.substr(header_length, payload_end - header_length), uint16_t(index), packet_ssrc);
}

str srtp_context::protect_rtp(const str& packet, int header_length) {
    str packet_ssrc = packet.substr(8, 4);
    uint16_t seq = uint16_t(packet.at(2) << 8 | packet.at(3));
    uint64_t index;
    if (!send_started || packet_ssrc != send_ssrc) {
        // A new outgoing stream starts at rollover counter 0, as a receiver
        // that learns the stream expects.
        send_started = true;
        send_ssrc = packet_ssrc;
        index = seq;
        send_index = index;
    } else {
        index = (send_index & ~uint64_t(0xFFFF)) | seq;
        // After index 65535, sequence number 0 first gives index 0, more than half a cycle back,
        // and so becomes 65536 with rollover counter 1. A late packet from before the wrap is
        // moved one cycle down in the same way.
        if (index + 32768 < send_index) index += 65536;
        else if (index > send_index + 32768 && index >= 65536) index -= 65536;
        if (index > send_index) send_index = index;
    }
    // Taken from this packet's index, not from send_index, so a late packet is encrypted and
    // tagged with the counter it belongs to.
    roc = uint32_t(index >> 16);
    write_index(keys().rtp_keystream, index);
    str out = packet.left(header_length);
    out += decrypt_rtp(packet.substr(header_length), seq, packet_ssrc);
    if (tag_length > 0) {
        unsigned char r[4], t[20];
        put_u32(r, roc);
        // Computed after encryption and over the clear header too, which is the order in which
        // authenticate_rtp checks before anything is decrypted.
        keys().rtp_auth.tag(out.udata(), size_t(out.length()), r, 4, t);
        out += str(t, int(tag_length));
    }
    return out;
}

str srtp_context::protect_rtcp(const str& packet, uint32_t index) {
    index &= 0x7FFFFFFFu;
    // The first 8 bytes, with the sender's SSRC, stay readable because the receiver needs that
    // SSRC to decrypt the rest.
    str out = packet.left(8);
    out += decrypt_rtcp(packet.substr(8), index, packet.substr(4, 4));
    unsigned char e[4];
    put_u32(e, index | 0x80000000u);
    out += str(e, 4);
    int covered_length = out.length();
    // The tag is made on a copy so that the MKI can go in front of it without being hashed. A
    // 60-byte packet with a 4-byte MKI and a 10-byte tag grows to 60 + 4 + 4 + 10 = 78 bytes.
    str covered = out;
    append_rtcp_tag(covered, index);
    // The MKI stands between the index word and the tag, outside the tag.
    out += mki_value;
    out += covered.substr(covered_length);
    return out;
}

bool srtp_context::unprotect_rtcp(const str& packet, str* plain) {
    if (!keys_set || !check_rtcp_tag(packet)) return false;
    int t = int(rtcp_tag_length()), m = int(mki_length);
    // The length of the encrypted part: a 78-byte packet with a 10-byte tag and a 4-byte MKI gives
    // 52, so the index word is read at offset 60.
    int e = packet.length() - t - m - 12;
    if (e < 0) return false;
    uint32_t word = get_u32(packet.udata() + 8 + e);
    uint32_t index = word & 0x7FFFFFFFu;
    str sender = packet.substr(4, 4);
    bool same_stream = sender == rtcp_replay_ssrc;
    // Tested after the tag and before any change, so neither a forged nor a repeated packet moves
    // the window.
    if (same_stream && rtcp_replay.is_replay(index)) return false;
    if (!same_stream) {
        rtcp_replay_ssrc = sender;
        rtcp_replay.reset();
    }
    rtcp_replay.accept(index);
    // The top bit of the index word tells whether the sender encrypted; a packet without it is
    // authenticated all the same and only loses its trailer.
    if (word & 0x80000000u) *plain = packet.left(8) + decrypt_rtcp(packet.substr(8, e), index, sender);
    else *plain = packet.left(8 + e);
    return true;
}
