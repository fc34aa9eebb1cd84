#include "crypto/certificate.h"
#include "core/log.h"

#include <cstring>

namespace {

constexpr int der_integer = 0x02;
constexpr int der_bit_string = 0x03;
constexpr int der_oid = 0x06;
constexpr int der_sequence = 0x30;
constexpr int der_explicit_0 = 0xA0;

// rsaEncryption, 1.2.840.113549.1.1.1
const unsigned char rsa_encryption_oid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};

// One level of DER: reads the elements inside a range one after the other.
// Every length is checked against the range, so a damaged or hostile text can
// only make a read fail.
struct der_reader {
    const unsigned char* p;
    int end;
    int pos;

    // The next element: its tag and the range of its content. False at the end
    // of the range or for an element that does not fit in it.
    bool next(int& tag, der_reader& content) {
        if (pos + 2 > end) return false;
        tag = p[pos];
        if ((tag & 0x1F) == 0x1F) return false;   // multi-byte tags never occur here
        int first = p[pos + 1];
        int at = pos + 2;
        long length = 0;
        if (first < 0x80) {
            length = first;
        } else {
            int count = first & 0x7F;
            if (count == 0 || count > 4 || at + count > end) return false;   // indefinite or huge
            for (int i = 0; i < count; i++) length = (length << 8) | p[at + i];
            at += count;
        }
        if (length > end - at) return false;
        content = der_reader{p, at + int(length), at};
        pos = at + int(length);
        return true;
    }

    bool expect(int wanted, der_reader& content) {
        int tag = 0;
        return next(tag, content) && tag == wanted;
    }

    int size() const { return end - pos; }
};

// A positive INTEGER as unsigned big-endian bytes without leading zeros.
bool read_positive_integer(der_reader& r, str& out) {
    der_reader c{};
    if (!r.expect(der_integer, c) || c.size() == 0) return false;
    if (c.p[c.pos] & 0x80) return false;   // negative
    while (c.size() > 0 && c.p[c.pos] == 0) c.pos++;
    if (c.size() == 0) return false;
    out = str(c.p + c.pos, c.size());
    return true;
}

bool read_rsa_key(const str& der, str& modulus, str& exponent) {
    der_reader top{der.udata(), der.length(), 0};
    der_reader cert{}, tbs{}, skipped{}, spki{}, algorithm{}, oid{}, key_bits{};
    if (!top.expect(der_sequence, cert) || !cert.expect(der_sequence, tbs)) return false;
    int tag = 0;
    if (!tbs.next(tag, skipped)) return false;
    if (tag == der_explicit_0 && !tbs.next(tag, skipped)) return false;   // version, then serial number
    if (tag != der_integer) return false;
    // signature algorithm, issuer, validity, subject
    for (int i = 0; i < 4; i++)
        if (!tbs.expect(der_sequence, skipped)) return false;
    if (!tbs.expect(der_sequence, spki) || !spki.expect(der_sequence, algorithm)) return false;
    if (!algorithm.expect(der_oid, oid) || oid.size() != int(sizeof rsa_encryption_oid) ||
        memcmp(oid.p + oid.pos, rsa_encryption_oid, sizeof rsa_encryption_oid) != 0)
        return false;
    if (!spki.expect(der_bit_string, key_bits) || key_bits.size() < 1 || key_bits.p[key_bits.pos] != 0)
        return false;
    key_bits.pos++;   // no unused bits
    der_reader rsa_key{};
    if (!key_bits.expect(der_sequence, rsa_key)) return false;
    return read_positive_integer(rsa_key, modulus) && read_positive_integer(rsa_key, exponent);
}

}  // namespace

bool certificate::from_der(const str& kind_name, const str& der) {
    kind = kind_name;
    chain.clear();
    chain.push_back(der);
    modulus.clear();
    exponent.clear();
    str n, e;
    if (!read_rsa_key(der, n, e)) {
        if (log_enabled(log_tls, 3))
            log_message(log_tls, 3, 0, str("Certificate: no RSA public key found in the DER form"));
        return false;
    }
    modulus = n;
    exponent = e;
    return true;
}
