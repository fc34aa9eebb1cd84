// The handshake: which message each role takes next, framing of handshake
// messages, the hello messages both ways (versions, extensions, server-name
// check, renegotiation signalling, resumption, suite choice, HelloRetryRequest),
// and the certificate messages with the peer's chain and name check.
#include "core/log.h"
#include "crypto/certificate_cache.h"
#include "crypto/chain_validation.h"
#include "crypto/hash.h"
#include "crypto/tls.h"
#include "util/encoding.h"
#include "util/random.h"
#include "util/text.h"

#include <algorithm>
#include <cstring>

// Moves a session through its handshake one message at a time. handle_handshake_message checks a
// complete message against stage, adds it to transcript and passes its body to a receive method,
// which advances stage and often sends this side's next messages through send_handshake_message.
// Both directions write to the same transcript, so the order of calls here is the order that
// signatures and Finished values are computed over. A server settles version, name, certificate
// and suite inside receive_client_hello and answers from there, while a client spreads these
// decisions over the server's messages. Bodies are read with tls_reader and its flag is tested
// after a group of reads; a refusal is an alert followed by an early return.
tls_session_entry* tls_session_find(const str& id);

namespace {

// RFC 8446 section 4.1.3: the last 8 bytes of a server random that negotiated
// TLS 1.2 (or 1.1 and below) while able to do 1.3.
const str downgrade_12("DOWNGRD\x01", 8);
// The explicit length of 8 keeps the final zero byte, which would otherwise be taken as the end of
// the text. receive_server_hello compares exactly 8 bytes from the right of the random.
const str downgrade_11("DOWNGRD\x00", 8);

// A HelloRetryRequest has the same message type (2) as a Server Hello, and this fixed random is
// what tells the two apart: send_server_hello writes it for a retry and receive_server_hello looks
// for it.
const str hello_retry_random(
    "\xCF\x21\xAD\x74\xE5\x9A\x61\x11\xBE\x1D\x8C\x02\x1E\x65\xB8\x91\xC2\xA2\x11\x16\x7A\xBB\x8C\x5E\x07\x9E\x09\xE2\xC8\xA8\x33\x9C",
    32);

// Writes v as n bytes, highest byte first, so be(0x1301, 2) gives 13 01. Bytes of v above the
// lowest n are dropped without notice, and n may be at most 4 because v is an int.
str be(int v, int n) {
    str out;
    for (int i = n - 1; i >= 0; i--) out += char((v >> (8 * i)) & 0xFF);
    return out;
}

// Puts the length in front of the data, so vec(be(23, 2), 2) gives 00 02 00 17. The length is not
// checked against the width: data of 256 bytes or more does not fit a width of 1.
str vec(const str& data, int width) { return be(data.length(), width) + data; }

// Type, length and data, each number two bytes wide: extension(10, vec(be(23, 2), 2)) gives 00 0A
// 00 04 00 02 00 17, with the inner length counted in the outer one.
str extension(int type, const str& data) { return be(type, 2) + vec(data, 2); }

// Both bytes must lie inside s; the loops over suite lists ensure this with their i + 1 < length()
// condition.
int u16(const str& s, int at) { return (s.at(at) << 8) | s.at(at + 1); }

// Decides by characters alone. A colon anywhere makes the host an IPv6 address, so the name must
// come without a port; otherwise digits and dots alone count as IPv4, without counting the parts.
// An empty host is not an address, which lets certificate_matching_name look at the first
// character unchecked.
bool is_ip_literal(const str& host) {
    if (host.find(':') >= 0) return true;
    for (int i = 0; i < host.length(); i++)
        if (!((host.at(i) >= '0' && host.at(i) <= '9') || host.at(i) == '.')) return false;
    return !host.empty();
}

// The alert the peer hears for a chain that is not trusted, as OpenSSL sends it.
int chain_alert(chain_failure f) {
    switch (f) {
        case chain_failure::expired: return tls_alert_certificate_expired;
        case chain_failure::bad_signature: return tls_alert_decrypt_error;
        case chain_failure::refused_algorithm: return tls_alert_bad_certificate;
        case chain_failure::too_long:
        case chain_failure::unknown_issuer:
        case chain_failure::not_authority:
        case chain_failure::loop: return tls_alert_unknown_ca;
        default: return tls_alert_certificate_unknown;
    }
}

}  // namespace

// ---- readers ----

str tls_reader::bytes(int n) {
    // After the first failed read the cursor stands at the end and the flag stays set, so later
    // reads of one byte or more give empty texts and loops that test remaining() end. Handlers can
    // therefore read a whole row of fields and test bad once.
    if (bad || n < 0 || n > remaining()) {
        bad = true;
        pos = body.length();
        return str();
    }
    str out = body.substr(pos, n);
    pos += n;
    return out;
}

// Reads a big-endian number: the bytes 01 02 with width 2 give 258. A failed read gives 0, which
// is also a valid value, so the caller has to look at bad before it relies on a zero.
int tls_reader::number(int width) {
    str b = bytes(width);
    int v = 0;
    for (int i = 0; i < b.length(); i++) v = (v << 8) | b.at(i);
    return v;
}

// Reads a length of the given width and then that many bytes. A length beyond the end of the body
// sets bad in bytes(), so a shortened vector is never returned as if it were whole.
str tls_reader::vector(int width) {
    int n = number(width);
    return bad ? str() : bytes(n);
}

// ---- name check (RFC 6125) ----

namespace {

// A certificate name against a host: equal ignoring ASCII case, or a
// wildcard "*." standing for exactly one left-most label.
bool dns_name_matches(const str& pattern, const str& host) {
    // An empty name matches nothing, not even another empty name.
    if (host.empty() || pattern.empty()) return false;
    if (pattern.equals_nocase(host)) return true;
    if (pattern.length() > 2 && pattern.at(0) == '*' && pattern.at(1) == '.') {
        // Compares everything after the host's first dot with everything after "*.". For
        // "*.example.com" the host "a.example.com" leaves "example.com" and matches, while
        // "a.b.example.com" leaves "b.example.com" and does not. A host that starts with a dot has
        // no left-most label and is refused.
        int dot = host.find('.');
        if (dot <= 0) return false;
        str parent = pattern.substr(2);
        if (parent.find('.') < 0) return false;   // no "*.com"
        return host.substr(dot + 1).equals_nocase(parent);
    }
    return false;
}

}  // namespace

bool certificate_name_matches(const str& name, const str& host) { return dns_name_matches(name, host); }

// The name of the leaf that matches host: IP addresses against iPAddress
// entries, names against dNSName entries, and the common name only when the
// certificate has no dNSName at all.
str certificate_matching_name(const str& leaf_der, const str& host, str& tried) {
    x509_certificate x = x509_parse(leaf_der);
    std::vector<x509_alt_name> alt = x509_alt_names(x.extensions);
    if (is_ip_literal(host)) {
        str h = host;
        // Removes the brackets of the URL form, so "[::1]" becomes "::1".
        if (h.at(0) == '[') h = h.substr(1, h.length() - 2);
        str raw;
        if (h.find(':') >= 0) {
            // IPv6 in full or with "::": expand into 16 bytes.
            std::vector<str> head, tail;
            int gap = h.find(str("::"));
            str left = gap >= 0 ? h.left(gap) : h, right = gap >= 0 ? h.substr(gap + 2) : str();
            for (const str& p : str_split_list(left, ':')) head.push_back(p);
            for (const str& p : str_split_list(right, ':')) tail.push_back(p);
            // The groups that "::" stands for are the eight of a full address less those written
            // out. For "2001:db8::1" head has 2 and tail 1, so 5 are missing: 4 + 10 + 2 = 16
            // bytes. Too many groups, or too few without "::", leave raw empty, and an empty raw
            // matches no entry below.
            int missing = 8 - int(head.size()) - int(tail.size());
            if (missing >= 0 && (gap >= 0 || missing == 0)) {
                for (const str& p : head) raw += be(hex_to_int(p), 2);
                raw += str(char(0), 2 * missing);
                for (const str& p : tail) raw += be(hex_to_int(p), 2);
            }
        } else {
            for (const str& p : str_split_list(h, '.')) raw += char(p.to_int());
        }
        for (const x509_alt_name& a : alt) {
            if (a.tag != 0x87) continue;
            if (!tried.empty()) tried += ' ';
            tried += hex_encode(a.value, false);
            if (a.value == raw && !raw.empty()) return host;
        }
        // An address that matches no iPAddress entry ends here; it is never tried against a
        // dNSName or the common name.
        return str();
    }
    bool have_dns = false;
    for (const x509_alt_name& a : alt) {
        if (a.tag != 0x82) continue;
        have_dns = true;
        if (!tried.empty()) tried += ' ';
        tried += a.value;
        if (dns_name_matches(a.value, host)) return a.value;
    }
    // One dNSName entry is enough to rule out the common name, even when that entry did not match.
    if (have_dns) return str();
    str cn = x509_common_name(x.subject);
    if (!cn.empty()) {
        if (!tried.empty()) tried += ' ';
        tried += cn;
        if (dns_name_matches(cn, host)) return cn;
    }
    return str();
}

// ---- the order of messages ----

void tls::handle_handshake_message(int type, const str& message) {
    // message still carries its handshake header, 12 bytes in DTLS (with message sequence and
    // fragment fields) and 4 in TLS. The handlers get the body without it, but transcript takes
    // the message with it.
    int header = is_dtls ? 12 : 4;
    str body = message.substr(header);
    bool client = params.is_client == 1;

    if (stage == tls_stage::established) {
        if (!client && type == 1) {
            // Renegotiation is signalled (RFC 5746) but never done.
            if (tls13) {
                send_alert(tls_alert_unexpected_message, 2);
            } else {
                log(6, "Refusing renegotiation");
                send_alert(tls_alert_no_renegotiation, 1);
                // The refusal is only a warning, so closed is put back to false after the alert
                // and the session stays usable with its present keys.
                closed = false;
            }
            return;
        }
        if (client && type == 0 && !tls13) {
            receive_hello_request(body);
            return;
        }
        if (tls13 && client && type == 4) {
            receive_new_session_ticket(body);
            return;
        }
        if (tls13 && type == 24) {
            receive_key_update(body);
            return;
        }
        send_alert(tls_alert_unexpected_message, 2);
        return;
    }
    // A Hello Request may come at any point and is taken before the stage check. It also stays out
    // of transcript: send_handshake_message leaves type 0 out too, and both peers have to hash the
    // same messages.
    if (client && type == 0) {
        receive_hello_request(body);
        return;
    }
    bool allowed = false;
    switch (stage) {
        case tls_stage::start: allowed = !client && type == 1; break;
        case tls_stage::client_hello2: allowed = type == 1; break;
        case tls_stage::server_hello: allowed = type == 2 || (is_dtls && type == 3); break;
        case tls_stage::certificate: allowed = type == 11; break;
        case tls_stage::server_key_exchange: allowed = type == 12; break;
        case tls_stage::certificate_request_or_done: allowed = type == 13 || type == 14; break;
        case tls_stage::server_hello_done: allowed = type == 14; break;
        case tls_stage::encrypted_extensions: allowed = type == 8; break;
        // A TLS 1.3 Certificate Request leaves the stage at certificate13, since the Certificate
        // is still to come. The flag set by receive_certificate_request is what keeps a second
        // request from being accepted.
        case tls_stage::certificate13: allowed = type == 11 || (type == 13 && !client_certificate_requested); break;
        case tls_stage::certificate_verify13: allowed = type == 15; break;
        case tls_stage::client_certificate: allowed = type == 11; break;
        case tls_stage::client_key_exchange: allowed = type == 16; break;
        case tls_stage::client_certificate_verify: allowed = type == 15; break;
        case tls_stage::finished: allowed = type == 20; break;
        // This covers change_cipher_spec: while the peer's ChangeCipherSpec is outstanding no
        // handshake message is accepted, so a Finished cannot be taken before the switch of keys.
        // It also covers a client that has sent nothing yet.
        default: break;
    }
    if (!allowed) {
        if (log_wanted(3)) log(3, str("Unexpected handshake message ") + str(type));
        send_alert(tls_alert_unexpected_message, 2);
        return;
    }
    // The signature in a Certificate Verify covers the messages before it, so the transcript is
    // saved before this message joins it on the next line. A Finished (20) is not added here at
    // all, so receive_finished starts from the transcript without it.
    if (type == 15) certificate_verify_transcript = transcript;
    if (type != 20) transcript += message;
    switch (type) {
        case 1: receive_client_hello(body); break;
        case 2: receive_server_hello(body); break;
        case 3: receive_hello_verify_request(body); break;
        case 8: receive_encrypted_extensions(body); break;
        case 11: receive_certificate(body); break;
        case 12: receive_server_key_exchange(body); break;
        case 13: receive_certificate_request(body); break;
        case 14: receive_server_hello_done(body); break;
        case 15: receive_certificate_verify(body); break;
        case 16: receive_client_key_exchange(body); break;
        case 20: receive_finished(body); break;
        default: break;
    }
}

// Frames a body as a handshake message, adds it to transcript and hands it on: TLS sends it at
// once as a record, DTLS queues it for the current flight. Since transcript grows here, a caller
// that needs the text before or after a message must take it on the right side of this call.
void tls::send_handshake_message(int type, const str& body) {
    if (!is_dtls) {
        str message = str(char(type)) + be(body.length(), 3) + body;
        if (type != 0) transcript += message;
        send_record(tls_handshake, message);
        return;
    }
    // The transcript takes the message as if it had been sent in one piece, with fragment offset 0
    // and the full length. Both sides then hash the same bytes however the message was cut up on
    // the way.
    str whole = str(char(type)) + be(body.length(), 3) + be(send_message_seq, 2) + be(0, 3) + be(body.length(), 3) + body;
    if (type != 0) transcript += whole;
    int offset = 0;
    // Cuts the body into pieces of at most 1400 bytes: 3000 bytes go out as 1400, 1400 and 200 at
    // the offsets 0, 1400 and 2800, all with the same message sequence number. The loop runs at
    // least once because an empty body, such as Server Hello Done, still needs its header sent.
    do {
        int n = body.length() - offset;
        if (n > 1400) n = 1400;
        str fragment = str(char(type)) + be(body.length(), 3) + be(send_message_seq, 2) + be(offset, 3) + be(n, 3) +
                       body.substr(offset, n);
        dtls_queue_record(tls_handshake, type, fragment);
        offset += n;
    } while (offset < body.length());
    send_message_seq++;
}

// ---- Client Hello, client side ----

void tls::start_client_handshake() {
    params.is_client = 1;
    send_client_hello();
}

// Puts the DTLS counters, the flight and the timer interval back to their beginning. As server it
// sends nothing and waits for a Client Hello; it does not set is_client to 0, so a session that
// was a client before must not be passed in unchanged.
void tls::start_dtls(bool client) {
    is_dtls = dtls_started = true;
    dtls_keys_ready = false;
    dtls_write_sequence[0] = dtls_write_sequence[1] = 0;
    dtls_write_epoch = 0;
    send_message_seq = flight_index = 0;
    receive_message_seq = -1;
    flight.clear();
    dtls_new_flight = true;
    retransmit_interval = 1;
    flight_ready = false;
    // The certificate chain is not validated for DTLS. The owner compares peer_fingerprint with
    // the fingerprint from the signalling instead.
    verify_peer_name = false;
    tls13 = false;
    if (client) {
        params.is_client = 1;
        send_client_hello();
    }
}

// Builds the hello from the configured versions and suites and keeps what the answer is checked
// against: offered_tls13, client_hello_suites and, for TLS 1.3, session_id. It runs a second time
// after a HelloVerifyRequest, then with the cookie.
void tls::send_client_hello() {
    bool offer13 = !is_dtls && client_max_version >= tls_version_13 && cipher_suites.count(str("\x13\x01", 2));
    offered_tls13 = offer13;
    tls13 = false;
    // DTLS version numbers fall as versions rise (1.0 is 0xFEFF, 1.2 is 0xFEFD), so "greater than
    // 1.2" means older than 1.2. For TLS the field stops at 1.2, and 1.3 is offered in extension
    // 43 alone.
    str version = is_dtls ? be(dtls_max_version > dtls_version_12 ? dtls_version_10 : dtls_version_12, 2)
                          : be(client_max_version >= tls_version_12 ? tls_version_12 : client_max_version, 2);
    record_version = version;
    offered_version = version;
    params.client_random = random_bytes_string(32);
    // With TLS 1.3 on offer a random session id goes out, which a 1.3 server has to echo;
    // receive_server_hello checks that. Without it the id is empty, so this client never asks to
    // resume a session.
    session_id = offer13 ? random_bytes_string(32) : str();

    // The order of this table is the order of preference sent to the server. A code is sent only
    // if it is also in cipher_suites, so enabling a suite that is not in the table has no effect
    // on the client side.
    static const uint16_t order[] = {0x1301, 0xC02B, 0xC02F, 0xC009, 0xC00A, 0xC013, 0xC027, 0xC014, 0x002F, 0x0035};
    str suites;
    for (uint16_t code : order) {
        str c = be(code, 2);
        if (!cipher_suites.count(c)) continue;
        if (code == 0x1301 && !offer13) continue;
        if (is_dtls && (code == 0x002F || code == 0x0035)) continue;
        if (code == 0xC02B || code == 0xC02F || code == 0xC027) {
            // These need TLS 1.2.
            if (!is_dtls && client_max_version < tls_version_12) continue;
        }
        suites += c;
    }
    // Saved before the signalling value is appended, so a server that answers with 0x00FF as its
    // suite is refused as having chosen something that was not offered.
    client_hello_suites = suites;
    suites += be(0x00FF, 2);   // RFC 5746 signalling value

    str ext;
    // The server_name extension carries DNS names only, so an address as peer name is left out
    // here, although the certificate is still checked against it.
    if (!peer_name.empty() && !is_ip_literal(peer_name)) {
        str entry = str(char(0)) + vec(peer_name, 2);
        ext += extension(0, vec(entry, 2));
    }
    // No SHA-1 scheme is offered.
    static const uint16_t schemes[] = {0x0403, 0x0804, 0x0805, 0x0806, 0x0401, 0x0501, 0x0601};
    str list;
    for (uint16_t s : schemes) list += be(s, 2);
    ext += extension(13, vec(list, 2));
    ext += extension(11, str("\x01\x00", 2));
    ext += extension(10, vec(be(23, 2), 2));
    if (offer13) {
        str versions = be(tls_version_13, 2) + be(tls_version_12, 2);
        if (client_min_version <= tls_version_11) versions += be(tls_version_11, 2);
        if (client_min_version <= tls_version_10) versions += be(tls_version_10, 2);
        ext += extension(43, vec(versions, 1));
        // The key pair has to exist before the hello is built, because TLS 1.3 sends the public
        // point in the first message. The private half stays in ec_key.
        ec_key.generate();
        own_key_share = ec_key.public_key();
        log_data(str("Public key for client hello"), own_key_share);
        ext += extension(51, vec(be(23, 2) + vec(own_key_share, 2), 2));
    }
    // Offers the SRTP profiles 1 and 2 in this order with an empty MKI. receive_server_hello
    // accepts these two values and no others.
    if (is_dtls) ext += extension(14, vec(be(1, 2) + be(2, 2), 2) + str(char(0)));

    str body = version + params.client_random + vec(session_id, 1);
    // The cookie field exists in DTLS alone and sits between session id and suites. It is empty in
    // the first hello and holds the server's value in the repeated one.
    if (is_dtls) body += vec(dtls_cookie, 1);
    body += vec(suites, 2) + str("\x01\x00", 2) + vec(ext, 2);
    log_data(str("Send Client Hello"), body);
    send_handshake_message(1, body);
    stage = tls_stage::server_hello;
}

// ---- Client Hello, server side ----

void tls::receive_client_hello(const str& body) {
    // Reads the hello, settles the version, then takes one of three ways: a HelloRetryRequest when
    // a 1.3 client sent no P-256 share, a resumed session, or a full handshake. Certificate and
    // suite come after the extensions because they depend on the server name and the groups found
    // there.
    log_data(str("Receive Client Hello"), body);
    bool second = stage == tls_stage::client_hello2;
    tls_reader r(body);
    int offered = r.number(2);
    str random = r.bytes(32);
    str id = r.vector(1);
    if (is_dtls) r.vector(1);
    str suites = r.vector(2);
    str compression = r.vector(1);
    str extensions = r.remaining() > 0 ? r.vector(2) : str();
    if (r.bad || id.length() > 32 || suites.length() < 2 || suites.length() % 2 || compression.empty()) {
        log(3, "Client Hello does not decode");
        send_alert(tls_alert_decode_error, 2);
        return;
    }
    // After a HelloRetryRequest the client must repeat its hello with the same random and session
    // id; otherwise the two hellos would not belong to one handshake.
    if (second && (random != params.client_random || id != session_id)) {
        send_alert(tls_alert_illegal_parameter, 2);
        return;
    }
    params.client_random = random;
    offered_version = be(offered, 2);
    session_id = id;
    str legacy_session_id = id;

    bool check_names = false;
    if (!is_dtls) {
        str ignore = tls_setting.provided() ? tls_setting(str("ignore_wrong_domain")) : str("false");
        check_names = ignore == "true";
        // The log prefix decides something here: sessions whose prefix starts with "SIP " or "LDAP
        // " skip the name check when sni_sip_ldap is "true". Changing the prefix text an owner
        // sets would change which connections are checked.
        if (check_names && (log_prefix.starts_with("SIP ") || log_prefix.starts_with("LDAP "))) {
            str sni_rule = tls_setting.provided() ? tls_setting(str("sni_sip_ldap")) : str("auto");
            check_names = sni_rule != "true";
        }
    }
    // Without a name check the hello counts as accepted from the start, which is the case for
    // every DTLS session. Otherwise one known name in the extension, or later a known local_name,
    // has to set it.
    bool accepted = !check_names;
    str sys_adr = tls_setting.provided() ? tls_setting(str("sys_adr")) : str();
    auto name_known = [&](const str& name) {
        return (tls_server_name_known.provided() && tls_server_name_known(name)) || (!sys_adr.empty() && name == sys_adr);
    };

    bool offered_versions = false;
    int key_share_group = -1;
    peer_key_share.clear();
    if (!second) {
        peer_groups.clear();
        peer_versions.clear();
    }
    tls_reader e(extensions);
    while (!e.bad && e.remaining() > 0) {
        int type = e.number(2);
        str data = e.vector(2);
        if (e.bad) break;
        tls_reader d(data);
        switch (type) {
            case 0: {
                tls_reader list(d.vector(2));
                while (!list.bad && list.remaining() >= 3) {
                    int name_type = list.number(1);
                    str name = list.vector(2);
                    if (name_type != 0 || name.empty() || !is_valid_utf8(name)) continue;
                    // The first usable name is kept in lower case, whether or not a certificate
                    // exists for it. Resumption compares it with the name stored in the session
                    // entry.
                    if (sni_name.empty()) sni_name = name.to_lower();
                    if (check_names && !accepted) {
                        if (name_known(name)) {
                            accepted = true;
                            log(7, str("Client hello SNI for ") + name);
                        } else {
                            log(6, str("Client hello SNI ") + name +
                                       " does not match any tenant name or the system managemend DNS address");
                        }
                    }
                    // The first name with a certificate of its own becomes local_name and ends the
                    // search. If none has one, local_name stays as the owner set it, and the
                    // certificate is looked up under that name.
                    if (certificate_cache_has(str("domain"), name)) {
                        local_name = name;
                        break;
                    }
                    log(7, str("No specific certificate found for domain ") + name);
                }
                if (list.bad) e.bad = true;
                break;
            }
            case 0xFF01: {
                str info = d.vector(1);
                if (d.bad) {
                    e.bad = true;
                    break;
                }
                // The field would hold the verify data of an earlier handshake. As renegotiation
                // is never carried out, there is none to refer to, and the only valid content is
                // an empty one.
                if (!info.empty()) {
                    LOG_AT(log_tls, 6, log_domain, str("Secure renegotiation negotiation failed"));
                    send_alert(tls_alert_handshake_failure, 2);
                    return;
                }
                log(9, "Enabled secure renegotiation");
                secure_renegotiation = true;
                break;
            }
            case 10: {
                tls_reader list(d.vector(2));
                while (!list.bad && list.remaining() >= 2) peer_groups.push_back(list.number(2));
                if (d.bad) e.bad = true;
                break;
            }
            case 43: {
                if (is_dtls) break;
                offered_versions = true;
                // A second hello brings its own list, which replaces that of the first.
                peer_versions.clear();
                tls_reader list(d.vector(1));
                while (!list.bad && list.remaining() >= 2) peer_versions.push_back(list.number(2));
                if (d.bad) e.bad = true;
                break;
            }
            case 51: {
                tls_reader list(d.vector(2));
                while (!list.bad && list.remaining() >= 4) {
                    int group = list.number(2);
                    str key = list.vector(2);
                    // Only P-256 (23) can be used. Shares for other groups are skipped without an
                    // error, and if no share for 23 remains, the code below asks for one with a
                    // HelloRetryRequest.
                    if (group == 23) {
                        peer_key_share = key;
                        key_share_group = 23;
                    }
                }
                if (list.bad || d.bad) e.bad = true;
                break;
            }
            case 14: {
                if (!is_dtls) break;
                tls_reader profiles(d.vector(2));
                srtp_profile.clear();
                while (!profiles.bad && profiles.remaining() >= 2) {
                    str p = profiles.bytes(2);
                    // The client's order decides: the first of its profiles that is 1 or 2 is
                    // taken and later ones are ignored. srtp_profile stays empty when neither is
                    // offered, and then send_server_hello leaves the extension out.
                    if (srtp_profile.empty() && (p == be(1, 2) || p == be(2, 2))) srtp_profile = p;
                }
                srtp_mki = d.vector(1);
                if (d.bad) e.bad = true;
                break;
            }
            default: break;
        }
    }
    if (e.bad) {
        log(3, "Client Hello extensions do not decode");
        send_alert(tls_alert_decode_error, 2);
        return;
    }

    // The version.
    bool can13 = !is_dtls && cipher_suites.count(str("\x13\x01", 2)) > 0;
    bool peer13 = false, peer12 = false;
    int best_legacy = 0;
    for (int v : peer_versions) {
        if (v == tls_version_13) peer13 = true;
        // Finds the highest version up to 1.2 that the client lists and the server settings allow.
        // With 0x0304, 0x0303 and 0x0302 listed and a range of 0x0302 to 0x0304 it ends at 0x0303;
        // 0 means there is none.
        if (v >= server_min_version && v <= tls_version_12 && v <= server_max_version && v > best_legacy) best_legacy = v;
        if (v == tls_version_12) peer12 = true;
    }
    (void)peer12;
    int version;
    if (is_dtls) {
        // Lower numbers are newer versions here, so an offer greater than dtls_min_version is too
        // old. The line that sets version then takes the older of the two sides' newest: an offer
        // of 0xFEFD against a maximum of 0xFEFF gives 0xFEFF.
        if (offered > dtls_min_version) {
            if (log_wanted(7)) log(7, str("TLS version ") + tls_version_text(offered) + " is not supported");
            send_alert(tls_alert_protocol_version, 2);
            return;
        }
        version = offered < dtls_max_version ? dtls_max_version : offered;
    } else if (offered_versions) {
        bool suite13 = false;
        for (int i = 0; i + 1 < suites.length(); i += 2)
            if (u16(suites, i) == 0x1301) suite13 = true;
        // TLS 1.3 needs the version, the one supported suite on both sides and group 23. If one of
        // them is missing, the handshake falls back to best_legacy instead of failing, since an
        // older version may still work, for instance with an RSA suite that needs no group.
        if (peer13 && can13 && suite13 && std::find(peer_groups.begin(), peer_groups.end(), 23) != peer_groups.end()) {
            version = tls_version_13;
        } else if (best_legacy) {
            version = best_legacy;
        } else {
            if (log_wanted(7)) log(7, str("TLS version ") + tls_version_text(offered) + " is not supported");
            send_alert(tls_alert_protocol_version, 2);
            return;
        }
    } else {
        if (offered < server_min_version) {
            if (log_wanted(7)) log(7, str("TLS version ") + tls_version_text(offered) + " is not supported");
            send_alert(tls_alert_protocol_version, 2);
            return;
        }
        // Without the versions extension the offered number is the client's maximum, so it is
        // lowered to the server's: 0x0303 against a maximum of 0x0302 gives 0x0302. The next line
        // keeps TLS 1.3 out, as it can only be negotiated through the extension.
        version = offered > server_max_version ? server_max_version : offered;
        if (version > tls_version_12) version = tls_version_12;
    }
    tls13 = version == tls_version_13;
    // TLS 1.3 keeps writing 1.2 in its records and in the Server Hello, so record_version alone
    // does not tell the two apart; tls13 does.
    record_version = tls13 ? be(tls_version_12, 2) : be(version, 2);
    log_data(str("Client Hello TLS version"), record_version);
    if (tls13) selected_version = be(tls_version_13, 2);

    // Only the null compression exists.
    bool null_offered = false;
    for (int i = 0; i < compression.length(); i++)
        if (compression.at(i) == 0) null_offered = true;
    if (!null_offered || (tls13 && compression.length() != 1)) {
        log(3, "Client Hello without null compression");
        send_alert(tls_alert_illegal_parameter, 2);
        return;
    }

    if (tls13 && key_share_group != 23) {
        // Only one retry is allowed. A second hello still without a P-256 share ends the handshake
        // and cannot loop.
        if (second) {
            send_alert(tls_alert_illegal_parameter, 2);
            return;
        }
        cipher_suite = match_cipher_suite(suites);
        if (cipher_suite.empty()) {
            log(5, "No common cipher suite in client hello");
            send_alert(tls_alert_handshake_failure, 2);
            return;
        }
        str hash = sha256_digest(transcript);
        // RFC 8446 replaces the first hello by a message of type 254 that holds its hash: FE 00 00
        // 20 and 32 bytes, 36 in all. This has to happen after the dispatcher has added the hello
        // and before send_server_hello adds the retry.
        transcript = str(char(254)) + str(char(0), 2) + str(char(32)) + hash;
        send_server_hello(true);
        stage = tls_stage::client_hello2;
        return;
    }

    // Resumption: the same server name and a suite still offered and enabled.
    if (!tls13 && !is_dtls) {
        if (!session_cache_enabled) log(9, "Session not enabled for client hello");
        else if (session_id.empty()) log(9, "No session ID in client hello");
        else {
            tls_session_entry* entry = tls_session_find(session_id);
            str shown = hex_encode(session_id.left(4), false) + ".." + hex_encode(session_id.right(4), false);
            bool offered_suite = false;
            if (entry)
                for (int i = 0; i + 1 < suites.length(); i += 2)
                    if (suites.substr(i, 2) == entry->cipher_suite) offered_suite = true;
            // An entry is usable if its suite is in this hello and still enabled and if the server
            // name is the same. A GCM suite is also refused below TLS 1.2, because the client may
            // now have negotiated a lower version than when the session was made.
            if (entry && offered_suite && entry->server_name == sni_name && cipher_suites.count(entry->cipher_suite) &&
                !(suite_is_gcm(entry->cipher_suite) && version < tls_version_12)) {
                cipher_suite = entry->cipher_suite;
                params.master_secret = entry->master_secret;
                client_certificate_domain = entry->client_certificate_domain;
                // Starting the timer again gives the entry its full lifetime from this use on, so
                // a session that is resumed regularly does not expire.
                entry->expiry_timer.start(control_timer_queue, usec_from_seconds(entry->lifetime),
                                          callback_argument(&tls::session_delete, session_id));
                // The result is ignored because the suite comes from the entry. The call is made
                // for its side effect: it finds the 0x00FF value and sets secure_renegotiation,
                // which send_server_hello reads. It must run while initial_handshake is still
                // true, or that value would be rejected.
                match_cipher_suite(suites);
                log(7, str("Resuming session ") + shown);
                resumed = true;
                initial_handshake = false;
                // In a resumed handshake the server finishes first: Server Hello, ChangeCipherSpec
                // and Finished go out together without certificate or key exchange, and then the
                // client's ChangeCipherSpec is awaited.
                send_server_hello(false);
                change_cipher_spec();
                send_change_cipher_spec();
                send_finished();
                stage = tls_stage::change_cipher_spec;
                return;
            }
            log(6, str("Session ") + shown + " not found");
            // The unknown id is dropped so that send_server_hello makes a new one. Echoing the
            // client's id would tell it that the session was resumed.
            session_id.clear();
        }
        if (!session_id.empty() && !resumed) session_id.clear();
    }

    // Must come after the extensions, which may change local_name, and before match_cipher_suite,
    // which picks suites by the key type of this certificate.
    certificate = certificate_cache_get(str("domain"), local_name, is_dtls);
    cipher_suite = match_cipher_suite(suites);
    if (cipher_suite.empty()) {
        log(5, "No common cipher suite in client hello");
        send_alert(tls_alert_handshake_failure, 2);
        return;
    }
    log_cipher_suite();
    // A client that sent no known name is still accepted when the name the session stands for is
    // itself known, for example one set by the owner.
    if (check_names && !accepted && !local_name.empty() && name_known(local_name)) {
        accepted = true;
        log(7, str("Client hello for ") + local_name);
    }
    if (!accepted) {
        log(8, "Client hello did not match any known address, ignoring it");
        // No alert is sent: the session is only marked closed, and the client gets no answer to
        // its hello.
        closed = true;
        return;
    }
    if (suite_is_rsa(cipher_suite))
        rsa_key.set_private(certificate.private_d(), certificate.private_e(), certificate.private_n(),
                            certificate.private_p(), certificate.private_q());
    if (!local_name.empty()) log(7, str("Received client hello for domain ") + local_name);
    // Cleared only after the suite has been matched, because match_cipher_suite rejects the 0x00FF
    // value once this is false.
    initial_handshake = false;
    if (tls13) session_id = legacy_session_id;
    send_server_hello(false);
    if (tls13) {
        // A client that sent a session id expects this ChangeCipherSpec for compatibility with
        // devices on the path. It carries no meaning for the keys in TLS 1.3.
        if (!legacy_session_id.empty()) send_change_cipher_spec();
        // The handshake keys depend on both hellos, so this comes after the Server Hello. It comes
        // before Encrypted Extensions, which is the first message TLS 1.3 sends encrypted.
        if (!set_keys_with_hkdf(true)) {
            send_alert(tls_alert_illegal_parameter, 2);
            return;
        }
        send_encrypted_extensions();
        send_certificate();
        send_certificate_verify(true);
        if (failed) return;
        send_finished();
        // Keeps the transcript as it stands after the server's own Finished, the point up to which
        // TLS 1.3 derives its application traffic secrets.
        transcript_at_finished = transcript;
        stage = tls_stage::finished;
        return;
    }
    send_certificate();
    if (suite_is_ecdhe(cipher_suite)) send_server_key_exchange();
    if (failed) return;
    // A DTLS client is always asked for its certificate, since the owner needs its fingerprint.
    // The next stage is therefore client_certificate, and a client without one has to send an
    // empty list.
    if (is_dtls) send_certificate_request();
    send_server_hello_done();
    stage = is_dtls ? tls_stage::client_certificate : tls_stage::client_key_exchange;
}

// Takes the first suite in the client's order that is enabled and fits version, group and
// certificate; an empty result means no common suite. With an EC certificate, group 23 and TLS
// 1.2, the offer C02F, C02B, 00FF passes over C02F (RSA signature), takes C02B and still notes
// 00FF, if both suites are enabled.
str tls::match_cipher_suite(const str& offered) {
    str chosen;
    bool group23 = std::find(peer_groups.begin(), peer_groups.end(), 23) != peer_groups.end();
    bool v12 = is_tls12();
    // DTLS is treated as having an EC key and no RSA key, which leaves only ECDHE suites with
    // ECDSA.
    bool own_ec = certificate.is_ec() || is_dtls;
    bool own_rsa = !certificate.rsa_modulus().empty() && !is_dtls;
    for (int i = 0; i + 1 < offered.length(); i += 2) {
        str code = offered.substr(i, 2);
        int v = u16(code, 0);
        if (v == 0x00FF) {
            if (initial_handshake) {
                log(9, "Enabled secure renegotiation");
                secure_renegotiation = true;
            } else {
                log(9, "Reject EMPTY_RENEGOTIATION_INFO_SCSV");
                return str();
            }
            continue;
        }
        // The loop goes on after a suite is chosen, because the signalling value may stand
        // anywhere in the list and is usually last.
        if (!chosen.empty() || !cipher_suites.count(code)) continue;
        bool ok = false;
        if (tls13) ok = v == 0x1301 && group23;
        else if (v == 0x1301) ok = false;
        else if (suite_is_ecdhe(code)) {
            // GCM suites and those with a SHA-256 MAC (3) were defined for TLS 1.2 and must not be
            // used below it.
            bool needs12 = suite_is_gcm(code) || suite_mac(code) == 3;
            ok = group23 && (!needs12 || v12) && (suite_is_ecdsa(code) ? own_ec : own_rsa);
        } else if (suite_is_rsa(code)) {
            // The limit of 2 leaves out RC4 (1) and suites without encryption (0) even when
            // cipher_suites contains them.
            ok = own_rsa && suite_cipher(code) >= 2;
        }
        if (ok) {
            chosen = code;
            if (log_wanted(9)) log(9, str("Matched cipher suite ") + suite_name(code));
        }
    }
    return chosen;
}

// ---- Server Hello ----

void tls::send_server_hello(bool retry) {
    params.server_random = random_bytes_string(32);
    if (!tls13 && cipher_suites.count(str("\x13\x01", 2)) && !is_dtls) {
        // We can do 1.3 and picked less: say so, so that a 1.3 client sees a downgrade.
        str tail = is_tls12() ? downgrade_12 : downgrade_11;
        // The marker replaces the last 8 of the 32 bytes, leaving 24 random ones. A client that
        // offered 1.3 finds it as receive_server_hello does, and the random is covered by the rest
        // of the handshake.
        params.server_random = params.server_random.left(24) + tail;
    }
    str ext;
    if (is_dtls && !srtp_profile.empty()) ext += extension(14, vec(srtp_profile, 2) + str(char(0)));
    if (tls13) {
        ext += extension(43, be(tls_version_13, 2));
        if (retry) {
            // A retry names only the group it wants. The real Server Hello below adds a fresh
            // public key, so the key pair is not made until a usable client share has arrived.
            ext += extension(51, be(23, 2));
        } else {
            ec_key.generate();
            own_key_share = ec_key.public_key();
            ext += extension(51, be(23, 2) + vec(own_key_share, 2));
        }
    }
    // Both verify data are empty in a first handshake, so the extension holds a single zero length
    // byte, which confirms support to the client.
    if (secure_renegotiation && !tls13) ext += extension(0xFF01, vec(client_verify_data + server_verify_data, 1));
    // Gives a new session the id under which it can be resumed later. A resumed session arrives
    // here with its id already set and sends it back unchanged.
    if (!tls13 && session_id.empty() && session_cache_enabled) session_id = random_bytes_string(32);
    str body = record_version + (retry ? hello_retry_random : params.server_random);
    body += (tls13 || session_cache_enabled) ? vec(session_id, 1) : str(char(0));
    body += cipher_suite + str(char(0));
    if (!ext.empty()) body += vec(ext, 2);
    log_data(str("Send Server Hello"), body);
    send_handshake_message(2, body);
}

// Checks the answer against what send_client_hello offered and splits into TLS 1.3, recognised by
// extension 43, and the older versions. The 1.3 way derives keys at once, since both shares are
// known; the older way goes on to the server's Certificate.
void tls::receive_server_hello(const str& body) {
    log_data(str("Receive Server Hello"), body);
    tls_reader r(body);
    int version = r.number(2);
    str random = r.bytes(32);
    str id = r.vector(1);
    str suite = r.bytes(2);
    int compression = r.number(1);
    str extensions = r.remaining() > 0 ? r.vector(2) : str();
    if (r.bad || r.remaining() != 0) {
        send_alert(tls_alert_decode_error, 2);
        return;
    }
    if (random == hello_retry_random) {
        // Our hello always carries a P-256 share, so a retry is never needed.
        log(3, "HelloRetryRequest refused");
        send_alert(tls_alert_illegal_parameter, 2);
        return;
    }
    if (compression != 0) {
        send_alert(tls_alert_illegal_parameter, 2);
        return;
    }
    bool suite_offered = false;
    for (int i = 0; i + 1 < client_hello_suites.length(); i += 2)
        if (client_hello_suites.substr(i, 2) == suite) suite_offered = true;
    if (!suite_offered) {
        log(3, "Server chose a suite that was not offered");
        send_alert(tls_alert_illegal_parameter, 2);
        return;
    }
    params.server_random = random;
    cipher_suite = suite;
    log_cipher_suite();
    int selected = 0;
    str key_share;
    tls_reader e(extensions);
    while (!e.bad && e.remaining() > 0) {
        int type = e.number(2);
        str data = e.vector(2);
        tls_reader d(data);
        if (type == 43) selected = d.number(2);
        else if (type == 51) {
            int group = d.number(2);
            key_share = d.vector(2);
            // A share for another group is discarded. peer_key_share is then empty when the keys
            // are derived.
            if (group != 23) key_share.clear();
        } else if (type == 14 && is_dtls) {
            tls_reader profiles(d.vector(2));
            while (!profiles.bad && profiles.remaining() >= 2) {
                str p = profiles.bytes(2);
                if (srtp_profile.empty() && (p == be(1, 2) || p == be(2, 2))) srtp_profile = p;
            }
            srtp_mki = d.vector(1);
        }
        if (d.bad) e.bad = true;
    }
    if (e.bad) {
        send_alert(tls_alert_decode_error, 2);
        return;
    }
    // The version field reads 1.2 even for TLS 1.3, so extension 43 decides. It is valid only with
    // 1.3 as its value, and only if this side offered 1.3, the suite is the 1.3 one and the
    // session id came back unchanged.
    if (selected) {
        if (selected != tls_version_13 || !offered_tls13 || suite != str("\x13\x01", 2) || id != session_id) {
            send_alert(tls_alert_illegal_parameter, 2);
            return;
        }
        tls13 = true;
        record_version = be(tls_version_12, 2);
        peer_key_share = key_share;
        if (!set_keys_with_hkdf(true)) {
            send_alert(tls_alert_illegal_parameter, 2);
            return;
        }
        stage = tls_stage::encrypted_extensions;
        return;
    }
    tls13 = false;
    if (is_dtls) {
        // With falling DTLS numbers the first comparison refuses versions older than the minimum
        // and the second those newer than the maximum.
        if (version > dtls_min_version || version < dtls_max_version) {
            log(3, "Version not supported or enabled");
            send_alert(tls_alert_protocol_version, 2);
            return;
        }
    } else if (version < client_min_version || version > tls_version_12 || version > client_max_version) {
        log(3, "Version not supported or enabled");
        send_alert(tls_alert_protocol_version, 2);
        return;
    }
    record_version = be(version, 2);
    // A server able to do 1.3 marks its random when it picks less. Seeing the mark after offering
    // 1.3 means that the offer was changed on its way, so the handshake stops.
    if (offered_tls13 && (random.right(8) == downgrade_12 || random.right(8) == downgrade_11)) {
        log(3, "Server signals a downgrade from TLS 1.3");
        send_alert(tls_alert_illegal_parameter, 2);
        return;
    }
    if (!is_tls12() && (suite_is_gcm(suite) || suite_mac(suite) == 3 || suite == str("\x13\x01", 2))) {
        send_alert(tls_alert_illegal_parameter, 2);
        return;
    }
    session_id = id;
    // The next message must be a Certificate: the client asked for no resumption, so there is no
    // shortened way to handle here.
    stage = tls_stage::certificate;
}

void tls::send_encrypted_extensions() {
    log_data(str("Send Server Encrypted Extensions"), str("\0\0", 2));
    send_handshake_message(8, str("\0\0", 2));
}

// Walks through the list to check its structure and log the types; no value in it changes the
// session.
void tls::receive_encrypted_extensions(const str& body) {
    log_data(str("Receive encrypted extensions"), body);
    tls_reader r(body);
    tls_reader list(r.vector(2));
    while (!list.bad && list.remaining() > 0) {
        int type = list.number(2);
        list.vector(2);
        if (log_wanted(9)) log(9, str("Receive encrypted extensions type ") + str(type));
    }
    if (r.bad || list.bad || r.remaining()) {
        send_alert(tls_alert_decode_error, 2);
        return;
    }
    stage = tls_stage::certificate13;
}

void tls::receive_hello_verify_request(const str& body) {
    log_data(str("Receive Hello Verify Request"), body);
    tls_reader r(body);
    int version = r.number(2);
    str cookie = r.vector(1);
    if (r.bad || version <= 0x0300) {
        log(3, "Version not supported");
        send_alert(tls_alert_protocol_version, 2);
        return;
    }
    dtls_cookie = cookie;
    // Neither the first hello nor this request belongs to the transcript.
    transcript.clear();
    // send_message_seq is not reset, so the repeated hello carries the next message sequence
    // number, 1 after the first hello's 0.
    send_client_hello();
}

void tls::receive_hello_request(const str&) { log(8, "Receive Hello Request"); }

// The ticket is dropped, in line with a client that never tries to resume.
void tls::receive_new_session_ticket(const str&) { log(9, "Receive New Session Ticket"); }

void tls::send_server_hello_done() {
    log_data(str("Send Hello Done"), str());
    send_handshake_message(14, str());
}

void tls::receive_server_hello_done(const str& body) {
    log_data(str("Receive Server Hello Done"), body);
    if (!body.empty()) {
        send_alert(tls_alert_decode_error, 2);
        return;
    }
    // Both kinds of key exchange need a public key from the server's certificate: an EC point, or
    // an RSA modulus together with its exponent.
    if (certificate.ec_point().empty() && (certificate.rsa_modulus().empty() || certificate.rsa_exponent().empty())) {
        log(3, "No public key found");
        send_alert(tls_alert_unknown_ca, 2);
        return;
    }
    // A requested Certificate is sent even if it is empty, because the server waits for it. The
    // order of this flight is fixed: the Certificate Verify signs everything up to and including
    // the Client Key Exchange, and Finished follows the ChangeCipherSpec as the first message
    // under the new keys.
    if (client_certificate_requested) send_certificate();
    send_client_key_exchange();
    if (failed) return;
    if (client_certificate_sent) send_certificate_verify(false);
    certificate_request.clear();
    change_cipher_spec();
    send_change_cipher_spec();
    send_finished();
    stage = tls_stage::change_cipher_spec;
}

// ---- certificates ----

certificate tls::own_certificate(bool use_ec_default) const {
    return certificate_cache_get(str("domain"), local_name, use_ec_default);
}

// Sends the server's chain, or the client's answer to a Certificate Request. A client without a
// fitting certificate sends an empty list, and client_certificate_sent tells later steps whether a
// Certificate Verify must follow.
void tls::send_certificate() {
    bool client = params.is_client == 1;
    std::vector<str> chain;
    str context;
    if (!client) {
        chain = certificate.chain;
    } else {
        ::certificate own = own_certificate(is_dtls);
        client_certificate_sent = false;
        bool wanted = false;
        tls_reader r(certificate_request);
        str types, authorities;
        if (tls13) {
            // The context from the TLS 1.3 request has to be returned in the answer; a server's
            // own Certificate leaves it empty.
            context = r.vector(1);
            tls_reader ext(r.vector(2));
            // A TLS 1.3 request has no list of certificate types, so RSA (1) and ECDSA (64) are
            // both assumed and the loop below serves all versions.
            types = str("\x01\x40", 2);
            while (!ext.bad && ext.remaining() > 0) {
                int t = ext.number(2);
                str data = ext.vector(2);
                if (t == 47) {
                    tls_reader d(data);
                    authorities = d.vector(2);
                }
            }
        } else {
            types = r.vector(1);
            if (is_tls12()) r.vector(2);
            authorities = r.vector(2);
        }
        for (int i = 0; i < types.length() && !wanted; i++) {
            int t = types.at(i);
            bool usable = (t == 1 && !own.rsa_modulus().empty()) || (t == 64 && own.is_ec());
            if (!usable) {
                if (log_wanted(9)) log(9, str("Ignore request for certificate type ") + str(t));
                continue;
            }
            if (authorities.empty()) {
                // When the server names no authorities, TLS sends a certificate only if a local
                // name is set, so that a default certificate is not presented for a connection
                // without an identity. DTLS sends it either way.
                wanted = !own.chain.empty() && (is_dtls || !local_name.empty());
                if (wanted) log(9, str("Sending certificate for ") + local_name);
            } else {
                tls_reader a(authorities);
                while (!a.bad && a.remaining() > 0) {
                    str dn = a.vector(2);
                    str seq = dn;
                    // A listed authority counts only if it equals own.issuer; issuers further up
                    // the chain are not compared. der_take works on a copy, since it takes its
                    // input as something to consume.
                    if (der_take(seq, 0x30) == own.issuer) wanted = true;
                }
            }
            break;
        }
        // A certificate without its private key could not be proved with a Certificate Verify, so
        // the list then stays empty.
        if (wanted && own.has_private_key()) {
            chain = own.chain;
            client_certificate_sent = true;
        }
    }
    str list;
    for (const str& der : chain) {
        list += vec(der, 3);
        // TLS 1.3 follows each certificate with an extension list, empty here. One certificate of
        // 600 bytes makes a body of 3 + 3 + 600 = 606 bytes up to 1.2, and of 1 + 3 + 3 + 600 + 2
        // = 609 with an empty context in 1.3.
        if (tls13) list += be(0, 2);
    }
    if (log_wanted(7)) {
        str names;
        for (const str& der : chain) {
            if (!names.empty()) names += ", ";
            names += str("\"") + certificate_first_host_name(der) + "\"";
        }
        log(7, str("Sending certificate chain ") + names);
    }
    str body = tls13 ? vec(context, 1) + vec(list, 3) : vec(list, 3);
    log_data(str("Send Certificate"), body);
    send_handshake_message(11, body);
}

// Reads the peer's chain, leaf first, and keeps its fingerprint. A client then validates chain and
// name and refuses what fails; a server carries on without a usable certificate and leaves the
// proof of the key to the Certificate Verify.
void tls::receive_certificate(const str& body) {
    log_data(str("Receive Certificate"), body);
    tls_reader r(body);
    if (tls13) r.vector(1);
    tls_reader list(r.vector(3));
    std::vector<str> chain;
    while (!list.bad && list.remaining() > 0) {
        str der = list.vector(3);
        if (tls13) list.vector(2);
        if (!der.empty()) chain.push_back(der);
    }
    if (r.bad || list.bad || r.remaining() || chain.size() > 20) {
        send_alert(tls_alert_decode_error, 2);
        return;
    }
    if (log_wanted(9)) {
        str names;
        for (const str& der : chain) {
            if (!names.empty()) names += ", ";
            names += x509_common_name(x509_parse(der).subject);
        }
        log(9, str("Received chain with ") + str(int(chain.size())) + " certificates: " + names);
    }
    if (!chain.empty()) {
        // The fingerprint is taken from the leaf alone, as hex pairs joined by colons: 32 bytes
        // make 95 characters. It is set before any validation, so it says which certificate was
        // shown and not that it was accepted.
        str digest = sha256_digest(chain[0]);
        peer_fingerprint.clear();
        for (int i = 0; i < digest.length(); i++) {
            if (i) peer_fingerprint += ':';
            peer_fingerprint += hex_encode(digest.substr(i, 1), true);
        }
    }
    bool client = params.is_client == 1;
    if (client) {
        if (chain.empty()) {
            log(8, "No certificates available");
            send_alert(tls_alert_unknown_ca, 2);
            return;
        }
        bool verify = verify_peer_name && !is_dtls;
        ::certificate peer = certificate_from_chain(str(verify ? "server" : "default"), chain, str());
        // An empty trusted issuer is the sign that validation found no trusted chain;
        // validation_failure then chooses the alert.
        if (verify && peer.trusted_issuer().empty()) {
            log(5, str("Certificate for ") + peer_name + " could not be verified");
            send_alert(chain_alert(peer.validation_failure), 2);
            return;
        }
        peer_certificate_name.clear();
        if (!is_dtls) {
            if (verify) {
                str tried;
                str matched = certificate_matching_name(chain[0], peer_name, tried);
                if (!matched.empty()) {
                    log(8, str("Certificate name ") + matched + " issued by " + peer.trusted_issuer() + " matches " + peer_name);
                    peer_certificate_name = matched;
                } else {
                    if (tried.empty()) log(5, str("Certificate for ") + peer_name + " could not be verified");
                    else log(5, str("Certificate for ") + peer_name + " could not be verified with " + tried);
                    send_alert(tls_alert_bad_certificate, 2);
                    return;
                }
            } else if (!peer.host_names.empty()) {
                // With the check switched off this name is only what the certificate claims;
                // nothing has compared it with peer_name.
                peer_certificate_name = peer.host_names[0];
            }
        }
        // The key must be one the later steps can use: RSA with an exponent of at most 4 bytes, or
        // a P-256 point of 64 bytes (two coordinates of 32) whose parameters name that curve.
        bool rsa_ok = !peer.rsa_modulus().empty() && !peer.rsa_exponent().empty() && peer.rsa_exponent().length() <= 4;
        bool ec_ok = peer.ec_point().length() == 64 && peer.get_key_parameters() == str("\x2A\x86\x48\xCE\x3D\x03\x01\x07", 8);
        if (!rsa_ok && !ec_ok) {
            log(6, "Cannot process certificate");
            send_alert(tls_alert_unsupported_certificate, 2);
            return;
        }
        certificate = peer;
        if (tls13) stage = tls_stage::certificate_verify13;
        else stage = suite_is_ecdhe(cipher_suite) ? tls_stage::server_key_exchange : tls_stage::certificate_request_or_done;
        return;
    }
    // Server: a client certificate. Its domain counts only once its
    // Certificate Verify has been checked.
    stage = tls_stage::client_key_exchange;
    // An empty list is a valid answer to the request. The handshake goes on without a client
    // certificate, and no Certificate Verify is expected.
    if (chain.empty()) return;
    ::certificate validated = certificate_from_chain(str("client"), chain, str());
    // The name is only held as pending here: sending a certificate does not prove possession of
    // its key.
    pending_client_domain.clear();
    if (!validated.host_names.empty()) pending_client_domain = validated.host_names[0];
    else log(4, "Client certificate was present, but could not be verified and therefore was ignored");
    // From here on certificate holds the client's certificate and no longer the server's own, so
    // whatever needs the server's key must have read it before. The chain is loaded a second time
    // without the client validation, so that the key of an untrusted or self-signed certificate is
    // still there to check the Certificate Verify.
    certificate = certificate_from_chain(str("default"), chain, str());
    peer_certificate_has_key = !certificate.ec_point().empty() || !certificate.rsa_modulus().empty();
}

void tls::send_certificate_request() {
    // Two certificate types follow: RSA (1) and ECDSA (64). From version 1.2 on three signature
    // schemes are added, and the last two zero bytes are an empty list of authorities. With the
    // schemes the body is 3 + 8 + 2 = 13 bytes long.
    str body = str(char(2)) + str(char(1)) + str(char(64));
    if (record_version == be(dtls_version_12, 2) || (!is_dtls && is_tls12()))
        body += vec(be(0x0401, 2) + be(0x0403, 2) + be(0x0804, 2), 2);
    body += be(0, 2);
    log_data(str("Send Certificate Request"), body);
    send_handshake_message(13, body);
}

void tls::receive_certificate_request(const str& body) {
    log_data(str("Receive Certificate Request"), body);
    // The body is kept unread, because send_certificate parses it when the client's turn comes.
    // Structural errors in it are therefore not noticed here.
    certificate_request = body;
    client_certificate_requested = true;
    if (!tls13) stage = tls_stage::server_hello_done;
}
