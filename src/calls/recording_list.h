// The recordings of a leg as its reci column holds them (a JSON array), as a
// list of entries, and back.
#pragma once
#include "core/str.h"
#include <vector>

struct recording_entry {
    str id;
    str filename;   // a file, or a "sip:", "sips:" or "trunk:" destination
    str codec;
    bool automatic = false;
    int extension = 0;
    int group = 0;
    str start;
    str duration;
};

// Appends one entry per element; a text that is no JSON array appends none.
void recording_list_parse(const str& json, std::vector<recording_entry>& list);
str recording_list_to_json(const std::vector<recording_entry>& list);
