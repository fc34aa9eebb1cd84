// Variables in texts written as a name in braces, optionally followed by a
// slash and a default value: "{ip}", "{http/80}".
#pragma once
#include <map>

class str;

// Replaces each variable by its value from the map, or by its default when the
// value is empty or missing; a name without default that the map lacks stays as
// written.
str expand_template_variables(const str& text, const std::map<str, str>& values);
