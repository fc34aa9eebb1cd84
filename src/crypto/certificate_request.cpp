/*
 * Builds a PKCS#10 request from the inside out: each part is DER-encoded as a string and wrapped
 * by the next. certificate_request_der joins subject, public key and requested extension into the
 * signed part, hashes it, and signs the hash with the private key of the same record. Whether that
 * key is EC or RSA decides twice, for the public key and for the signature, and both choices must
 * agree.
 */
#include "crypto/certificate_request.h"
#include "crypto/certificate.h"
#include "crypto/ecdsa.h"
#include "crypto/hash.h"
#include "crypto/rsa.h"

namespace {

str oid(const char* bytes, int n) { return der_encode(0x06, str(bytes, n)); }

// One subject field: a SET around a SEQUENCE of the field's OID and its value as UTF8String (tag
// 12).
str rdn(const char* oid_bytes, int n, const str& value) {
    return der_encode(0x31, der_encode(0x30, oid(oid_bytes, n) + der_encode(12, value)));
}

str ec_public_point(const certificate& key) {
    str point = key.ec_public_point();
    if (!point.empty()) return point;
    // A PEM key may carry no public point; without one every authority
    // refuses the request, so it is computed from the private scalar.
    ec_key k;
    k.set_curve(0);
    return k.public_key_of(key.ec_private_key());
}

// Goes in front of the hash in an RSA signature. It contains a zero byte, so its length of 19 must
// be passed along; read as a C string it would end after 16 bytes.
const char sha256_digest_info[] = "\x30\x31\x30\x0d\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01\x05\x00\x04\x20";

}  // namespace

// A key that is present with an empty value gives the empty value, not the fallback.
str map_value_or(const std::map<str, str>& m, const str& key, const str& fallback) {
    auto it = m.find(key);
    return it == m.end() ? fallback : it->second;
}

str certificate_request_der(const certificate& key, const std::vector<str>& names, const std::map<str, str>& subject) {
    if (names.empty()) return str();
    str rdns = rdn("\x55\x04\x06", 3, map_value_or(subject, str("C"), str("US"))) +
               rdn("\x55\x04\x08", 3, map_value_or(subject, str("ST"), str("MA"))) +
               rdn("\x55\x04\x07", 3, map_value_or(subject, str("L"), str("Cambridge"))) +
               rdn("\x55\x04\x0a", 3, map_value_or(subject, str("O"), str("Quilm PBX"))) +
               rdn("\x55\x04\x03", 3, names[0]) +
               rdn("\x2a\x86\x48\x86\xf7\x0d\x01\x09\x01", 9,
                   map_value_or(subject, str("emailAddress"), str("hostmaster@localhost")));
    str spki;
    if (key.is_ec()) {
        str algorithm = der_encode(0x30, oid("\x2a\x86\x48\xce\x3d\x02\x01", 7) + oid("\x2a\x86\x48\xce\x3d\x03\x01\x07", 8));
        // The zero byte that opens a BIT STRING counts its unused bits; the key and the signature
        // below are whole bytes.
        spki = der_encode(0x30, algorithm + der_encode(0x03, str(char(0)) + ec_public_point(key)));
    } else {
        str algorithm = der_encode(0x30, oid("\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01", 9) + der_encode(0x05, str()));
        // The zero byte keeps the modulus positive: a DER INTEGER whose top bit is set would read
        // as negative.
        str rsa = der_encode(0x30, der_encode(0x02, str(char(0)) + key.private_n()) + der_encode(0x02, key.private_e()));
        spki = der_encode(0x30, algorithm + der_encode(0x03, str(char(0)) + rsa));
    }
    str alt_names;
    // The first name is repeated here: {"a.com", "b.com"} gives commonName a.com and the
    // alternative names a.com and b.com.
    for (const str& name : names) alt_names += der_encode(0x82, name);
    str extension = der_encode(0x30, oid("\x55\x1d\x11", 3) + der_encode(0x04, der_encode(0x30, alt_names)));
    str attribute = der_encode(0x30, oid("\x2a\x86\x48\x86\xf7\x0d\x01\x09\x0e", 9) +
                                         der_encode(0x31, der_encode(0x30, extension)));
    // These exact bytes are hashed below and then sent, so nothing may change info after the hash
    // is taken. The version holds a zero byte, hence the explicit length 3.
    str info = der_encode(0x30, str("\x02\x01\x00", 3) + der_encode(0x30, rdns) + spki + der_encode(0xa0, attribute));
    str hash = sha256_digest(info);
    str signature, algorithm;
    if (key.is_ec()) {
        ec_key k;
        k.set_curve(0);
        k.set_private_key(key.ec_private_key());
        signature = k.sign_der(hash);
        algorithm = der_encode(0x30, oid("\x2a\x86\x48\xce\x3d\x04\x03\x02", 8));
    } else {
        rsa_key k;
        k.set_private(key.private_d(), key.private_e(), key.private_n(), key.private_p(), key.private_q());
        signature = k.sign_pkcs1_digest(hash, str(sha256_digest_info, 19));
        algorithm = der_encode(0x30, oid("\x2a\x86\x48\x86\xf7\x0d\x01\x01\x0b", 9) + der_encode(0x05, str()));
    }
    return der_encode(0x30, info + algorithm + der_encode(0x03, str(char(0)) + signature));
}
