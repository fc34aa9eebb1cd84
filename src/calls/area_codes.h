// Areas: named groups of number prefixes (a region, a class of service
// numbers) that one bracket term of a dial plan rule names. They are read from
// "areacodes.xml" at start and whenever that file is edited, and only grow
// while the process runs.
#pragma once
#include "core/str.h"
#include <map>
#include <set>

// Lower-case area name -> its codes.
extern std::map<str, std::set<str>> area_code_sets;
// Lower-case area name -> the description shown to administrators.
const std::map<str, str>& area_code_descriptions();
// Merges the areas of the file's text into both maps; nothing is removed.
void load_area_codes(const str& text);
