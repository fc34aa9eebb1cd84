// RSA on big integers: keys with their Chinese-remainder values, the raw public
// and private operations, PKCS#1 v1.5 and PSS signatures (RFC 8017), PSS
// verification, and the public operation on byte texts with a result cache.
#pragma once
#include "crypto/bigint.h"

class rsa_key {
public:
    bignum e;    // public exponent
    bignum d;    // private exponent
    bignum n;    // modulus
    bignum p, q;
    bignum dq;   // d mod (q - 1)
    bignum dp;   // d mod (p - 1)
    bignum cp;   // q * (q^-1 mod p) mod n
    bignum cq;   // p * (p^-1 mod q) mod n

    // Numbers are unsigned big-endian bytes.
    void set_public(const str& e_bytes, const str& n_bytes);
    // Computes dp, dq, cp and cq when p is not zero.
    void set_private(const str& d_bytes, const str& e_bytes, const str& n_bytes, const str& p_bytes,
                     const str& q_bytes);
    // Length of the modulus in bytes: the length of a signature.
    int size_bytes() const;

    // input^e mod n, at least as long as the input.
    str public_op(const str& input) const;
    // input^d mod n, at least as long as the input; blinded when e is known,
    // through the primes when dp and dq are set.
    str private_op(const str& input);

    // RSASSA-PSS with SHA-256, MGF1-SHA-256 and a 32-byte random salt; empty
    // for a modulus too short for the encoding.
    str sign_pss(const str& message);
    // RSASSA-PKCS1-v1_5 over data that already holds any DigestInfo; empty
    // when the data leaves fewer than 3 bytes of padding room.
    str sign_pkcs1(const str& data);
    str sign_pkcs1_digest(const str& hash, const str& prefix);

private:
    // Base blinding: blind_factor = r^e and blind_inverse = r^-1 (mod n) for a
    // random r, squared after each use and drawn afresh every few uses.
    bignum blind_factor, blind_inverse;
    int blind_uses = 0;

    bignum private_power(const bignum& x);
    bool refresh_blinding();
};

// 64, 128, 256, 384 or 512: the key size class of a byte length.
int rsa_round_key_size(int bytes);

// input^e mod n on byte texts, the result without leading zero bytes. Empty
// (with a log line) for an exponent over 3 bytes or a modulus over 512 bytes,
// and empty for an empty input or one not below the modulus. With use_cache
// the result is remembered by exponent, modulus and input.
str rsa_public_op(const str& e, const str& n, const str& input, bool use_cache);
str rsa_public_operation(const str& exponent, const str& modulus, const str& data, bool cache);

// MGF1 of RFC 8017 with SHA-256: the first length bytes of the mask.
str rsa_mgf1_sha256(const str& seed, int length);

// Whether em (the public operation's result for a signature) is a valid
// EMSA-PSS encoding of hash for a modulus of modulus_bytes bytes. The digest
// and mask function follow the hash's length (SHA-1, SHA-256, SHA-384 or
// SHA-512) with a salt as long as the hash.
bool rsa_verify_pss(const str& hash, const str& em, int modulus_bytes);

// {"cache:":N}: the number of results in the public-operation cache.
str rsa_cache_statistics();

// The DigestInfo prefix (RFC 8017 section 9.2, note 1) for a digest of that
// many bytes: 16 MD5, 20 SHA-1, 32 SHA-256, 48 SHA-384, 64 SHA-512; empty
// for another length.
str rsa_digest_info(int digest_length);
// Whether signature^e mod n, left-padded to the modulus length, is the
// EMSA-PKCS1-v1_5 block 00 01 FF..FF 00 t (t: DigestInfo and digest, or
// TLS 1.0's bare MD5 and SHA-1 digests).
bool rsa_pkcs1_verify(const str& e, const str& n, const str& signature, const str& t, bool use_cache);
// A new key of that many bits with exponent 65537 (primes by Miller-Rabin,
// random bytes from the operating system): modulus, exponents and primes as
// big-endian bytes. False when the system gives no random bytes.
bool rsa_generate_key(int bits, str& n, str& e, str& d, str& p, str& q);
