// A tenant's shared address book over REST: listed, searched, filled and
// emptied by tenant administrators and "adrbook" holders; single entries of
// the tenant shown, changed column by column and deleted by administrators.
#pragma once

struct rest_call;
class rest_reply;
class str;

// /rest/domain/{tenant}/adrbook
void rest_domain_adrbook(const rest_call& request, rest_reply& reply);
// /rest/domain/{tenant}/edit_adrbook/{id}
void rest_domain_edit_adrbook(const rest_call& request, rest_reply& reply);
