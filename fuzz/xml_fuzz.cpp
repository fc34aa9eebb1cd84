// libFuzzer target: the XML element reader on arbitrary bytes, in both reading
// modes, walking children, cutting elements and resolving entities; and the
// round trip through the writer of what it can express (a tag name, attributes
// by name, text content, children): written, read again, the same values.
#include "core/str.h"
#include "fuzz_check.h"
#include "util/xml.h"
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

// A tag or attribute name the writer can express: name bytes, not ending in
// "-", since "->" ends an element for the element reader (as a comment does).
bool is_name(const str& s) {
    if (s.empty() || s.at(s.length() - 1) == '-') return false;
    for (int i = 0; i < s.length(); i++)
        if (!xml_is_name_char(s.at(i))) return false;
    return true;
}

bool has_line_break(const str& s) { return s.contains('\r') || s.contains('\n'); }

// The attribute names of an element read, each once, in order.
std::vector<str> attribute_names(const xml_element& e) {
    std::vector<str> names;
    for (const str& t : e.attribute_texts()) {
        str n = t.field(0, '=');
        if (!is_name(n)) continue;
        bool seen = false;
        for (const str& m : names) seen = seen || m == n;
        if (!seen) names.push_back(n);
    }
    return names;
}

struct child_value {
    str name;
    str content;
};

// The children with a tag name, as the element reader cuts them from content.
std::vector<child_value> children_of(const str& body) {
    std::vector<child_value> out;
    str rest = body;
    while (!rest.empty()) {
        xml_element child(xml_next_element(rest), 0);
        if (!child.tag_name().empty()) out.push_back({child.tag_name(), child.content()});
    }
    return out;
}

// Walks nested elements, at most `budget` of them, reading what callers read.
void walk(const str& text, int& budget) {
    if (--budget < 0) return;
    xml_element e(text, 0);
    (void)e.content();
    (void)e.attribute(str("name"));
    str a, b, c;
    e.child_contents(str("a"), a, str("b"), b, str("name"), c);
    e.child_contents_raw(str("a"), a, str("b"), b);
    str rest = e.content_raw();
    while (!rest.empty() && budget > 0) walk(xml_next_element(rest), budget);
}

// What a writer keeps of a text: every byte but the control bytes XML 1.0
// forbids (all below 0x20 but tab, line feed and carriage return), which the
// escaping drops.
str without_forbidden(const str& text) {
    str kept;
    for (int i = 0; i < text.length(); i++) {
        int b = text.at(i);
        if (b >= 0x20 || b == '\t' || b == '\n' || b == '\r') kept += char(b);
    }
    return kept;
}

void round_trip(const xml_element& read, bool indent) {
    if (!is_name(read.tag_name())) return;
    xml_element out(indent);
    out.set_tag_name(read.tag_name());
    std::vector<str> names = attribute_names(read);
    for (const str& n : names) out.add_attribute(n, read.attribute(n));
    std::vector<child_value> written;
    for (const child_value& c : children_of(read.content_raw())) {
        if (!is_name(c.name)) continue;
        // Indenting breaks the written child into lines, so a text with line
        // breaks in it is no longer the same text: not what indenting is for.
        if (indent && has_line_break(c.content)) continue;
        out.add_child(xml_element(c.name, c.content));
        written.push_back(c);
    }
    str text = out.to_text(true);
    xml_element back(text, 1);
    fuzz_require_equal(back.tag_name(), read.tag_name(), "the tag name reads back");
    for (const str& n : names) fuzz_require_equal(back.attribute(n), without_forbidden(read.attribute(n)),
                                                  "an attribute reads back");
    std::vector<child_value> again = children_of(back.content_raw());
    fuzz_require(again.size() == written.size(), "every child written reads back");
    for (size_t i = 0; i < written.size(); i++) {
        fuzz_require_equal(again[i].name, written[i].name, "a child's tag name reads back");
        fuzz_require_equal(again[i].content, without_forbidden(written[i].content), "a child's content reads back");
    }

    // An element with text content alone.
    xml_element plain(read.tag_name(), read.content());
    for (const str& n : names) plain.add_attribute(n, read.attribute(n));
    xml_element plain_back(plain.to_text(false), 0);
    fuzz_require_equal(plain_back.tag_name(), read.tag_name(), "the tag name reads back");
    fuzz_require_equal(plain_back.content(), without_forbidden(read.content()), "the content reads back");
    for (const str& n : names) fuzz_require_equal(plain_back.attribute(n), without_forbidden(read.attribute(n)),
                                                  "an attribute reads back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 18)) return 0;
    str text(data, int(size));

    xml_element document(text, 1);
    int budget = 2000;
    walk(text, budget);
    round_trip(document, false);
    round_trip(document, true);
    round_trip(xml_element(text, 0), false);

    str left = text, joined;
    for (int n = 0; !left.empty() && n < 4096; n++) {
        int before = left.length();
        joined += xml_next_element(left);
        fuzz_require(left.length() < before, "cutting an element always consumes");
    }
    if (left.empty()) fuzz_require_equal(joined, text, "the elements cut off join to the text");

    str rest = text;
    for (int n = 0; !rest.empty() && n < 4096; n++) {
        int before = rest.length();
        str piece = xml_cut_simple_element(rest);
        fuzz_require(rest.length() < before, "cutting always consumes");
        (void)piece;
    }
    str unescaped = xml_unescape(text);
    fuzz_require(unescaped.length() <= text.length(), "resolving never lengthens");
    fuzz_require_equal(xml_attribute_unquote(xml_attribute_quote(text)), without_forbidden(text),
                       "a quoted value unquotes to itself, without the bytes XML forbids");
    return 0;
}
