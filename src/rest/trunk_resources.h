// A tenant's trunks over REST: the list of its own and the global trunks, a
// trunk's re-registration, creation and column changes with its DID numbers,
// and its deletion; and who may change trunks at all.
#pragma once

struct rest_call;
class rest_reply;
class str;

// Whether the caller may change the call's tenant's trunks: with trunk_dom_admin
// "false" system administrators only, else the tenant's administrators too.
// A refusal is answered here (403) and false returned.
bool rest_check_trunk_admin(const rest_call& call, rest_reply& reply);
// /rest/domain/{tenant}/domain_trunks.
void rest_domain_domain_trunks(const rest_call& request, rest_reply& reply);
// /rest/domain/{tenant}/edit_trunk/{id}: GET every column but the password
// (empty switches as the page shows them), POST or PUT columns.
void rest_domain_edit_trunk(const rest_call& request, rest_reply& reply);
// The WebRTC line code of a trunk: the first 8 hex digits of MD5 of its uuid.
str trunk_line_code(int trunk);
