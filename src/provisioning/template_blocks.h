// The small operations the expansion of provisioning templates is written
// on: finding and splitting placeholders, writing a value for the file's
// format while remembering where secrets went, choosing among allowed
// options, the output switch of the conditional sections, passwords for
// accounts without one, the walks of the account list, and the test of a
// file name before a provisioning path opens it.
#pragma once
#include "core/str.h"
#include <map>
#include <vector>

// Output offset -> length of a secret written there.
using secret_positions = std::map<int, int>;

// Refused: empty or blank, text after a ':', a first character '/', '\' or
// '.', or ".." anywhere.
bool is_safe_file_name(const str& name);
// The innermost placeholder: the last '{' before the first '}' that has one.
bool next_placeholder(const str& text, str& before, str& name, str& after);
// Blank-separated arguments; double quotes group (and stay), a backslash
// makes the next character ordinary (and stays).
void split_placeholder_arguments(const str& text, std::vector<str>& arguments);
str argument_at(const std::vector<str>& arguments, int index);
// "xml" XML-escaped, "json" JSON-escaped, "quoted" without double quotes, CR,
// LF and NUL; any other encoding, a line-based file, without CR, LF and NUL,
// so that no value adds a line of its own.
str encode_template_value(const str& value, const str& encoding);
// Escaped as above ("quoted" and the line-based files keeping double quotes)
// and recorded in the positions at the offset output_length.
str encode_secret_value(const str& value, const str& encoding, int output_length, secret_positions& positions);
// Every placeholder the map names (trimmed, lower-cased) replaced by its
// value; one the map lacks disappears.
str replace_placeholders_from_map(const str& text, const std::map<str, str>& values);
// A default, ':' and '/'-separated options: the value when it is one of them,
// else the default; without options any non-empty value.
str choose_option(const str& value, const str& spec);
// True when every entry is 1.
bool condition_stack_active(const std::vector<int>& stack);
// An extension's password column; for other accounts a random value, not
// stored (10 digits for mb_pin, else 16 of 0-9a-z), logged.
str account_password_or_random(int account, const str& column);

// The walks of the account list from entry current.
str prev_account_in_list(size_t current, const std::vector<int>& accounts);
str next_account_in_list(size_t current, const std::vector<int>& accounts);
str count_account_in_list(size_t current, const std::vector<int>& accounts);
str sequence_of_account_in_list(size_t current, const std::vector<int>& accounts);
str first_position_of_account_in_list(size_t current, const std::vector<int>& accounts);
