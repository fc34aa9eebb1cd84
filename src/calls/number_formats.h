// Global numbers in the dialling form of a country plan, for trunks and for
// dial plans with a plan: the country code dropped with a trunk prefix for
// national numbers, an international access code for foreign ones, or the
// number unchanged. Numbers pass between parts of the system in global form
// and take a plan's form only at this edge.
#pragma once
#include "core/str.h"

// The dialling form of the number under the plan ("nanpa", "nanpa2", "aus",
// "jpn", "no0", "row", "row2", "row3", "plus", "noplus", "norewrite"; any
// other name by the country code); numbers without "+" unchanged.
str format_number_for_plan(const str& number, const str& plan, const str& country_code, const str& area_code);
// The trunk's codes, else (both empty) the tenant's.
void trunk_country_area_code(int tenant, int trunk, str& country_code, str& area_code);
// The number as sent on the trunk: first in global form for the trunk, then in
// the plan's dialling form when it is global.
str trunk_number_format(int trunk, const str& plan, const str& number);
// A backslash before every double quote and backslash, for values inside quotes.
str escape_for_quotes(const str& text);
