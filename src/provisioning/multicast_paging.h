// Which of a tenant's paging groups send to an extension over IP multicast,
// and what a phone needs to join them: the template variables and
// placeholders of phone configurations read these.
#pragma once
#include "core/int_set.h"

class str;

// The extensions the names (account names or numbers of the tenant) stand
// for, paging groups, hunt groups and call queues expanded while depth is
// above 0.
int_set collect_extensions_of_accounts(int tenant, const str& names, int depth);
// Whether the account's tenant has a paging group in multicast mode.
bool domain_has_multicast_paging(int account);
// Whether the n-th paging group of the extension's tenant (counting all
// groups) is a multicast group the extension belongs to.
bool extension_in_multicast_paging(int extension, int n);
// A fact of the n-th multicast group (counting multicast groups only) when
// the extension belongs to it, else the default: 0 address, 1 port, 2 the
// ip value, 3 the packet size, 4 the display name, 5 the number, 6 the codec,
// 7 "true".
str multicast_paging_attribute(int extension, int n, int selector, const str& default_value);
