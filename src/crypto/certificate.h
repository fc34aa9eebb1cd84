// X.509 certificate records. So far only what signature checks with a
// configured certificate need: reading one DER certificate and taking its RSA
// public key (modulus and exponent).
#pragma once
#include "core/str.h"
#include <vector>

class certificate {
public:
    str kind;
    std::vector<str> chain;   // DER forms, this certificate first

    // Reads one DER-encoded certificate; it becomes the first entry of the chain.
    // False (with a log line) when the text is not a certificate with an RSA key;
    // the key fields are then empty.
    bool from_der(const str& kind_name, const str& der);

    // Big-endian bytes without leading zero bytes; empty when there is no RSA key.
    str rsa_modulus() const { return modulus; }
    str rsa_exponent() const { return exponent; }

private:
    str modulus;
    str exponent;
};
