// The values of template variables for one provisioning request and the
// conditions of a template's "if" and "elif" sections: comparisons joined by
// "&&" (binding tighter) and "||", compared as addresses, integers, dotted
// versions or texts.
#pragma once
#include "core/str.h"
#include <map>
#include <vector>

using request_parameters = std::map<str, str>;

// The first rule that applies: a quoted literal, a request parameter, a
// vendor parameter, the fixed names, a few system settings, "bgimage:" and
// "tz:" names, a column of the extension, the account's or the tenant's row;
// else the empty text. Reading the extension's column syslog with an "ip"
// parameter enters the phone as a syslog source of the extension ("true") or
// removes it.
str template_variable_value(int tenant, int account, request_parameters& parameters, const str& name);
bool evaluate_condition(int tenant, int account, request_parameters& parameters, const str& condition);
bool evaluate_and_condition(int tenant, int account, request_parameters& parameters, const str& text);
bool evaluate_comparison(int tenant, int account, request_parameters& parameters, const str& text);
// Operand, operator, operand, ... (the operators tried in list order at each
// position; quotes are not looked at).
std::vector<str> split_by_operators(const str& text, const std::vector<str>& operators);
bool is_dotted_version(const str& text);
bool version_greater(const str& a, const str& b);
// The pnp_parms row of the name for the account, else the tenant's, else the
// system's; 0 when none.
int find_pnp_parameter(int tenant, int account, const str& name);
bool is_parenthesized(const str& text);
str strip_outer_characters(const str& text);
// The text after the opening quote up to the next unescaped one; a backslash
// before a quote is dropped.
str unquote_text(const str& text);
