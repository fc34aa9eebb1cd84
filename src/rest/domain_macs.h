// /rest/domain/{tenant}/macs: the provisioned phones of a tenant (rows of
// macs) listed, read one at a time by a system administrator, re-keyed,
// re-assigned and removed; and the one way the accounts of a phone are set.
#pragma once

struct rest_call;
class rest_reply;
class str;

void rest_domain_macs(const rest_call& request, rest_reply& reply);

// The phone's accounts become the extensions and doors of the tenant named in
// the blank-separated list (in that order, repeats kept). Writes the user cell
// without saving: the caller saves the row.
void mac_set_extensions(int tenant, int mac_row, const str& names);
