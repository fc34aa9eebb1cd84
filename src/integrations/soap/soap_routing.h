// The SOAP management requests on a tenant's outbound routing: dial plans with
// their entries created and deleted, trunks created and deleted by name.
#pragma once

class str;
class web_session;

// The tenant's dial plan of exactly that name, 0 when none.
int soap_find_dial_plan(int tenant, const str& name);
// Whether an entry of the plan has exactly that pattern (false for plan 0).
bool soap_dial_plan_has_pattern(int plan, const str& pattern);

str soap_create_dialplan(const str& content);
str soap_delete_dialplan(const str& content);
str soap_create_trunk(const str& content);
// The caller's session is the one the trunks are deleted by.
str soap_delete_trunk(web_session& session, const str& content);
