// /rest/system/certs: the TLS certificates of the table certificates, listed,
// downloaded, uploaded with a private key that must belong to them, deleted,
// reloaded into the certificate cache and requested from the ACME script; and
// the public download of the STIR/SHAKEN signing certificates that verifiers
// of outbound calls fetch.
#pragma once
struct rest_call;
class rest_reply;
class str;

void rest_system_certs(const rest_call& request, rest_reply& reply);
