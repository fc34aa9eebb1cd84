// /rest/system/textedit: a file browser and text editor over the system's root
// directory (listing, reading, writing, deleting, renaming);
// /rest/system/langedit: a web session switched into dictionary editing.
#pragma once
#include <cstdint>

class http_request;
class str;

// The most bytes the editor reads of one file: a bigger one answers 413.
constexpr int64_t textedit_read_limit = 16 * 1024 * 1024;

void rest_system_textedit(http_request& connection, const str& method, const str& body, const str& query);
void rest_system_langedit(http_request& connection, const str& method, const str& body);
// The text listing of a directory: one line per entry ("D" or a blank, the
// name padded to the longest, the size in seven places), sorted by name.
str textedit_listing_text(const str& path);
// Whether the path, as far as it exists, resolves inside the root directory
// (symbolic links followed).
bool path_stays_in_root(const str& path);
