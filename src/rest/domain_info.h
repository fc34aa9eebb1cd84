// /rest/system/domaininfo: the system administrator's overview of the
// tenants (names, accounts, extensions, registered share, capture), a paged
// short list, the tenant count, one tenant, and with a root database its
// directory's pages and the load of a tenant from it.
#pragma once
#include "core/registry.h"

struct rest_call;
class rest_reply;
class str;

// The root database's tenant directory: one page (counted from 1) as a JSON
// array, and the number of its tenants.
// Filled by the root database replication.
extern provider<str(int page, int size)> rootdb_domain_page_json;
// Filled by the root database replication.
extern provider<int()> rootdb_domain_count;

void rest_system_domaininfo(const rest_call& request, rest_reply& reply);
// The list: every tenant shown visible for all_visible; hidden tenants only
// with with_hidden.
str domain_info_list_json(bool all_visible, bool with_hidden);
// The load's callback: the waiting connection, if still there, gets "true".
void domaininfo_download_done(int connection);
