// The page template language of the HTML web files. Until the template engine
// exists, expansion copies the page text as it is.
#pragma once

class http_request;
class str;

// Appends the expanded page to the connection's pending output; may set the
// connection's reply status and page header lines.
void page_template_expand(http_request& connection, const str& page, const str& path);
// The final form of a page output text (translations, class marks).
str page_text_finish(http_request& connection, const str& text);
