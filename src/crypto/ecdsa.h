// ECDSA signatures over P-256 (FIPS 186-4 section 6): the signing and
// verification members of ec_key (declared with the key in p256.h) and the
// reading of DER-encoded signatures.
#pragma once
#include "crypto/p256.h"

// The bytes of r and s of a SEQUENCE { INTEGER r, INTEGER s }, read leniently:
// nothing when the text does not start with 0x30, and a value whose tag is
// not 0x02 is left as it was.
void ecdsa_signature_from_der(const str& der, str& r, str& s);
