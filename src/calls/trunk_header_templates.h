// The small template language in which a trunk shapes the headers of the
// INVITEs sent to it: tags that name call variables, and if/fi blocks that
// keep or drop text by comparing a variable with a fixed value.
#pragma once
#include "core/str.h"
#include "storage/column.h"
#include <map>

// Name to value, in byte order of the names; built once per trunk call.
using header_variables = std::map<str, str>;

// The template with its tags replaced: {name} by the variable's value (inside
// double quotes with quotes and backslashes escaped), an unknown {name} copied
// as written, {if a v}..{fi a v} and {ifn a v}..{fin a v} blocks written only
// when the variable equals (differs from) the value. A substituted value loses
// its CR, LF and NUL bytes: a caller's name or a location must never start
// another header toward the carrier.
str expand_header_template(const header_variables& variables, const str& template_text);
// The template column of the trunk (else the default) expanded and read
// as a name-addr, printed with a "sip" scheme when it has none; empty when
// both are empty.
str trunk_header_from_template(int trunk, const header_variables& variables, const str& default_template,
                               column template_column);
