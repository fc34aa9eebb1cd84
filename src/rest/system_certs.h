// /rest/system/certs: the TLS certificates of the table certificates, listed,
// downloaded, uploaded with a private key that must belong to them, deleted,
// reloaded into the certificate cache and requested from the ACME script; and
// the public download of the STIR/SHAKEN signing certificates that verifiers
// of outbound calls fetch.
#pragma once
#include "core/registry.h"
#include <vector>

class http_request;
class str;

// The ACME script's renewal, once per host name. Absent until the script
// hooks offer it: a renewal request then does nothing.
extern provider<void(const std::vector<str>& names)> js_hook_acme_renew;

void rest_system_certs(http_request& connection, const str& method, const str& body, const str& query);
