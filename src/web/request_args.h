// The request variables of a connection: query strings and form bodies
// decoded into a map from lower-case name to value; a name ending in "[]"
// collects its values, separated by blanks.
#pragma once
#include "core/str.h"
#include <map>

// Adds the arguments of the text ("a=1&b=2", "?" separates too) to the map.
void parse_request_args(const str& text, std::map<str, str>& args);
// Stores one argument: the name lower-cased, the value trimmed.
void request_arg_store(std::map<str, str>& args, const str& name, const str& value);
// The account id text when it names a users row of that tenant id text; else empty.
str account_id_in_domain(const str& tenant_id, const str& account_id);
