// name_addr: one value of an address header (From, To, Contact, Route, ...): a
// display name, a URI, the tag and the other header parameters, with the form it
// was written in remembered so that it goes out the same way.
#pragma once
#include "core/str.h"
#include "sip/uri.h"
#include <vector>

class piece_source;

class name_addr {
public:
    str display_name;                   // without quotes, escapes resolved
    sip_uri uri;
    str tag;                            // kept apart from the other parameters
    std::vector<sip_param> parameters;  // header parameters other than tag, unquoted
    bool angle_brackets = true;         // read with brackets or a quoted display name
    bool quoted_display_name = true;    // write the display name in quotes

    name_addr() = default;
    static name_addr from_text(const str& text);
    static name_addr from_uri(const sip_uri& uri);
    void clear();

    // Reads a header value: display name, brackets and URI are replaced, the tag
    // and parameters found are added to those already present. An empty text clears.
    void set_text(const str& text);
    // The same for the bytes [from, to) of a text (a header value inside a
    // message); the pieces share the text's buffer.
    void set_text(const str& text, int from, int to);
    void set_text(const piece_source& text, int from, int to);

    str to_text();           // always with angle brackets
    str to_text_compact();   // without them where that reads the same
    void append_text(str& out);   // to_text, appended to out

    str get_display_name() const { return display_name; }
    void set_display_name(const str& name) { display_name = name; }
    void set_uri(const sip_uri& value) { uri = value; }
    str get_tag() const { return tag; }
    void set_tag(const str& value) { tag = value; }

    str get_parameter(const str& name) const;
    // "tag" (any case) sets the tag; any other name is appended.
    void set_parameter(const str& name, const str& value);
    // "tag" (any case) sets the tag; otherwise the first of that name gets the value.
    void replace_parameter(const str& name, const str& value);
    void clear_parameters() { parameters.clear(); }
    bool has_empty_uri() const { return uri.is_empty(); }

private:
    void read_parameters(const piece_source& text, int from, int to);
    void append_parameters(str& out) const;
};

// The display name in double quotes (quotes and backslashes escaped) when asked
// for or needed, else bare.
str quote_display_name(const str& name, bool quoted);
void append_display_name(str& out, const str& name, bool quoted);
