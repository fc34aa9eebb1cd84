// Plain values written into HTML: what the web pages and the e-mail templates
// show of a name, a number or a multi-line note without letting it become
// markup.
#pragma once

class str;

// Text for display in HTML: line breaks as "<br>\n", blanks at a line start
// as "&nbsp;", '<', '>' and '&' as character references.
str html_escape_text(const str& text);
// "&#%d;" with the byte's unsigned value.
str html_char_ref(unsigned char byte);
