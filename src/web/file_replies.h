// Replies of fixed content: web files with their caching dates and 304
// answers, static bodies, the HTML error page, downloads collected in the
// connection's pending output (whole, deflated or chunked), and the pump that
// streams pending output pieces while the socket can take them. The writers
// themselves are members of http_request.
#pragma once

class str;

// Every "v=[[version]]" becomes "v=" and the system's web version token (the
// data file's tag until web content changes).
void web_version_substitute(str& text);
// The value of the head's If-Modified-Since line; empty without one.
str if_modified_since_value(const str& head);
// Whether a file's date and an If-Modified-Since value name the same time:
// their first five blank-separated words are equal one by one.
bool modified_dates_match(const str& file_date, const str& if_modified_since);
// The bytes read from a file per pump step.
constexpr int file_read_piece = 30000;
