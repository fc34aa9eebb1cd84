// Where a phone reaches the system: the host name or address (for
// configurations, the SIP contact of the mode "prov" and ring tones), the URL
// of a further provisioning file, the listening address and port that serve
// the phone, and its SIP transport with an optional outbound proxy.
#pragma once
#include "core/str.h"
#include <map>

class ip_port;

// provaddress (provision_domain_name "true"), the tenant's web link host, the
// host of provredirect, else the system's own address towards the phone (a
// raw address). Registered as web_host_for_address, and for an address text as
// provisioning_host (the name the provider holds).
str provisioning_host_name(int tenant, const str& phone_address);
// The URL of the path for the request: its own scheme and Host over HTTPS,
// the provisioning host with the HTTPS port when asked for https over HTTP,
// its Host over HTTP; for TFTP the provisioning host and the port of the
// scheme the flag chooses (left out when it is the default).
str provisioning_url(int tenant, const std::map<str, str>& parameters, const str& path, bool https);
// The entry of the port list (a setting index) that serves the phone.
ip_port listen_address_for_phone(int setting_index, const str& phone_address);
// The same for the port list of the transport ("tls", "tcp", else UDP).
ip_port sip_listen_address_for_transport(const str& transport, const str& phone_address);
// The tenant's prov_proxy rule for the phone's network (true), else the first
// siptrans of the device, the extension, the tenant and the system (false);
// the outputs stay when nothing applies.
bool select_provisioning_transport(int tenant, int account, int mac_row, const str& phone_address, str& proxy_host,
                                   str& proxy_port, str& transport);
