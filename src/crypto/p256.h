// The NIST P-256 curve (secp256r1): key pairs, ECDH shared secrets, point
// encodings and the point arithmetic under ECDSA (ecdsa.cpp). Operations on
// private scalars run in constant time.
#pragma once
#include "crypto/bigint.h"

#include <cstdint>

// A number below 2^256 (a coordinate, not in any internal form): four 64-bit
// limbs, least significant first.
struct ec_field_element {
    uint64_t w[4] = {0, 0, 0, 0};
    void clear() { w[0] = w[1] = w[2] = w[3] = 0; }
    void set_small(uint32_t v) {
        clear();
        w[0] = v;
    }
};

// Jacobian coordinates: the affine point is (x / z^2, y / z^3); z = 0 is the
// point at infinity, z = 1 an affine point.
struct ec_curve_point {
    ec_field_element x, y, z;
    ec_curve_point() { reset(); }
    void reset() {
        x.clear();
        y.clear();
        z.set_small(1);
    }
};

// Which curve a key uses: only 0 (P-256) exists; -1 until one is loaded.
struct ec_curve_params {
    int id = -1;
    void load(int curve_id) {
        if (curve_id == 0) id = 0;
    }
};

class ec_key {
public:
    bignum agreement_key;            // ECDH private scalar, made by generate()
    ec_curve_point agreement_point;  // its public point, affine
    bignum signing_key;              // ECDSA private scalar
    ec_curve_params curve;

    void set_curve(int curve_id) { curve.load(curve_id); }
    // Big-endian bytes of the ECDSA private scalar.
    void set_private_key(const str& bytes);
    // A fresh agreement key in [1, n - 1] and its point; false only when the
    // system gives no random bytes.
    bool generate();

    // 0x04, x and y of agreement_point, 32 bytes each (SEC 1 uncompressed).
    str public_key() const;
    // The same form of scalar * G for big-endian scalar bytes in [1, n - 1];
    // empty for any other scalar.
    str public_key_of(const str& scalar) const;
    void public_coordinates(str& x, str& y) const;
    void private_bytes(str& out) const;

    // Whether x and y are reduced and y^2 = x^3 - 3x + b; z is not looked at.
    bool is_on_curve(const ec_curve_point& point) const;
    // The 32-byte x coordinate of agreement_key times the peer's point; empty
    // when the peer's text is not an uncompressed point on the curve.
    str shared_secret(const str& peer_point) const;
    // scalar * point in affine form (constant time); the point at infinity
    // comes back with z = 0.
    ec_curve_point multiply(const bignum& scalar, const ec_curve_point& point) const;
    // Sum and double in Jacobian form, for any inputs (equal points are doubled;
    // opposite points give (1, 1, 0)).
    ec_curve_point point_add(const ec_curve_point& a, const ec_curve_point& b) const;
    ec_curve_point point_double(const ec_curve_point& a) const;
    // Affine form in place; the point at infinity is logged and left as it is.
    void to_affine(ec_curve_point& point) const;

    // ECDSA (ecdsa.cpp). sign gives r and s as minimal big-endian bytes of the
    // hash's leftmost 256 bits signed with signing_key; the nonce is derived
    // as in RFC 6979 from the key, the hash and 32 fresh random bytes.
    void sign(const str& hash, str& r, str& s) const;
    // The same with the given additional data in place of the random bytes:
    // with empty extra data, the deterministic signature of RFC 6979.
    void sign_deterministic(const str& hash, const str& extra, str& r, str& s) const;
    // SEQUENCE { INTEGER r, INTEGER s }.
    str sign_der(const str& hash) const;
    // Whether der is a valid signature of hash by the encoded public key;
    // curve_name is not consulted (only P-256 exists).
    bool verify(const str& public_key, const str& curve_name, const str& hash, const str& der);
};

// The point of an encoded key: byte 0 skipped, x from bytes 1 to 32, y from
// bytes 33 to 64 (shorter texts give what is present), z = 1. Nothing is checked.
ec_curve_point ec_point_from_bytes(const str& bytes);

// The ECDSA arithmetic for ecdsa.cpp, on 32-byte big-endian numbers.
// r = (k*G).x mod n and s = k^-1 (e + r*d) mod n in constant time; false when
// k is 0 mod n or r or s is 0 (another k is needed).
bool p256_ecdsa_sign(const unsigned char d[32], const unsigned char k[32], const unsigned char e[32],
                     unsigned char r[32], unsigned char s[32]);
// v = (u1*G + u2*q).x mod n with w = s^-1, u1 = e*w, u2 = r*w; false (logged)
// when the sum is the point at infinity. r and s must be in [1, n - 1].
bool p256_ecdsa_verify_value(const ec_curve_point& q, const unsigned char r[32], const unsigned char s[32],
                             const unsigned char e[32], unsigned char v[32]);
// The group order n, big-endian.
str p256_order_bytes();

// The public point 0x04 X Y of a private scalar (big-endian bytes); empty for
// zero or a scalar not below the group order.
str p256_public_point(const str& scalar);
