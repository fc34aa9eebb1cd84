// One small XML element type for reading and writing: tag name, raw attribute
// texts and raw content. There is no document tree: children are cut one after
// the other out of the parent's content and parsed in turn.
#pragma once
#include "core/str.h"
#include "core/escape.h"
#include <vector>

class xml_element {
public:
    xml_element() = default;
    // Reading. Mode 0: the trimmed text is one element. Mode 1: declarations,
    // processing instructions and comments before the first element are skipped.
    xml_element(const str& text, int mode);
    // Writing: an element with the given tag name and the escaped text as content.
    xml_element(const str& name, const str& text);
    // Writing: an empty root element; with indent_children each child goes on a
    // line of its own, indented by two blanks.
    explicit xml_element(bool indent_children);

    void parse(const str& text);

    str tag_name() const { return name; }
    const str& content_raw() const { return body; }
    str content() const;                          // entities resolved
    str attribute(const str& attr_name) const;    // unquoted, entities resolved; empty when absent
    const std::vector<str>& attribute_texts() const { return attributes; }

    // Each out receives the resolved content of the last child with that name;
    // outs of names that do not occur keep their values.
    void child_contents(const str& n1, str& o1) const;
    void child_contents(const str& n1, str& o1, const str& n2, str& o2) const;
    void child_contents(const str& n1, str& o1, const str& n2, str& o2, const str& n3, str& o3) const;
    void child_contents(const str& n1, str& o1, const str& n2, str& o2, const str& n3, str& o3,
                        const str& n4, str& o4) const;
    void child_contents(const str& n1, str& o1, const str& n2, str& o2, const str& n3, str& o3,
                        const str& n4, str& o4, const str& n5, str& o5) const;
    // The same with the contents as stored.
    void child_contents_raw(const str& n1, str& o1) const;
    void child_contents_raw(const str& n1, str& o1, const str& n2, str& o2) const;
    void child_contents_raw(const str& n1, str& o1, const str& n2, str& o2, const str& n3, str& o3) const;
    void child_contents_raw(const str& n1, str& o1, const str& n2, str& o2, const str& n3, str& o3,
                            const str& n4, str& o4) const;
    void child_contents_raw(const str& n1, str& o1, const str& n2, str& o2, const str& n3, str& o3,
                            const str& n4, str& o4, const str& n5, str& o5) const;

    void set_tag_name(const str& tag) { name = tag; }
    void add_attribute(const str& attr_name, const str& value);
    void add_child(const xml_element& child);
    // The element as text, optionally preceded by the XML declaration and CR LF;
    // the empty text for an element without tag name.
    str to_text(bool with_declaration) const;

private:
    str name;
    std::vector<str> attributes;
    str body;
    bool indent_children = false;
    bool ends_with_child = false;

    void child_contents_n(int k, const str* const* names, str* const* outs, bool resolved) const;
};

// The child elements of an element in document order; comments, declarations
// and text between them are passed over.
std::vector<xml_element> xml_child_elements(const xml_element& parent);

// Cuts the first complete element (with any bytes before it) off the front of
// the text and returns it; the whole text when no element ends.
str xml_next_element(str& text);
// Cuts the first element off the front of the text by matching its open tag with
// an equal closing tag; empty (and the text consumed) when nothing matches.
str xml_cut_simple_element(str& text);
// Resolves &apos; &quot; &amp; &lt; &gt; (and &aquot;); other '&' stay as written.
str xml_unescape(const str& text);
// A raw attribute value without its double or single quotes, entities resolved;
// an unquoted value is returned unchanged.
str xml_attribute_unquote(const str& value);
// The value escaped and in double quotes, ready to follow name=.
str xml_attribute_quote(const str& value);
// A qualified name without its namespace prefix: the part after the first ":"
// up to a further ":", or the whole name when that part is empty.
str xml_local_name(const str& name);
// The document of the management API's SOAP envelope (prefixes env and sns)
// around the body, ending with CR LF.
str soap_envelope(const str& body);
// The IVR node's input message: "<sns:IVRInput>" with CallID, Output, From,
// To and IpAdr in that order, each value XML-escaped, in the envelope.
str soap_ivr_input_message(const str& call_id, const str& output, const str& from, const str& to,
                           const str& ip_address);
bool xml_is_blank(int byte);
bool xml_is_name_char(int byte);
