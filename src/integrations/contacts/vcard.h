// One vCard (RFC 6350, the line syntax shared with RFC 2426) as a value:
// its properties with parameters in order, read from text, changed, and
// printed again with lines folded at 75 octets on UTF-8 character bounds.
#pragma once
#include "core/str.h"
#include <utility>
#include <vector>

struct vcard_property {
    str name;
    std::vector<std::pair<str, str>> params;
    str value;
};

class vcard {
public:
    vcard();
    explicit vcard(const str& text);

    str version;
    std::vector<vcard_property> properties;

    void clear();
    // Only the first card of the text; lines end at CR LF, folded lines are
    // joined, lines without a name are skipped.
    void parse(const str& text);
    str to_text() const;
    static str property_line(const vcard_property& property);
    bool has(const str& name) const;
    str get(const str& name) const;
    void set(const str& name, const str& value);
    void add(const str& name, const str& value);
    void add(const str& name, const str& value, const std::vector<std::pair<str, str>>& params);
    void add(const str& name, const str& value, const str& param_text);
    bool has_param(const str& name, const str& param) const;
    str get_param(const str& name, const str& param) const;
};
