// WBXML (WAP-192) answers of Exchange ActiveSync turned into plain XML text,
// with the few tags of the six code pages (MS-ASWBXML) that the ActiveSync
// client reads. Decoding only; every failure gives the empty text.
#pragma once
#include "core/str.h"

// The XML text of the document, or empty: a tag no page names, SWITCH_PAGE
// as the last byte, an unterminated STR_I, any attribute or extension
// token. Inline strings are XML-escaped, so that no string can forge an
// element. A tag without content is an empty element ("<MoreAvailable/>"),
// and elements open at the end stay open.
str wbxml_to_xml(const str& document);
// The name of a tag token (flags cleared) on a code page; empty when none.
str wbxml_tag_name(int page, int token);
// The table is constant: kept for the callers that fill it first.
void wbxml_fill_code_pages();
