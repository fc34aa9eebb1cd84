// The header lines of one request head, found in a single pass: the stages
// and handlers of a request ask for a dozen headers, and a scan of the head
// for each of them was a good part of a small request's cost.
#pragma once
#include "core/str.h"
#include <cstdint>
#include <vector>

class header_index {
public:
    // The value of the first header line of that name (compared ignoring
    // case), trimmed of blanks, tabs, CR and LF; the same text as
    // head.header_value(name, ':', " \t\r\n"). The index follows the head it
    // is asked about: another head is indexed afresh.
    str value(const str& head, const char* name);
    // The same for the first line of either name (a header and its compact form).
    str value_alt(const str& head, const char* name, const char* other_name);

private:
    struct line {
        int32_t name;
        int32_t name_length;
        int32_t value;
        int32_t value_length;
    };
    str indexed;              // the head of the lines; held, so its bytes stay as they are
    std::vector<line> lines;
    // Folded lines, bare CRs and blank lines inside the head: such a head is
    // searched as text, which defines the rules for them.
    bool irregular = false;

    bool indexes(const str& head) const;
    void assign(const str& head);
    int find(const char* name, int length) const;   // line number, -1 when none
};
