// The names of the daemon's own (self-made) certificate: the system's host
// name, its addresses and its tenants' names, so that a device told to trust
// that certificate accepts it however it reaches the server. The certificate
// is issued anew when they change: a tenant made, renamed or removed at once,
// the rest (addresses, rows from elsewhere) at the next periodic look.
#pragma once
#include <cstddef>

struct certificate_names;

// At most this many names: phones take a certificate of a few kilobytes, and
// past that an operator's own (wildcard) certificate serves better.
constexpr size_t default_certificate_name_limit = 200;
// Seconds between two looks at the names.
constexpr int default_certificate_check_seconds = 60;

// The names the certificate should carry now, in the order it lists them:
// "localhost", the host name, the names and addresses of sys_adr, the
// interface addresses (not IPv6 link-local ones) and the public addresses,
// then each tenant's names; an IPv4 address also as a host name, since the
// TLS stacks of many phones compare an address with host names only.
certificate_names default_certificate_names_wanted();
// Renews the certificate when its names are not the wanted ones; true when it did.
bool default_certificate_names_check();
// The look at start, the periodic one and the tenant events (server start).
void default_certificate_names_start();
void default_certificate_names_stop();
