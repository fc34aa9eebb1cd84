// Credentials of phones and machine clients that carry no web session: the
// Digest check of provisioned devices, Basic credentials of devices, accounts
// and tenants' provisioning passwords, the 401 challenge; which SOAP and JSON
// clients are trusted; and the weight a failure counts with.
#pragma once
#include <cstddef>

class str;

// Open Digest challenges kept at most; a new one beyond drops the oldest.
constexpr size_t digest_nonce_limit = 10000;
size_t digest_nonce_count();
void digest_nonces_clear();
void digest_nonce_expire(const str& nonce);

// Whether Basic credentials (the Authorization value) belong to someone who may
// send a large body: the system administrator, an administrator's row or a
// provisioned device. Checked at a request's head, before its body is
// admitted; Digest and other schemes give false (no nonce is used up here).
bool http_basic_credentials_known(const str& authorization);

bool is_address_entry(const str& entry);
bool soap_client_trusted(const str& raw_address, const str& authorization);
// The user name of the "user:password" entry of soap_trusted_ip that the Basic
// credentials (the Authorization value) give; empty when they give none.
str soap_trusted_basic_user(const str& authorization);
int get_dos_score(const str& host);
