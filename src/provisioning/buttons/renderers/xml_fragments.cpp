#include "provisioning/buttons/renderers/xml_fragments.h"
#include "core/str.h"
#include <vector>

namespace {

bool name_start(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80; }
bool name_char(int c) { return name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }
bool blank(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

struct scanner {
    const str& t;
    int i = 0;
    int peek() const { return t.at(i); }
    bool done() const { return i >= t.length(); }
    void skip_blanks() {
        while (!done() && blank(peek())) i++;
    }
    bool name(str& out) {
        int start = i;
        if (done() || !name_start(peek())) return false;
        while (!done() && name_char(peek())) i++;
        out = t.substr(start, i - start);
        return true;
    }
    // "&name;" or "&#digits;" or "&#xhex;" at i.
    bool reference() {
        i++;
        if (!done() && peek() == '#') {
            i++;
            bool hex = !done() && peek() == 'x';
            if (hex) i++;
            int digits = 0;
            while (!done() && ((peek() >= '0' && peek() <= '9') ||
                               (hex && ((peek() >= 'a' && peek() <= 'f') || (peek() >= 'A' && peek() <= 'F'))))) {
                i++;
                digits++;
            }
            if (digits == 0) return false;
        } else {
            str ignored;
            if (!name(ignored)) return false;
        }
        if (done() || peek() != ';') return false;
        i++;
        return true;
    }
};

}  // namespace

bool is_xml_name(const str& n) {
    if (n.empty() || !name_start(n.at(0))) return false;
    for (int i = 1; i < n.length(); i++)
        if (!name_char(n.at(i))) return false;
    return true;
}

bool is_one_xml_element(const str& text) {
    scanner s{text};
    std::vector<str> open;
    s.skip_blanks();
    if (s.done() || s.peek() != '<') return false;
    bool closed_root = false;
    while (!s.done()) {
        int c = s.peek();
        if (closed_root) {
            if (!blank(c)) return false;
            s.i++;
            continue;
        }
        if (c == '<') {
            s.i++;
            bool closing = !s.done() && s.peek() == '/';
            if (closing) s.i++;
            str name;
            if (!s.name(name)) return false;
            if (closing) {
                s.skip_blanks();
                if (s.done() || s.peek() != '>' || open.empty() || open.back() != name) return false;
                s.i++;
                open.pop_back();
                if (open.empty()) closed_root = true;
                continue;
            }
            std::vector<str> attributes;
            for (;;) {
                bool had_blank = !s.done() && blank(s.peek());
                s.skip_blanks();
                if (s.done()) return false;
                if (s.peek() == '>') {
                    s.i++;
                    open.push_back(name);
                    break;
                }
                if (s.peek() == '/') {
                    s.i++;
                    if (s.done() || s.peek() != '>') return false;
                    s.i++;
                    if (open.empty()) closed_root = true;
                    break;
                }
                str attribute;
                if (!had_blank || !s.name(attribute)) return false;
                for (const str& a : attributes)
                    if (a == attribute) return false;
                attributes.push_back(attribute);
                s.skip_blanks();
                if (s.done() || s.peek() != '=') return false;
                s.i++;
                s.skip_blanks();
                if (s.done() || (s.peek() != '"' && s.peek() != '\'')) return false;
                int quote = s.peek();
                s.i++;
                while (!s.done() && s.peek() != quote) {
                    if (s.peek() == '<' || (s.peek() < 0x20 && !blank(s.peek()))) return false;
                    if (s.peek() == '&') {
                        if (!s.reference()) return false;
                    } else {
                        s.i++;
                    }
                }
                if (s.done()) return false;
                s.i++;
            }
            continue;
        }
        if (open.empty()) return false;
        if (c == '&') {
            if (!s.reference()) return false;
        } else if (c < 0x20 && !blank(c)) {
            return false;
        } else {
            s.i++;
        }
    }
    return closed_root;
}
