// The record layer: cutting received bytes into records, removing and
// checking their protection, dispatching their contents; framing and
// protecting what is sent; alerts; the DTLS flight and its epochs.
#include "core/log.h"
#include "crypto/hash.h"
#include "crypto/hmac.h"
#include "crypto/tls.h"
#include "util/random.h"

#include <cstring>

namespace {

// Turns received bytes into plaintext and plaintext into protected records, for TLS over a stream
// and DTLS over datagrams. receive_data and receive_dtls cut out records, unprotect opens them,
// and dispatch_plaintext routes the contents; decrypted data gathers in application_data until the
// receiving call returns it. Outgoing TLS records pile up in output, which send_data returns,
// while DTLS records wait unprotected in flight until send_dtls_flight seals them. Sequence
// numbers are bound into the protection, so both ends must agree on them. send_alert sets failed
// or closed, and the receive loops stop on failed.
constexpr int max_plaintext = 16384;
constexpr int max_handshake_message = 100 * 1024;

// Writes the low n bytes of v, most significant first: be(258, 2) gives the bytes 1 and 2. Higher
// bytes are dropped without notice, so the caller must know that the value fits.
str be(uint64_t v, int n) {
    str out;
    char* w = out.writable(n);
    for (int i = n - 1; i >= 0; i--) {
        w[i] = char(v & 0xFF);
        v >>= 8;
    }
    return out;
}

// All ones when a < b (both below 2^31), else zero; no branch on the values.
inline uint32_t ct_lt(uint32_t a, uint32_t b) { return uint32_t(0) - ((a - b) >> 31); }
// Only for a == 0 do ~a and a - 1 both have the top bit set, so zero gives all ones and other
// values give zero.
inline uint32_t ct_is_zero(uint32_t a) { return uint32_t(0) - ((~a & (a - 1)) >> 31); }

int mac_length(int mac) { return mac == 1 ? 16 : mac == 3 ? 32 : mac == 2 ? 20 : 0; }

// Compression calls of HMAC's inner hash over a record of n bytes of data.
int inner_blocks(int n) { return (64 + 13 + n + 8) / 64 + 1; }

// Runs the mac's compression function over blocks dummy blocks, so that the
// work of a MAC check does not depend on the length hidden by the padding.
void dummy_blocks(int mac, int blocks) {
    // The digest is not finished, since finishing would add a padding block of its own; whole
    // 64-byte updates cost one compression each.
    static const unsigned char zero[64] = {};
    if (blocks <= 0) return;
    if (mac == 1) {
        md5_context c;
        for (int i = 0; i < blocks; i++) c.update(zero, 64);
    } else if (mac == 2) {
        sha1_context c;
        for (int i = 0; i < blocks; i++) c.update(zero, 64);
    } else {
        sha256_context c;
        for (int i = 0; i < blocks; i++) c.update(zero, 64);
    }
}

}  // namespace

// ---- MAC ----

str tls::compute_mac(int direction, int type, const str& version, const str& sequence, const str& data) const {
    // direction is 1 for records sent and 0 for records received. A receiving client gets false ==
    // true, hence the server's secret; a receiving server gets false == false, hence the client's.
    // Both ends thus pick the same secret for one record.
    bool client_wrote = (direction == 1) == (params.is_client == 1);
    const str& secret = client_wrote ? params.client_mac_secret : params.server_mac_secret;
    // The bytes ahead of the data are the 13 that inner_blocks counts: 8 of sequence, 1 of type, 2
    // of version, 2 of length.
    str m = sequence + str(char(type)) + version + be(uint64_t(data.length()), 2) + data;
    if (params.mac == 1) return hmac_md5(secret, m);
    if (params.mac == 3) return hmac_sha256(secret, m);
    return hmac_sha1(secret, m);
}

// ---- protection ----

str tls::protect(int& type, const str& piece, uint64_t sequence) {
    str seq = be(sequence, 8);
    if (tls13) {
        str inner = piece + str(char(type));
        // The real type moves inside the encrypted part, and type, a reference, becomes
        // application data: the caller must write the header from its variable after this call.
        // The authenticated length includes the 16-byte tag because the header carries the length
        // of the encrypted fragment.
        type = tls_application_data;
        str aad = str(char(type)) + record_version + be(uint64_t(inner.length() + 16), 2);
        return aes_write.encrypt(inner, aad, seq);
    }
    if (params.gcm) {
        str aad = seq + str(char(type)) + record_version + be(uint64_t(piece.length()), 2);
        // The sequence number serves as nonce and travels ahead of the ciphertext for the receiver
        // to read. It must not repeat under one key, as GCM loses its protection when a nonce
        // does.
        return seq + aes_write.encrypt(piece, aad, seq);
    }
    str data = piece;
    if (params.mac) data += compute_mac(1, type, record_version, seq, piece);
    if (params.block_cipher) {
        // The last padding byte counts the ones before it. 5 bytes of data and a 20-byte MAC make
        // 25, so p is 10, pad is 6, and seven bytes of value 6 bring the total to 32.
        int p = (data.length() + 1) % params.block_size;
        int pad = p == 0 ? 0 : params.block_size - p;
        data += str(char(pad), pad + 1);
        // A random first block does the work of a per-record IV. It is encrypted with the rest,
        // and unprotect drops the first 16 decrypted bytes to match.
        if (is_dtls || is_tls12() || is_tls11()) data = random_bytes_string(16) + data;
        return aes_write.encrypt(data, str(), str());
    }
    return data;
}

bool tls::unprotect(int type, const str& version, str& fragment, uint64_t sequence, int& inner_type) {
    inner_type = type;
    str seq = be(sequence, 8);
    if (tls13) {
        // 17 is the 16-byte tag plus the one byte of inner type that protect appends even to empty
        // content.
        if (type != tls_application_data || fragment.length() < 17) return false;
        str aad = str(char(type)) + version + be(uint64_t(fragment.length()), 2);
        str plain = aes_read.decrypt(fragment, aad, seq);
        if (plain.empty()) return false;
        // Zero padding may follow the inner type, so the last nonzero byte is the type: for h, i,
        // 22, 0, 0 the loop stops at end = 3, giving type 22 and the content "hi". Zeros alone
        // carry no type and are refused.
        int end = plain.length();
        while (end > 0 && plain.at(end - 1) == 0) end--;
        if (end == 0) {
            log(3, "Bad padding");
            return false;
        }
        inner_type = plain.at(end - 1);
        fragment = plain.left(end - 1);
        return true;
    }
    if (params.gcm) {
        // An empty record could not be told from a bad tag: none is taken.
        if (fragment.length() <= 24) return false;
        str nonce = fragment.left(8);
        // The nonce is read from the record, but the sequence number authenticated is the one
        // passed in, so a TLS record moved to another place in the stream fails its tag. The 24
        // bytes taken off are 8 of nonce and 16 of tag.
        str aad = seq + str(char(type)) + version + be(uint64_t(fragment.length() - 24), 2);
        str plain = aes_read.decrypt(fragment.substr(8), aad, nonce);
        if (plain.empty()) return false;
        fragment = plain;
        return true;
    }
    int mlen = mac_length(params.mac);
    if (params.block_cipher) {
        bool explicit_iv = is_dtls || is_tls12() || is_tls11();
        int iv = explicit_iv ? 16 : 0;
        // Room for IV, MAC and padding length byte, in whole blocks: 16 + 32 = 48 with SHA-1. This
        // guarantees that p[L - 1] exists and that data_len stays at zero or above when no padding
        // is taken off.
        int minimum = iv + ((mlen + 1 + 15) / 16) * 16;
        if (fragment.length() % 16 != 0 || fragment.length() < minimum) return false;
        str plain = aes_read.decrypt(fragment, str(), str());
        if (explicit_iv) plain = plain.substr(16);
        // Padding and MAC are checked without branching on secret bytes, and a
        // bad padding is checked as a padding of zero: both failures take the
        // same work and give the same answer.
        uint32_t L = uint32_t(plain.length());
        const unsigned char* p = plain.udata();
        uint32_t pad = p[L - 1];
        // good is a mask, all ones or zero. It starts as all ones when the MAC, the padding and
        // its length byte fit into L.
        uint32_t good = ~ct_lt(L, pad + 1 + uint32_t(mlen));
        // Padding spans at most 256 bytes, 255 and the length byte, so that many are read whatever
        // pad says, and in_pad masks out those beyond it. Stopping at pad would show its value in
        // the running time.
        uint32_t scan = L < 256 ? L : 256;
        for (uint32_t i = 0; i < scan; i++) {
            uint32_t in_pad = ct_lt(i, pad + 1);
            good &= ~(in_pad & ~ct_is_zero(uint32_t(p[L - 1 - i]) ^ pad));
        }
        uint32_t used_pad = pad & good;
        uint32_t data_len = L - uint32_t(mlen) - 1 - used_pad;
        str data = plain.left(int(data_len));
        str mac_received = plain.substr(int(data_len), mlen);
        str expected = compute_mac(0, type, version, seq, data);
        // Makes up the difference to the longest data this record could hold. With SHA-1, L = 256
        // and pad = 200, data_len is 35 and takes 2 blocks, the longest would be 235 and take 6,
        // so 4 are added.
        dummy_blocks(params.mac, inner_blocks(int(L) - mlen - 1) - inner_blocks(int(data_len)));
        bool mac_ok = constant_time_equal(mac_received, expected);
        if (!(good & 1) || !mac_ok) return false;
        fragment = data;
        return true;
    }
    if (mlen) {
        if (fragment.length() < mlen) return false;
        str data = fragment.left(fragment.length() - mlen);
        str expected = compute_mac(0, type, version, seq, data);
        if (!constant_time_equal(fragment.right(mlen), expected)) return false;
        fragment = data;
    }
    return true;
}

// ---- receiving ----

str tls::receive_data(const str& bytes) {
    if (!closed && !failed) received += bytes;
    while (!failed && !closed && received.length() >= 5) {
        int type = received.at(0);
        str version = received.substr(1, 2);
        int length = (received.at(3) << 8) | received.at(4);
        // Tested before the body is awaited, so a length field of 65535 is refused after 5 bytes
        // instead of being buffered. The allowance above max_plaintext is for protection overhead;
        // process_record holds the opened content to the plain limit.
        int limit = max_plaintext + (tls13 ? 256 : 2048);
        if (length > limit) {
            log(3, "Record too long");
            send_alert(tls_alert_record_overflow, 2);
            break;
        }
        if (received.length() < length + 5) break;
        str fragment = received.substr(5, length);
        received = received.substr(5 + length);
        process_record(type, version, fragment);
    }
    // A failed or closed session keeps nothing of what still comes.
    if (failed || closed) received.clear();
    // Data opened before a failure or closure in the same call is still handed out.
    str out = application_data;
    application_data.clear();
    return out;
}

str tls::receive_dtls(const str& datagram) {
    is_dtls = true;
    str rest = datagram;
    while (!failed && rest.length() >= 13) {
        int type = rest.at(0);
        str version = rest.substr(1, 2);
        int epoch = (rest.at(3) << 8) | rest.at(4);
        uint64_t seq = 0;
        for (int i = 5; i < 11; i++) seq = (seq << 8) | uint64_t(rest.at(i));
        int length = (rest.at(11) << 8) | rest.at(12);
        // Datagrams are not joined: a record cut short at the end is dropped. An oversized but
        // complete one is skipped, so the records behind it are still read.
        if (rest.length() < 13 + length) break;
        str fragment = rest.substr(13, length);
        rest = rest.substr(13 + length);
        if (length > max_plaintext + 2048) continue;

        // Numbering restarts with the epoch, so each epoch has its own window. Bit n of bitmap
        // stands for highest - n: with highest at 100, record 37 is still checked as bit 63, while
        // 36 counts as too old.
        dtls_replay_window& w = replay_state[epoch];
        bool fresh = !w.any || seq > w.highest ||
                     (w.highest - seq < 64 && !((w.bitmap >> (w.highest - seq)) & 1));
        if (!fresh) {
            if (log_wanted(7)) log(7, str("Ignored packet with sequence number ") + str(epoch) + "." + str(long(seq)));
            continue;
        }
        // Epoch 1 records that arrive before the read keys cannot be opened. They are dropped
        // ahead of the window update, so the same number is still acceptable later.
        if (epoch > 1 || (epoch == 1 && !read_protected && type != tls_change_cipher_spec)) continue;
        record_epoch = epoch;
        // Epoch and number form the 8 bytes bound into the protection, as in send_dtls_flight:
        // epoch 1, record 5 gives 0x0001000000000005.
        read_sequence_number = (uint64_t(epoch) << 48) | seq;
        int inner = type;
        if (epoch >= 1 && type != tls_change_cipher_spec) {
            if (!unprotect(type, version, fragment, read_sequence_number, inner)) {
                // Datagrams that do not authenticate are dropped without an answer.
                log(7, "Bad Record Mac");
                continue;
            }
        }
        // The window moves only for records that authenticated.
        if (!w.any || seq > w.highest) {
            // With highest at 10 and bitmap 1, record 13 shifts by 3 and leaves binary 1001.
            // Shifts of 64 or more are undefined in C++, so they, and the first record, set the
            // bitmap to 1 directly.
            uint64_t shift = w.any ? seq - w.highest : 64;
            w.bitmap = shift >= 64 ? 1 : (w.bitmap << shift) | 1;
            w.highest = seq;
            w.any = true;
        } else {
            w.bitmap |= uint64_t(1) << (w.highest - seq);
        }
        if (log_wanted(9)) log(9, str("Received packet with sequence number ") + str(epoch) + "." + str(long(seq)));
        // Past this point a handshake record no longer reaches the parser. flight_ready is a flag,
        // so a repeated flight of several records in one datagram causes a single resend.
        if (handshake_finished && (inner == tls_handshake || inner == tls_change_cipher_spec)) {
            // The peer repeats its last flight: ours did not arrive, send it again.
            if (!flight.empty() && inner == tls_handshake) flight_ready = true;
            continue;
        }
        if (inner == tls_application_data && !is_established()) {
            send_alert(tls_alert_unexpected_message, 2);
            continue;
        }
        dispatch_plaintext(inner, fragment);
    }
    str out = application_data;
    application_data.clear();
    return out;
}

void tls::process_record(int type, const str& version, const str& fragment) {
    str plain = fragment;
    int inner = type;
    // Change cipher spec is passed on unopened and uses up no sequence number, matching
    // send_record, which does not protect it either.
    if (type == tls_change_cipher_spec) {
        dispatch_plaintext(type, plain);
        return;
    }
    if (read_protected) {
        uint64_t seq = read_sequence_number++;
        // On a reliable stream a bad record cannot be a stray packet, so it ends the session,
        // where receive_dtls just drops it.
        if (!unprotect(type, version, plain, seq, inner)) {
            log(3, "Bad Record Mac");
            send_alert(tls_alert_bad_record_mac, 2);
            return;
        }
    } else if (type == tls_application_data) {
        send_alert(tls_alert_unexpected_message, 2);
        return;
    }
    if (plain.length() > max_plaintext) {
        log(3, "Record too long");
        send_alert(tls_alert_record_overflow, 2);
        return;
    }
    dispatch_plaintext(inner, plain);
}

void tls::dispatch_plaintext(int type, const str& plaintext) {
    switch (type) {
        case tls_change_cipher_spec:
            receive_change_cipher_spec(plaintext);
            break;
        case tls_alert:
            process_alert(plaintext);
            break;
        case tls_handshake:
            if (plaintext.empty()) {
                send_alert(tls_alert_unexpected_message, 2);
                break;
            }
            if (is_dtls) process_dtls_handshake(plaintext);
            else process_handshake(plaintext);
            break;
        case tls_application_data:
            if (!is_established()) {
                send_alert(tls_alert_unexpected_message, 2);
                break;
            }
            if (log_wanted(9)) log_data(str("Received ") + str(plaintext.length()) + " encrypted bytes", plaintext);
            application_data += plaintext;
            break;
        default:
            if (log_wanted(5)) log(5, str("Received unknown type ") + str(type) + " on record layer");
            break;
    }
}

// ---- handshake messages out of records ----

void tls::process_handshake(const str& bytes) {
    // One message may span records and one record may hold several, so bytes collect here. With a
    // length field of 258 nothing is handled until 262 bytes are present, as the 4-byte header
    // stays part of the message.
    handshake_input += bytes;
    while (!failed && !closed && handshake_input.length() >= 4) {
        int type = handshake_input.at(0);
        int length = (handshake_input.at(1) << 16) | (handshake_input.at(2) << 8) | handshake_input.at(3);
        if (length > max_handshake_message) {
            log(3, "Handshake message too long");
            send_alert(tls_alert_illegal_parameter, 2);
            return;
        }
        if (handshake_input.length() < length + 4) break;
        str message = handshake_input.left(length + 4);
        handshake_input = handshake_input.substr(length + 4);
        handle_handshake_message(type, message);
    }
}

void tls::process_dtls_handshake(const str& bytes) {
    str rest = bytes;
    while (!failed && !closed && rest.length() >= 12) {
        int type = rest.at(0);
        int length = (rest.at(1) << 16) | (rest.at(2) << 8) | rest.at(3);
        int seq = (rest.at(4) << 8) | rest.at(5);
        int offset = (rest.at(6) << 16) | (rest.at(7) << 8) | rest.at(8);
        int frag_len = (rest.at(9) << 16) | (rest.at(10) << 8) | rest.at(11);
        if (rest.length() < 12 + frag_len) return;   // a fragment never spans records
        str piece = rest.substr(12, frag_len);
        rest = rest.substr(12 + frag_len);
        // The second test keeps offset + i inside body and mask in the copy loop below.
        if (length > max_handshake_message || offset + frag_len > length) {
            log(3, "Handshake message too long");
            send_alert(tls_alert_illegal_parameter, 2);
            return;
        }
        // Only the next message in order is taken. One that comes too early is dropped too and has
        // to be sent again by the peer. reset sets receive_message_seq to -1, so the first message
        // expected is 0.
        if (seq != receive_message_seq + 1) {
            if (log_wanted(8)) log(8, str("Ignoring message outdated ") + str(seq));
            // A repeat of the peer's previous flight: ours did not arrive.
            if (seq <= receive_message_seq && !flight.empty()) flight_ready = true;
            continue;
        }
        if (reassembly.length() < 12 || ((reassembly.at(4) << 8) | reassembly.at(5)) != seq) {
            // The stored header is that of an unfragmented message, offset 0 and fragment length
            // equal to the full length, so the handler sees the same bytes however the peer split
            // them.
            reassembly.clear();
            reassembly += char(type);
            reassembly += char(length >> 16);
            reassembly += char(length >> 8);
            reassembly += char(length);
            reassembly += char(seq >> 8);
            reassembly += char(seq);
            reassembly += str(char(0), 3);
            reassembly += char(length >> 16);
            reassembly += char(length >> 8);
            reassembly += char(length);
            reassembly += str(char(0), length);
            reassembly_mask = str(char(0), length);
            reassembly_filled = 0;
        } else if (reassembly.at(0) != type || ((reassembly.at(1) << 16) | (reassembly.at(2) << 8) | reassembly.at(3)) != length) {
            // The buffers were sized from the first fragment, while the bounds test uses the
            // length in this one, so the two must agree.
            send_alert(tls_alert_illegal_parameter, 2);
            return;
        }
        // Fragments are placed by their offset, whatever order they come in.
        char* body = reassembly.writable_data() + 12;
        char* mask = reassembly_mask.writable_data();
        for (int i = 0; i < frag_len; i++) {
            // Counting a byte only once keeps repeats and overlaps from completing a message
            // early: for length 10, bytes 0 to 5 count 6, and bytes 4 to 9 then add 4.
            if (!mask[offset + i]) {
                mask[offset + i] = 1;
                reassembly_filled++;
            }
            body[offset + i] = piece.data()[i];
        }
        if (log_wanted(9)) log(9, str("Received message message ") + str(seq));
        // A message with an empty body is complete at once, since 0 < 0 is false.
        if (reassembly_filled < length) continue;
        // Reassembly state is settled before the handler runs. dtls_new_flight makes the next
        // queued record replace the old flight, which the peer's new message shows to have
        // arrived.
        receive_message_seq = seq;
        str message = reassembly;
        reassembly.clear();
        reassembly_mask.clear();
        reassembly_filled = 0;
        dtls_new_flight = true;
        handle_handshake_message(type, message);
    }
}

// ---- alerts ----

namespace {

str alert_level_text(int level) {
    if (level == 1) return str("Warning (1)");
    if (level == 2) return str("Fatal (2)");
    return str("Unknown level (") + str(level) + ")";
}

str alert_description_text(int d) {
    static const struct {
        int code;
        const char* text;
    } texts[] = {{0, "Close notify (0)"},          {10, "Unexpected message (10)"},    {20, "Bad record MAC (20)"},
                 {21, "Decryption failed (21)"},   {22, "Record overflow (22)"},       {30, "Decompression failure (30)"},
                 {40, "Handshake failure (40)"},   {41, "No certificate (41)"},        {42, "Bad certificate (42)"},
                 {43, "Unsupported certificate (43)"}, {44, "Certificate revoked (44)"}, {45, "Certificate expired (45)"},
                 {46, "Certificate unknown (46)"}, {47, "Illegal parameter (47)"},     {48, "Unknown CA (48)"},
                 {49, "Access denied (49)"},       {50, "Decode error (50)"},          {51, "Decrypt error (51)"},
                 {60, "Export restriction (60)"},  {70, "Protocol version (70)"},      {71, "Insufficient security (71)"},
                 {80, "Internal error (80)"},      {90, "User canceled (90)"},         {100, "No renegotiation (100)"},
                 {110, "Unsupported extension (110)"}};
    for (const auto& t : texts)
        if (t.code == d) return str(t.text);
    return str("Unknown (") + str(d) + ")";
}

}  // namespace

void tls_session_forget(const str& id);

void tls::process_alert(const str& bytes) {
    if (bytes.length() < 2) return;
    int level = bytes.at(0), description = bytes.at(1);
    if (level == 1 && description == 0) {
        log(8, "Received closure alert");
        // send_alert sets closed here, so a second closure alert gets no second answer.
        if (!closed) send_alert(tls_alert_close_notify, 1);
    } else {
        if (log_wanted(description == 0 ? 8 : 5))
            log(description == 0 ? 8 : 5, str("Alert ") + alert_level_text(level) + ": " + alert_description_text(description));
        // A warning no_renegotiation answers a refused renegotiation of ours:
        // the session goes on.
        if (!(level == 1 && description == tls_alert_no_renegotiation)) alert_received = true;
    }
    // A session ended by a fatal alert must not be resumed, so its cache entry goes, along with
    // the master secret in it.
    if (level > 1 && !session_id.empty()) tls_session_forget(session_id);
}

void tls::send_alert(int description, int level) {
    // An alert can be due before a version is agreed, yet its record header needs one, so 1.2 is
    // filled in and stays set.
    if (record_version.empty()) record_version = is_dtls ? str("\xFE\xFD", 2) : str("\x03\x03", 2);
    str body = str(char(level), char(description));
    log_data(str("Send Alert"), body);
    if (is_dtls) dtls_queue_record(tls_alert, 0, body);
    else send_record(tls_alert, body);
    // The alert is queued before the flags change, and it still goes out: tls_owner_receive
    // collects the output of a failed session too. Warnings other than closure leave both flags
    // alone.
    if (level == 1 && description == 0) closed = true;
    else if (level != 1) failed = true;
}

void tls::send_change_cipher_spec() {
    log_data(str("Send Change Cipher Spec"), str(char(1)));
    if (is_dtls) {
        dtls_queue_record(tls_change_cipher_spec, 0, str(char(1)));
        dtls_write_epoch = 1;
        return;
    }
    // The sequence number is reset only once this record is out, as the first protected record
    // after it must be number 0. In TLS 1.3 the message changes no keys, so nothing is switched.
    send_record(tls_change_cipher_spec, str(char(1)));
    if (!tls13) {
        write_protected = true;
        write_sequence_number = 0;
    }
}

// ---- sending ----

str tls::send_data(const str& plaintext) {
    // Plaintext given before the session is established is kept for a later call. An empty
    // argument collects what waits in output, such as handshake replies.
    pending_plaintext += plaintext;
    if (!pending_plaintext.empty() && is_established() && params.cipher != 0 && !is_dtls) {
        log_data(str("Send encrypted text"), pending_plaintext);
        send_record(tls_application_data, pending_plaintext);
        pending_plaintext.clear();
    }
    str out = output;
    output.clear();
    return out;
}

str tls::send_record(int type, const str& data) {
    if (is_dtls) {
        dtls_queue_record(type, 0, data);
        return str();
    }
    // 40000 bytes become pieces of 16384, 16384 and 7232. Empty data produces no record.
    for (int pos = 0; pos < data.length(); pos += max_plaintext) {
        str piece = data.substr(pos, max_plaintext);
        int t = type;
        str fragment = piece;
        if (write_protected && type != tls_change_cipher_spec) fragment = protect(t, piece, write_sequence_number++);
        output += char(t);
        output += record_version.length() == 2 ? record_version : str("\x03\x03", 2);
        output += be(uint64_t(fragment.length()), 2);
        output += fragment;
    }
    return str();
}

void tls::dtls_queue_record(int content_type, int handshake_type, const str& data) {
    if (dtls_new_flight) {
        flight.clear();
        flight_index = 0;
        dtls_new_flight = false;
    }
    flight_record r;
    r.data = data;
    r.content_type = content_type;
    r.handshake_type = handshake_type;
    // The epoch is fixed when the record is queued, so a resent flight keeps its early messages in
    // epoch 0 even after dtls_write_epoch has moved to 1.
    r.epoch = content_type == tls_change_cipher_spec ? 0 : dtls_write_epoch;
    flight[flight_index++] = r;
    flight_ready = true;
}

std::vector<str> tls::send_dtls_flight() {
    std::vector<str> out;
    str version = record_version.length() == 2 ? record_version : str("\xFE\xFD", 2);
    for (auto it = flight.begin(); it != flight.end();) {
        const flight_record& r = it->second;
        int t = r.content_type;
        // Every sending draws new numbers, resends included, because the peer's replay window
        // would discard a repeated one. That is why records are sealed here and not when queued.
        uint64_t seq = (uint64_t(r.epoch) << 48) | dtls_write_sequence[r.epoch & 1]++;
        str fragment = r.data;
        if (r.epoch >= 1) fragment = protect(t, r.data, seq);
        str record = str(char(t)) + version + be(seq, 8) + be(uint64_t(fragment.length()), 2) + fragment;
        out.push_back(record);
        // Handshake and change cipher spec records stay for a resend; alerts and application data
        // go out once. r refers into the erased entry and must not be read after this.
        if (r.content_type == tls_alert || r.content_type == tls_application_data) it = flight.erase(it);
        else ++it;
    }
    if (dtls_write_epoch == 1) write_protected = true;
    return out;
}
