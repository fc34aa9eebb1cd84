// A tenant's shared address book over REST: listed, searched, filled and
// emptied by tenant administrators and "adrbook" holders; single entries of
// the tenant shown, changed column by column and deleted by administrators.
#pragma once

class http_request;
class str;

// /rest/domain/{tenant}/adrbook
void rest_domain_adrbook(http_request& connection, int tenant, const str& method, const str& body,
                         const str& query);
// /rest/domain/{tenant}/edit_adrbook/{id}
void rest_domain_edit_adrbook(http_request& connection, int tenant, const str& method, const str& body,
                              const str& id);
