// Checks that let outside text into an XML key fragment only where it cannot
// break the document: a section name used as an element name, and a raw key
// element copied as it is.
#pragma once

class str;

// A name of letters, digits, "_", "-", "." and ":" (bytes from 0x80 taken as
// letters) not starting with a digit, "-" or ".".
bool is_xml_name(const str& name);
// Exactly one element (blanks around it allowed): names as above, quoted
// attribute values without "<", no attribute twice in a tag, character data and values whose "&" starts
// an entity or character reference, every tag closed in order. No comments,
// processing instructions or CDATA sections.
bool is_one_xml_element(const str& text);
