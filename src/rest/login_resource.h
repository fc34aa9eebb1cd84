// The login resource /rest/system/login: password sign-in by challenge and
// response, the caller's own tokens, and whether the caller has a password.
#pragma once
#include <cstddef>

class http_request;
class str;

void login_resource(http_request& connection, const str& method, const str& body, const str& query);

// Live challenges kept per client address; a new one replaces the oldest.
constexpr size_t login_challenges_per_address = 16;
// Forgets the decoy challenges and the per-address bookkeeping (tests).
void login_challenges_clear();
