// How people of a country write a number in the global form: the groups of
// country code, area or mobile prefix and subscriber blocks, by fixed rules per
// country code (some driven by lists of national area codes, held in
// area_code_lists.cpp), and for every other country the country code and the
// national number. The display form of the number forms joins these groups.
#pragma once
#include <vector>

class str;

// The groups of a "+" number; the first is "+" and the country code.
std::vector<str> number_groups(const str& number);
// The number of digits of the country code a "+" number begins with; 0 when
// unknown.
int country_code_length(const str& number);
// Appends the subscriber text as one group (at most 4 characters), as 3 and
// the rest (5 to 7), or as 4 and the rest (8 or more).
void append_subscriber_groups(std::vector<str>& groups, const str& subscriber);

// The national area-code lists (digits without the trunk prefix "0").
bool italian_area_code(const str& digits);
bool dutch_area_code(const str& digits);
bool german_area_code(const str& digits);
bool japanese_area_code(const str& digits);
// The entries each list holds (tests and the statistics of the lists).
int italian_area_code_count();
int dutch_area_code_count();
int german_area_code_count();
int japanese_area_code_count();
