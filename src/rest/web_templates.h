// /rest/{system,domain/{tenant},user/{account}}/webtempl: the modified copies
// of web files (pages, provisioning templates, scripts) at system, tenant and
// account level, kept in the table webpages: listed, read with their default
// and the copies they fall back to, written and deleted.
#pragma once

struct rest_call;
class rest_reply;
class str;

void rest_system_webtempl(const rest_call& request, rest_reply& reply);
void rest_domain_webtempl(const rest_call& request, rest_reply& reply);
// Also /rest/ivrnode/{account}/webtempl.
void rest_user_webtempl(const rest_call& request, rest_reply& reply);
