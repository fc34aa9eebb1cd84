/*
 * Makes the default certificates: an RSA leaf signed by its own root, and a self-signed EC
 * certificate. Small helpers encode single DER elements, certificate_der joins them into the part
 * to be signed, and sign_tbs signs it with whichever key the signer holds. Renewal keeps the
 * leaf's key pair and signs a new leaf with the stored root key if that still fits the chain,
 * otherwise with a new root. The chain is written leaf first and root second, and renewal depends
 * on that order.
 */
#include "crypto/certificate_builder.h"
#include "core/clock.h"
#include "core/str.h"
#include "crypto/bigint.h"
#include "crypto/certificate.h"
#include "crypto/hash.h"
#include "crypto/p256.h"
#include "crypto/rsa.h"
#include "util/random.h"
#include "util/timezone.h"

#include <cstdio>

namespace {

const str oid_common_name("\x55\x04\x03", 3);
const str oid_organization("\x55\x04\x0A", 3);
const str oid_rsa_encryption("\x2A\x86\x48\x86\xF7\x0D\x01\x01\x01", 9);
const str oid_sha256_rsa("\x2A\x86\x48\x86\xF7\x0D\x01\x01\x0B", 9);
const str oid_ec_public_key("\x2A\x86\x48\xCE\x3D\x02\x01", 7);
const str oid_prime256v1("\x2A\x86\x48\xCE\x3D\x03\x01\x07", 8);
const str oid_ecdsa_sha256("\x2A\x86\x48\xCE\x3D\x04\x03\x02", 8);
const str oid_basic_constraints("\x55\x1D\x13", 3);
const str oid_key_usage("\x55\x1D\x0F", 3);
const str oid_alt_name("\x55\x1D\x11", 3);
const str oid_subject_key_id("\x55\x1D\x0E", 3);
const str oid_authority_key_id("\x55\x1D\x23", 3);
const char* const organization = "Quilm PBX";

str seq(const str& content) { return der_encode(0x30, content); }
str oid(const str& content) { return der_encode(0x06, content); }

// A positive INTEGER: a zero byte before a first byte with its top bit set.
str integer(const str& magnitude) {
    // An empty magnitude stands for zero and must still have one content byte: 02 01 00.
    str m = magnitude.empty() ? str(char(0)) : magnitude;
    if (m.at(0) & 0x80) m = str(char(0)) + m;
    return der_encode(0x02, m);
}

// is_default_rsa_leaf compares this encoding byte for byte, so a change to the order, the string
// type or the organization makes certificates issued earlier unrecognizable.
str name(const char* common_name) {
    str o = der_encode(0x31, seq(oid(oid_organization) + der_encode(0x0C, str(organization))));
    str cn = der_encode(0x31, seq(oid(oid_common_name) + der_encode(0x0C, str(common_name))));
    return seq(o + cn);
}

// Two year digits cover 1950 to 2049 only, so the time has to lie before 2050: x509_time_to_usec
// reads "49" as 2049 but "50" as 1950.
str utc_time(int64_t seconds) {
    local_time_fields f = utc_time_fields(seconds);
    char b[16];
    snprintf(b, sizeof b, "%02d%02d%02d%02d%02d%02dZ", f.year % 100, f.month, f.day, f.hour, f.minute, f.second);
    return der_encode(23, str(b));
}

str extension(const str& id, bool critical, const str& value) {
    str content = oid(id);
    // DER leaves out default values, so a false flag is not written at all.
    if (critical) content += der_encode(0x01, str(char(0xFF)));
    return seq(content + der_encode(0x04, value));
}

// keyUsage bits: digitalSignature 0x80, nonRepudiation 0x40, keyEncipherment
// 0x20, dataEncipherment 0x10, keyCertSign 0x04, cRLSign 0x02.
str key_usage(int bits) { return der_encode(0x03, str(char(1)) + str(char(bits))); }

// With ec set only ec_scalar is used, otherwise only rsa.
struct signer {
    bool ec = false;
    str ec_scalar;
    rsa_key rsa;
};

str sign_tbs(signer& s, const str& tbs) {
    str digest = sha256_digest(tbs);
    if (s.ec) {
        ec_key k;
        k.set_curve(0);
        k.set_private_key(s.ec_scalar);
        return k.sign_der(digest);
    }
    // PKCS#1 signatures name the hash in a prefix before the 32 digest bytes; an ECDSA signature
    // is made over the digest alone.
    return s.rsa.sign_pkcs1(rsa_digest_info(32) + digest);
}

str certificate_der(signer& s, const str& issuer, const str& subject, const str& spki, const str& extensions,
                    int64_t now, int years) {
    // The same bytes go inside the signed part and next to the signature, since X.509 requires
    // both to agree. RSA takes a NULL parameter, ECDSA takes none.
    str algorithm = s.ec ? seq(oid(oid_ecdsa_sha256)) : seq(oid(oid_sha256_rsa) + der_encode(0x05, str()));
    str serial = random_bytes_string(16);
    // Clearing the top bit keeps the number positive and setting the lowest makes the first byte
    // non-zero, so the serial always has 16 bytes: 0x80 becomes 0x01 and 0xFE becomes 0x7F.
    serial.set_at(0, (unsigned char)(serial.at(0) & 0x7F) | 0x01);
    // Starting a day early lets peers with a slow clock accept a new certificate. Years count as
    // 365 days, so 10 years are 3650 days and end slightly before the calendar date.
    str validity = seq(utc_time(now - 86400) + utc_time(now + int64_t(years) * 365 * 86400));
    // Version numbers count from zero: 2 means version 3, the one that allows extensions.
    str tbs = seq(der_encode(0xA0, integer(str(char(2)))) + integer(serial) + algorithm + issuer + validity + subject +
                  spki + der_encode(0xA3, seq(extensions)));
    str signature = sign_tbs(s, tbs);
    return seq(tbs + algorithm + der_encode(0x03, str(char(0)) + signature));
}

str rsa_spki(const str& n, const str& e) {
    str key = seq(integer(n) + integer(e));
    return seq(seq(oid(oid_rsa_encryption) + der_encode(0x05, str())) + der_encode(0x03, str(char(0)) + key));
}

// The root's subject key identifier and the leaf's authority key identifier both come from here
// and have to be equal for the two to be linked.
str key_id(const str& spki) {
    str s = spki;
    str inner = der_take(s, 0x30);
    der_take(inner, 0x30);
    return sha1_digest(der_take(inner, 0x03));
}

int64_t now_seconds() { return int64_t(usec_time::now().seconds()); }

}  // namespace

namespace {

str default_root_name() { return name("Quilm PBX Root Authority"); }

// Hosts go in as text and addresses as raw bytes; certificate_names_of reads both back by the same
// tags.
str alt_names(const certificate_names& names) {
    str content;
    for (const str& h : names.hosts) content += der_encode(0x82, h);
    for (const str& a : names.addresses) content += der_encode(0x87, a);
    return seq(content);
}

str default_leaf(signer& root_signer, const str& root_id, const str& spki, const certificate_names& names,
                 int64_t now) {
    // The issuer name is fixed, so root_signer must belong to a root with that same subject. The
    // empty basicConstraints says that the leaf is no authority.
    str ext = extension(oid_authority_key_id, false, seq(der_encode(0x80, root_id))) +
              extension(oid_basic_constraints, false, seq(str())) + extension(oid_key_usage, true, key_usage(0xF0)) +
              extension(oid_alt_name, false, alt_names(names));
    return certificate_der(root_signer, default_root_name(), name("localhost"), spki, ext, now, 10);
}

// PKCS#1 RSAPrivateKey of the parts.
str rsa_private_key_der(const str& n, const str& e, const str& d, const str& p, const str& q) {
    // The extra values for the Chinese remainder theorem are derived here. With p = 11, q = 3 and
    // d = 7 they are 7 mod 10 = 7, 7 mod 2 = 1 and the inverse of 3 modulo 11, which is 4. The
    // coefficient inverts q modulo p, so the primes must not be swapped.
    bignum bd(d), bp(p), bq(q);
    str dp = (bd % (bp - bignum_one)).to_bytes(0);
    str dq = (bd % (bq - bignum_one)).to_bytes(0);
    str qinv = mod_inverse(bq, bp).to_bytes(0);
    str key = seq(integer(str(char(0))) + integer(n) + integer(e) + integer(d) + integer(p) + integer(q) +
                  integer(dp) + integer(dq) + integer(qinv));
    secure_wipe(dp);
    secure_wipe(dq);
    return key;
}

// key_pem is filled only for a newly made root; a root kept by renewal leaves it empty.
struct default_root {
    signer sign;
    str der;
    str id;
    str key_pem;
};

bool make_default_root(default_root& root, int64_t now) {
    str n, e, d, p, q;
    if (!rsa_generate_key(2048, n, e, d, p, q)) return false;
    root.sign.rsa.set_private(d, e, n, p, q);
    str spki = rsa_spki(n, e);
    root.id = key_id(spki);
    str ext = extension(oid_basic_constraints, true, seq(der_encode(0x01, str(char(0xFF))))) +
              extension(oid_key_usage, true, key_usage(0x06)) +
              extension(oid_subject_key_id, false, der_encode(0x04, root.id));
    // Issuer and subject are equal because the root signs itself. It lasts twice as long as a
    // leaf, which leaves time to renew leaves under it.
    root.der = certificate_der(root.sign, default_root_name(), default_root_name(), spki, ext, now, 20);
    str key = rsa_private_key_der(n, e, d, p, q);
    root.key_pem = pem_encode(key, "RSA PRIVATE KEY");
    secure_wipe(key);
    secure_wipe(d);
    secure_wipe(p);
    secure_wipe(q);
    return true;
}

}  // namespace

// The results are assigned only after both key pairs exist, so a failure leaves the caller's texts
// untouched.
bool make_default_rsa_certificate(const certificate_names& names, str& chain_pem, str& key_pem, str& root_key_pem) {
    int64_t now = now_seconds();
    default_root root;
    if (!make_default_root(root, now)) return false;
    str n, e, d, p, q;
    if (!rsa_generate_key(2048, n, e, d, p, q)) return false;
    str leaf = default_leaf(root.sign, root.id, rsa_spki(n, e), names, now);
    str key = rsa_private_key_der(n, e, d, p, q);
    chain_pem = pem_encode(leaf, "CERTIFICATE") + pem_encode(root.der, "CERTIFICATE");
    key_pem = pem_encode(key, "RSA PRIVATE KEY");
    root_key_pem = root.key_pem;
    secure_wipe(root.key_pem);
    secure_wipe(key);
    secure_wipe(d);
    secure_wipe(p);
    secure_wipe(q);
    return true;
}

bool renew_default_rsa_certificate(const certificate_names& names, const str& chain_pem, str& root_key_pem,
                                   str& new_chain_pem, bool& made_root) {
    made_root = false;
    std::vector<str> ders = pem_extract_blocks(chain_pem, str("BEGIN CERTIFICATE"), str("END CERTIFICATE"));
    if (ders.empty()) return false;
    x509_certificate leaf = x509_parse(ders[0]);
    if (leaf.is_ec || leaf.rsa_modulus.empty()) return false;
    int64_t now = now_seconds();
    default_root root;
    // The kind "default" is neither "client" nor "server", so parse_chain reads the root's fields
    // without validating it.
    certificate kept;
    // The key must be the chain's root's: a root made anew after a key file
    // was lost would otherwise sign in the old root's name.
    if (ders.size() >= 2 && !root_key_pem.empty() &&
        certificate_load_pem(kept, str("default"), pem_encode(ders[1], "CERTIFICATE"), root_key_pem) &&
        !kept.is_ec() && !kept.private_d().empty()) {
        root.sign.rsa.set_private(kept.private_d(), kept.private_e(), kept.private_n(), kept.private_p(),
                                  kept.private_q());
        root.der = ders[1];
        // The identifier is computed again from modulus and exponent; the same numbers give the
        // same encoding and so the same hash as when the root was made.
        root.id = key_id(rsa_spki(kept.rsa_modulus(), kept.rsa_exponent()));
    } else {
        if (!make_default_root(root, now)) {
            kept.wipe_private_key();
            return false;
        }
        // The caller's root key is replaced only here, and made_root tells it that the new one has
        // to be stored.
        root_key_pem = root.key_pem;
        secure_wipe(root.key_pem);
        made_root = true;
    }
    kept.wipe_private_key();
    // The public key comes from the old leaf, so its existing private key also fits the new chain.
    str fresh = default_leaf(root.sign, root.id, rsa_spki(leaf.rsa_modulus, leaf.rsa_exponent), names, now);
    new_chain_pem = pem_encode(fresh, "CERTIFICATE") + pem_encode(root.der, "CERTIFICATE");
    return true;
}

// Parsed names come without their header, hence the der_take on the expected one. Only the issuer
// is looked at, so the self-signed root matches too.
bool is_default_rsa_leaf(const str& der) {
    str root = default_root_name();
    return x509_parse(der).issuer == der_take(root, 0x30);
}

certificate_names certificate_names_of(const str& der) {
    certificate_names names;
    for (const x509_alt_name& a : x509_alt_names(x509_parse(der).extensions)) {
        if (a.tag == 0x82) names.hosts.push_back(a.value);
        else if (a.tag == 0x87) names.addresses.push_back(a.value);
    }
    return names;
}

// Issuer and subject are the same name and the key signs its own certificate, so the chain is this
// one certificate.
bool make_default_ec_certificate(str& chain_pem, str& key_pem) {
    ec_key k;
    if (!k.generate()) return false;
    str scalar;
    k.private_bytes(scalar);
    str point = k.public_key();
    str spki = seq(seq(oid(oid_ec_public_key) + oid(oid_prime256v1)) + der_encode(0x03, str(char(0)) + point));
    signer s;
    s.ec = true;
    s.ec_scalar = scalar;
    str subject = name("WebRTC");
    str ext = extension(oid_basic_constraints, true, seq(der_encode(0x01, str(char(0xFF))))) +
              extension(oid_subject_key_id, false, der_encode(0x04, key_id(spki)));
    str cert = certificate_der(s, subject, subject, spki, ext, now_seconds(), 10);
    // Version 1 and the scalar come first, as parse_private_key expects; the curve and the public
    // point after them are not read there.
    str key = seq(integer(str(char(1))) + der_encode(0x04, scalar) +
                  der_encode(0xA0, oid(oid_prime256v1)) + der_encode(0xA1, der_encode(0x03, str(char(0)) + point)));
    chain_pem = pem_encode(cert, "CERTIFICATE");
    key_pem = pem_encode(key, "EC PRIVATE KEY");
    secure_wipe(key);
    secure_wipe(scalar);
    secure_wipe(s.ec_scalar);
    return true;
}
