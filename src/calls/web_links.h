// Links back into the web interface that e-mails, push texts, certificates and
// phones carry: the scheme, host and port for a tenant, the base URL built from
// them, and the remote-call link with the click-to-dial starters it leads to.
#pragma once

class str;

// The host and port for links to the web interface, as seen from the raw
// destination address: the system's own address towards it (IPv6 in
// brackets; "localhost" when it has none) and, unless it is the scheme's
// default, ":" and the port of the last web entry with that TLS flag (0 when
// there is none).
str http_identity(const str& destination, bool https);
// More than one part when split at ".".
bool has_dotted_name(const str& text);
// "https" or "http" for the host, and the port of the first web listener of
// that kind (empty when one is on the scheme's default port, or none is).
void use_https_scheme(const str& host, str& scheme, str& port);
// By provision_domain_name: the tenant's name or sys_adr as the host; false
// (outputs empty) when neither applies.
bool web_link_address(int tenant, str& scheme, str& host, str& port);
// "scheme://host" with ":port" unless it is the scheme's default.
str web_link_base_url(const str& scheme, const str& host, const str& port);
// c2d_root when set, else the link address's base, else the plain HTTP
// listener's address; never with a trailing "/".
str web_base_url(int tenant);
// The remote_call.htm link that starts a call of the account to the
// destination (relative when c2d_root is "-").
str remote_call_link(int account, const str& destination);
// A click-to-dial call from the account's source number to the destination:
// "c2d" asks the source to confirm, "c2d2" connects at once. True when started.
bool click_to_dial_call(const str& reference, int account, const str& source, const str& destination,
                        const str& extra);
bool click_to_dial_connect_call(const str& reference, int account, const str& source, const str& destination,
                                const str& extra);
