// The fields of one message between the control thread and the media thread:
// the value of a command or event item is a sequence of type-length-value
// fields keyed by field code; this reads them into a map.
#pragma once
#include "core/str.h"
#include <map>
#include <vector>

// A repeated code keeps its last value; the values of code 66 are also kept in
// order for the handlers that take many.
struct media_fields {
    std::map<int, str> values;
    std::vector<str> all_66;

    explicit media_fields(const str& value);
    bool has(int code) const { return values.count(code) != 0; }
    str text(int code) const;
    // A missing or non-decimal field reads as the fallback or 0.
    int number(int code, int fallback) const;
    bool flag(int code) const;   // "true"
};
