// Two small pieces of the administration pages: the form that creates an
// empty dial plan of a tenant by name (its name rule is also the trunk forms'),
// and the body of the HTML tables that list queue calls, queue statistics and
// conferences.
#pragma once
#include <map>

class str;

// Letters, digits, the blank and "&", "+", "-", ".", "/", "_".
bool dial_plan_name_char_ok(char c);
// The "adddialplan" form: a trimmed name that is empty or breaks the rule sets
// "dom_name", one the tenant of page "domain" already has sets "dom_exists"
// (both keep the typed name in "name"); otherwise the plan is created and
// "name" removed so the form comes back empty.
void dial_plan_create_from_form(std::map<str, str>& page, const str& typed_name);
// The rows in key order, each "<tr>row</tr>" (or the row alone) and CR LF.
str html_rows_from_map(const std::map<str, str>& rows, bool as_table);
