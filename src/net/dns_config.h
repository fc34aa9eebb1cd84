// Which DNS servers the resolver asks and which domain completes a name without
// dots: the setting dns_server, else the nameserver and search lines of
// resolv.conf, read again whenever the file changes.
#pragma once
#include "core/str.h"
#include <vector>

// Appends a server (raw address) unless listed; caller holds network_config_mutex.
void add_dns_server(const str& adr);
// Rebuilds the list and default domain from resolv.conf when the setting is
// empty and the file changed; caller holds network_config_mutex.
void update_resolv_conf();
str get_default_domain();
std::vector<str> get_dns_servers();
// A new value of the setting dns_server (blank-separated addresses; empty: use
// resolv.conf).
void set_dns_servers(const str& list);

// Forgets all DNS configuration (tests; network_config_clear calls it).
void dns_config_clear();
