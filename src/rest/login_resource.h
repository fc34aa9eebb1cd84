// The login resource /rest/system/login: password sign-in by challenge and
// response, the caller's own tokens, and whether the caller has a password.
#pragma once
#include <cstddef>

struct rest_call;
class rest_reply;
class str;

void login_resource(const rest_call& request, rest_reply& reply);

// The system administrator's password on a start that finds none: when
// pw_pass is empty and no "root" passkey exists, 16 characters of 0-9 and a-z
// from the operating system's random source, whose MD5 digest becomes pw_pass
// (saved). The characters themselves are only returned, for the start-up to
// show the operator once; empty when a password or passkey exists, or when the
// random source gives nothing.
str root_password_first_start();

// Live challenges kept per client address; a new one replaces the oldest.
constexpr size_t login_challenges_per_address = 16;
// Forgets the decoy challenges and the per-address bookkeeping (tests).
void login_challenges_clear();
