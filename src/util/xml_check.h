// The one scanner of whole XML documents, and the check of the files the
// system keeps as XML and people edit by hand (the settings file) made with
// it: the readers take what they can and pass over the rest, so a file cut
// short or mistyped is found here, with the place and the reason an operator
// can act on. A reader with rules of its own (a tenant backup's document)
// runs the same scanner with its rules and handlers, and words the faults
// itself.
#pragma once
#include "core/str.h"
#include <cstdint>

// Bytes of the scanned text, where they lie.
struct xml_span {
    const unsigned char* p = nullptr;
    int n = 0;

    str text() const { return n > 0 ? str(reinterpret_cast<const char*>(p), n) : str(); }
    bool is(const str& word) const;
};

// What the scanner met where it stopped.
enum class xml_scan_fault : uint8_t {
    none,
    stopped,                // a handler said so
    text_before_root,       // text that is no blank before the first element
    text_after_root,        // ... after the root ended
    declaration_outside,    // "<!...>" outside the elements, where the rules refuse it
    element_after_root,
    comment_open,           // a comment not closed
    instruction_open,       // "<?" not ended by "?>"
    declaration_open,       // "<!" outside the elements not ended by ">"
    cdata_outside,          // a CDATA section outside the elements
    cdata_open,             // a CDATA section not closed
    declaration_inside,     // a "<!" inside the elements that begins no comment (nor CDATA)
    markup_inside,          // CDATA or a processing instruction inside the elements, where the rules refuse them
    close_without_name,
    close_cut,              // the text ends inside a closing tag
    close_not_ended,        // a closing tag's name is followed by another byte than ">"
    close_nothing,          // a closing tag where no element is open
    close_mismatch,         // a closing tag of another name than the element open
    open_without_name,      // a "<" that begins no tag
    open_cut,               // the text ends inside a tag
    tag_not_ended,          // a "<" inside a tag
    stray_byte,             // a byte in a tag where an attribute's name should be
    blank_missing,          // an attribute right behind the name or another (rules.blank_between_attributes)
    attribute_without_value,
    attribute_without_quotes,
    attribute_not_closed,
    end_inside_element,     // the text ends before the elements close
    no_element,             // no element at all
};

struct xml_scan_rules {
    int start = 0;                          // the offset the scan begins at
    bool byte_order_mark = true;            // one at the start is skipped
    bool declarations_outside = true;       // "<!DOCTYPE ...>" and the like outside the elements
    bool markup_inside = true;              // CDATA sections and processing instructions inside the elements
    bool blank_between_attributes = false;  // a blank before each attribute, as XML has it
    bool names_begin_with_letter = false;   // no name begins with "-", "." or a digit, as XML has it
};

// What a reader hears of the document in its order; each handler may stop
// the scan by answering false (the reader keeps its own reason). A null
// handler hears nothing.
struct xml_scan_handlers {
    void* context = nullptr;
    // An element's start tag: its name (at is the offset of its "<"), then
    // each attribute with its value as written (without the quotes), then
    // the tag's end ("/>": the element is empty and closes there).
    bool (*open)(void* context, xml_span name, int at) = nullptr;
    bool (*attribute)(void* context, xml_span name, xml_span value) = nullptr;
    bool (*open_end)(void* context, bool empty) = nullptr;
    // An element's closing tag, once its name matched.
    bool (*close)(void* context, xml_span name) = nullptr;
    // Text between markup inside the elements, as written.
    bool (*text)(void* context, xml_span text) = nullptr;
};

struct xml_scan_result {
    xml_scan_fault fault = xml_scan_fault::none;
    int at = 0;            // the offset it was met at
    xml_span name;         // the element (or closing tag) it concerns
    xml_span attribute;    // the attribute it concerns
    xml_span expected;     // the element open (a mismatch, an end inside it) or the root (after it)
};

// One element (with blanks, comments, declarations and processing
// instructions before and after it), every tag ended by ">", every element
// closed by its own name, every attribute value in quotes, comments, CDATA
// sections and processing instructions closed. Entities and text are the
// handlers' to look at.
xml_scan_result xml_scan(const str& text, const xml_scan_rules& rules, const xml_scan_handlers& handlers);

// Where and why a text is no whole document; problem empty when it is one.
struct xml_fault {
    str problem;
    int line = 0;     // from 1
    int column = 0;   // from 1, in bytes
};

// A whole document as xml_scan takes it with its default rules (a byte-order
// mark first allowed), its root named root_name unless that is empty. False,
// with the fault filled, otherwise.
bool xml_document_check(const str& text, const str& root_name, xml_fault& fault);
