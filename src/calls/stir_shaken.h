// STIR/SHAKEN: the Identity header (a signed PASSporT with the SHAKEN
// extension) of an INVITE toward a trunk that asks for it, signed with the
// tenant's certificate or the system's default one.
#pragma once
#include "core/str.h"
#include <cstdint>

class certificate;

// The Identity value and its issue time (seconds); false (logged) without a
// certificate, a web host or a loadable certificate: the call goes unsigned.
// allowed_ani is the caller number the outbound caller-ID rules allowed:
// attestation "A" vouches only for that number, any other calling number
// gets "C" (gateway attestation), since the system never checked it.
bool stir_shaken_sign(int tenant, int trunk, const str& request_uri, const str& from, const str& allowed_ani,
                      str& identity, int64_t& issued);
// "header.claims.signature;info=<address>;alg=ES256;ppt=shaken" for the
// numbers (global form without "+"), signed with the certificate's EC key.
str stir_shaken_identity(const str& calling, const str& called, const str& address, uint64_t issued,
                         const certificate& cert, const str& origination_id, const char* attest);
// Whole days from now to the end of the validity (negative once expired).
int64_t certificate_days_left(const certificate& cert, uint64_t now_seconds);
