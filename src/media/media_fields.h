// The fields of one message between the control thread and the media thread:
// the value of a command or event item is a sequence of type-length-value
// fields keyed by field code (media/media_protocol.h); this reads them into a map.
#pragma once
#include "core/str.h"
#include "media/media_protocol.h"
#include <vector>

// A repeated code keeps its last value; the values of the text code (log
// texts, DTMF codes, capture records) are also kept in order for the handlers
// that take many. A message holds a handful of fields, so they sit in one
// vector in the order sent and a lookup walks it from the end: a map beside
// it copied every field twice, some forty messages per call.
struct media_fields {
    std::vector<str> texts;
    // Every field in the order sent, for the repeated ones and the pairs.
    std::vector<std::pair<int, str>> ordered;

    explicit media_fields(const str& value);
    bool has(media_field code) const { return find(int(code)) != nullptr; }
    str text(media_field code) const;
    // A missing or non-decimal field reads as the fallback or 0.
    int number(media_field code, int fallback) const;
    bool flag(media_field code) const;   // "true"
    // The integers of every occurrence of the code, in order.
    std::vector<int> numbers(media_field code) const;

private:
    const str* find(int code) const;   // the last value of the code; nullptr without one
};
