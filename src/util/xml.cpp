/*
 * Reads and writes XML as flat text, without a tree. Parsing an element keeps its name, its
 * attribute pieces as written and its body as raw markup; children are cut from a copy of that
 * body and parsed when asked for. Malformed input raises no error: it leaves an empty name, which
 * the loops over children take as a piece to skip. Text is escaped on its way into an element and
 * resolved on its way out, so the body must stay in escaped form in between.
 */
#include "util/xml.h"
#include "core/format.h"
#include <cstring>

namespace {

const char xml_declaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";

// Index of the ">" that ends the first element of s, or -1 when none ends.
// "<x" opens a level and "</" closes one; a ">" after "/", "?" or "-" also
// closes one (empty-element tags, declarations and comments).
int element_end(const unsigned char* s, int n) {
    // For "<a><b/></a>" the depth goes to 1 at "a", 2 at "b", back to 1 at "/>" and 0 at "</", so
    // the last ">" is the first one met at depth 0 and ends the element.
    int depth = 0;
    for (int i = 0; i < n; i++) {
        unsigned c = s[i];
        // A comment's text is no markup: a "<b>" written in it opens nothing.
        if (c == '<' && i + 3 < n && s[i + 1] == '!' && s[i + 2] == '-' && s[i + 3] == '-') {
            // The search starts behind the opening "<!--", so its own dashes cannot serve as the
            // end.
            const void* close = memmem(s + i + 4, size_t(n - i - 4), "-->", 3);
            if (!close) return -1;
            // Leaves i on the ">" of "-->", and the loop then steps over it. Were that ">"
            // examined below, the "-" before it would lower a depth the comment never raised.
            i = int(static_cast<const unsigned char*>(close) - s) + 2;
            // Outside any element the comment is a piece of its own, which parse then leaves
            // without a name.
            if (depth == 0) return i;
            continue;
        }
        unsigned before = i > 0 ? s[i - 1] : 0;
        if (before == '<') depth += c == '/' ? -1 : 1;
        if (c != '>') continue;
        if (before == '/' || before == '?' || before == '-') {
            // The depth drops whether or not the test holds; the element ends only if it was the
            // outermost one.
            if (depth-- == 1) return i;
        } else if (depth == 0) {
            return i;
        }
    }
    return -1;
}

// One replaceable sequence; length must equal the length of text, since it bounds the comparison
// and sets how far the reader advances.
struct entity {
    const char* text;
    int length;
    char value;
};

const entity entities[] = {
    {"&apos;", 6, '\''}, {"&quot;", 6, '"'}, {"&amp;", 5, '&'},
    {"&lt;", 4, '<'},    {"&gt;", 4, '>'},   {"&aquot;", 7, '"'},
};

}  // namespace

bool xml_is_blank(int byte) { return byte == ' ' || byte == '\t' || byte == '\r' || byte == '\n'; }

// ASCII only: a byte of a multi-byte UTF-8 character ends the name.
bool xml_is_name_char(int byte) {
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
           byte == '-' || byte == '.' || byte == ':' || byte == '_';
}

// Takes the part between the first and second colon: "sns:IVRInput" gives "IVRInput" and "a:b:c"
// gives "b". If that part is empty, as in "a:", the whole name is returned.
str xml_local_name(const str& name) {
    int colon = name.find(':');
    if (colon < 0) return name;
    str local = name.substr(colon + 1);
    int further = local.find(':');
    if (further >= 0) local = local.left(further);
    return local.empty() ? name : local;
}

// One pass, so that resolved text is not resolved again: "&amp;lt;" becomes "&lt;" and not "<". A
// sequence not in the table, such as "&#39;", is copied as it stands.
str xml_unescape(const str& text) {
    const char* s = text.data();
    int n = text.length();
    const char* amp = static_cast<const char*>(memchr(s, '&', size_t(n)));
    if (!amp) return text;
    str r;
    char* w = r.writable(n);   // resolving never lengthens the text
    int k = 0;
    for (int i = 0; i < n; i++) {
        if (s[i] == '&') {
            bool found = false;
            for (const entity& e : entities) {
                // The length check comes first so that a sequence cut off by the end of the text
                // is not compared past it.
                if (i + e.length <= n && memcmp(s + i, e.text, size_t(e.length)) == 0) {
                    w[k++] = e.value;
                    // One less than the length, as the loop adds the last step itself.
                    i += e.length - 1;
                    found = true;
                    break;
                }
            }
            if (found) continue;
        }
        w[k++] = s[i];
    }
    return r.left(k);
}

// Strips quotes only when both ends carry the same one. Anything else comes back as written,
// entities included; the length test keeps a lone quote from counting as both ends.
str xml_attribute_unquote(const str& value) {
    int n = value.length();
    if (n >= 2) {
        int first = value.at(0), last = value.at(n - 1);
        if (first == last && (first == '"' || first == '\'')) {
            str inner = value.substr(1, n - 2);
            return inner.contains('&') ? xml_unescape(inner) : inner;
        }
    }
    return value;
}

// Always escaped, so that a value holding "&", "<", ">" or a quote reads back
// unchanged and the written XML stays well-formed.
str xml_attribute_quote(const str& value) {
    str escaped = xml_escape(value);
    str r;
    r.reserve(escaped.length() + 2);
    r += '"';
    r += escaped;
    r += '"';
    return r;
}

// Cuts the first piece off text and leaves the remainder there. Text that is not empty gets
// shorter on each call, and a piece without an end takes all of it, which is what lets the callers
// loop until nothing is left.
str xml_next_element(str& text) {
    int end = element_end(text.udata(), text.length());
    if (end < 0) {
        str all = static_cast<str&&>(text);
        text.clear();
        return all;
    }
    str piece = text.left(end + 1);
    text = text.substr(end + 1);
    return piece;
}

// Matches the open tag literally: "<a>x</a>rest" returns "<a>x</a>" and leaves "rest". The first
// fitting closing tag counts, even if the same tag is nested inside. Without a match, text is
// emptied and the result is empty.
str xml_cut_simple_element(str& text) {
    int n = text.length();
    if (n == 0) return str();
    const char* s = text.data();
    if (s[0] != '<') {
        // No open tag to match: the text is taken one byte at a time.
        str piece = text.left(1);
        text = text.substr(1);
        return piece;
    }
    const char* gt = static_cast<const char*>(memchr(s, '>', size_t(n)));
    if (gt) {
        int open_len = int(gt - s) + 1;   // "<a>" as written
        for (int i = open_len; i + 1 < n; i++) {
            if (s[i] != '<' || s[i + 1] != '/') continue;
            // the closing tag without its "/" must equal the open tag
            int close_len = 1;
            // The "<" already counts as matched, so comparison runs from the byte after "</"
            // against the second byte of the open tag. For "</ab>" against "<a>" it stops at "b"
            // with two of three bytes matched.
            int j = i + 2;
            while (j < n && close_len < open_len && s[j - 1] != '>') {
                if (s[j] != s[close_len]) break;
                close_len++;
                j++;
            }
            if (close_len == open_len && s[j - 1] == '>') {
                str piece = text.left(j);
                text = text.substr(j);
                return piece;
            }
        }
    }
    text.clear();
    return str();
}

// Mode 0 takes the text as one element. Other modes try piece after piece until one has a name,
// which passes over a declaration or comments before the root; with no such piece the name stays
// empty.
xml_element::xml_element(const str& text, int mode) {
    if (mode == 0) {
        parse(text.trim(blank_chars));
        return;
    }
    str rest = text;
    while (!rest.empty()) {
        parse(xml_next_element(rest));
        if (!name.empty()) return;
        rest = rest.trim(blank_chars);
    }
}

xml_element::xml_element(const str& tag, const str& text) : name(tag), body(xml_escape(text)) {}

xml_element::xml_element(bool indent) : indent_children(indent) {}

void xml_element::parse(const str& text) {
    name.clear();
    attributes.clear();
    body.clear();
    const unsigned char* s = text.udata();
    int n = text.length();
    int i = 0;
    while (i < n && xml_is_blank(s[i])) i++;
    if (i >= n || s[i] != '<') return;
    i++;
    while (i < n && xml_is_blank(s[i])) i++;
    // Declarations and comments leave with the name still empty, which is how callers tell them
    // from elements.
    if (i >= n || s[i] == '?' || s[i] == '!') return;
    int name_start = i;
    while (i < n && xml_is_name_char(s[i])) i++;
    name = text.substr(name_start, i - name_start);
    while (i < n && xml_is_blank(s[i])) i++;

    // Attribute pieces: double quotes protect blanks, "/" and ">"; apostrophes do not.
    int piece = i;
    bool quoted = false;
    int open_end = -1;   // index just past the open tag
    // Stores a piece with its quotes, such as x="1", the same form add_attribute makes. Runs of
    // blanks give empty pieces, which are dropped.
    auto add_piece = [&](int from, int to) {
        str t = text.substr(from, to - from).trim(blank_chars);
        if (!t.empty()) attributes.push_back(t);
    };
    for (; i < n; i++) {
        unsigned c = s[i];
        if (c == '"') {
            quoted = !quoted;
            continue;
        }
        if (quoted) continue;
        if (xml_is_blank(int(c))) {
            add_piece(piece, i);
            piece = i + 1;
        } else if (c == '/' || c == '>') {
            add_piece(piece, i);
            // A "/" outside quotes is taken as the start of "/>", hence two bytes; ">" is one.
            open_end = c == '/' ? i + 2 : i + 1;
            break;
        }
    }
    // Input that ends inside the open tag keeps its last attribute piece and has no body.
    if (open_end < 0) {
        add_piece(piece, n);
        return;
    }
    // Text ending right after the "/" puts open_end one past n.
    if (open_end > n) return;
    // Searching back for the last "<" finds the closing tag without comparing its name:
    // "<a>x<b/></a>" has the body "x<b/>". For "<a/>" nothing is left to search and the body stays
    // empty.
    for (int k = n - 1; k >= open_end; k--) {
        if (s[k] == '<') {
            body = text.substr(open_end, k - open_end);
            return;
        }
    }
}

str xml_element::content() const { return xml_unescape(body); }

// The first piece with the name wins, and a later "=" belongs to the value. An absent attribute
// and an empty one both give an empty string.
str xml_element::attribute(const str& attr_name) const {
    for (const str& t : attributes)
        if (t.field(0, '=').equals(attr_name)) return xml_attribute_unquote(t.fields_from(1, '='));
    return str();
}

// Walks the direct children once and fills the output whose name matches. An output without a
// matching child keeps the caller's value, and of several children with one name the last wins.
void xml_element::child_contents_n(int k, const str* const* names, str* const* outs, bool resolved) const {
    str rest = body;
    while (!rest.empty()) {
        xml_element child(xml_next_element(rest), 0);
        if (child.name.empty()) continue;
        for (int i = 0; i < k; i++) {
            if (child.name.equals(*names[i])) {
                *outs[i] = resolved ? child.content() : child.body;
                break;
            }
        }
    }
}

// The overloads up to five names pack their arguments into two parallel arrays; the count passed
// must equal the length of both.
void xml_element::child_contents(const str& n1, str& o1) const {
    const str* names[] = {&n1};
    str* outs[] = {&o1};
    child_contents_n(1, names, outs, true);
}

void xml_element::child_contents(const str& n1, str& o1, const str& n2, str& o2) const {
    const str* names[] = {&n1, &n2};
    str* outs[] = {&o1, &o2};
    child_contents_n(2, names, outs, true);
}

void xml_element::child_contents(const str& n1, str& o1, const str& n2, str& o2, const str& n3, str& o3) const {
    const str* names[] = {&n1, &n2, &n3};
    str* outs[] = {&o1, &o2, &o3};
    child_contents_n(3, names, outs, true);
}

void xml_element::child_contents(const str& n1, str& o1, const str& n2, str& o2, const str& n3, str& o3,
                                 const str& n4, str& o4) const {
    const str* names[] = {&n1, &n2, &n3, &n4};
    str* outs[] = {&o1, &o2, &o3, &o4};
    child_contents_n(4, names, outs, true);
}

void xml_element::child_contents(const str& n1, str& o1, const str& n2, str& o2, const str& n3, str& o3,
                                 const str& n4, str& o4, const str& n5, str& o5) const {
    const str* names[] = {&n1, &n2, &n3, &n4, &n5};
    str* outs[] = {&o1, &o2, &o3, &o4, &o5};
    child_contents_n(5, names, outs, true);
}

// Raw bodies suit children that are parsed further: resolving first would turn an escaped "&lt;"
// of their text into markup.
void xml_element::child_contents_raw(const str& n1, str& o1) const {
    const str* names[] = {&n1};
    str* outs[] = {&o1};
    child_contents_n(1, names, outs, false);
}

void xml_element::child_contents_raw(const str& n1, str& o1, const str& n2, str& o2) const {
    const str* names[] = {&n1, &n2};
    str* outs[] = {&o1, &o2};
    child_contents_n(2, names, outs, false);
}

void xml_element::child_contents_raw(const str& n1, str& o1, const str& n2, str& o2, const str& n3,
                                     str& o3) const {
    const str* names[] = {&n1, &n2, &n3};
    str* outs[] = {&o1, &o2, &o3};
    child_contents_n(3, names, outs, false);
}

void xml_element::child_contents_raw(const str& n1, str& o1, const str& n2, str& o2, const str& n3, str& o3,
                                     const str& n4, str& o4) const {
    const str* names[] = {&n1, &n2, &n3, &n4};
    str* outs[] = {&o1, &o2, &o3, &o4};
    child_contents_n(4, names, outs, false);
}

void xml_element::child_contents_raw(const str& n1, str& o1, const str& n2, str& o2, const str& n3, str& o3,
                                     const str& n4, str& o4, const str& n5, str& o5) const {
    const str* names[] = {&n1, &n2, &n3, &n4, &n5};
    str* outs[] = {&o1, &o2, &o3, &o4, &o5};
    child_contents_n(5, names, outs, false);
}

// Does not look for an existing attribute of that name: both would be written, and attribute()
// would return the earlier one.
void xml_element::add_attribute(const str& attr_name, const str& value) {
    str t = attr_name;
    t += '=';
    t += xml_attribute_quote(value);
    attributes.push_back(static_cast<str&&>(t));
}

// Copies the child's text as it is now, so later changes to the child do not show here. With
// indenting each line moves in by two blanks, and a grandchild already indented inside its parent
// ends up at four.
void xml_element::add_child(const xml_element& child) {
    str written = child.to_text(false);
    if (indent_children) {
        static const str line_lead("\r\n  ");
        while (!written.empty()) {
            body += line_lead;
            body += written.take_line();
        }
    } else {
        body += written;
    }
    ends_with_child = true;
}

str xml_element::to_text(bool with_declaration) const {
    if (name.empty()) return str();
    // The 8 covers the five bytes of tag punctuation and the line break before the closing tag.
    int size = 2 * name.length() + body.length() + 8;
    for (const str& a : attributes) size += a.length() + 1;
    if (with_declaration) size += int(sizeof(xml_declaration));
    str r;
    r.reserve(size);
    if (with_declaration) r += xml_declaration;
    r += '<';
    r += name;
    for (const str& a : attributes) {
        r += ' ';
        r += a;
    }
    // An element read as "<a></a>" is therefore written as "<a/>".
    if (body.empty()) {
        r += "/>";
        return r;
    }
    r += '>';
    r += body;
    // The line break goes in only after a child; after plain text it would become part of that
    // text.
    if (indent_children && ends_with_child) r += crlf_str;
    r += "</";
    r += name;
    r += '>';
    return r;
}

str soap_ivr_input_message(const str& call_id, const str& output, const str& from, const str& to,
                           const str& ip_address) {
    // The fragment uses the "sns" prefix that soap_envelope declares, so it is valid only inside
    // that envelope.
    return soap_envelope(format_text("<sns:IVRInput><CallID>%m</CallID><Output>%m</Output><From>%m</From><To>%m</To>"
                       "<IpAdr>%m</IpAdr></sns:IVRInput>",
                       {format_arg_str(call_id), format_arg_str(output), format_arg_str(from), format_arg_str(to),
                        format_arg_str(ip_address)}));
}

// Inserts body unchanged: it must be well-formed markup with its text already escaped.
str soap_envelope(const str& body) {
    str out("<env:Envelope xmlns:env=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:sns=\"urn:quilm:soap\">"
            "<env:Body>");
    out += body;
    out += "</env:Body></env:Envelope>\r\n";
    return out;
}

// Returns copies of the direct children in document order, repeated names included; comments
// between them are dropped.
std::vector<xml_element> xml_child_elements(const xml_element& parent) {
    std::vector<xml_element> out;
    str rest = parent.content_raw();
    while (!rest.trim(str(" \t\r\n")).empty()) {
        int before = rest.length();
        xml_element child(xml_next_element(rest), 1);
        if (!child.tag_name().empty()) out.push_back(child);
        // Ends the loop if a round has taken nothing from rest, which would otherwise repeat
        // forever.
        if (rest.length() >= before) break;
    }
    return out;
}
