// /rest/system/textedit: a file browser and text editor over the system's root
// directory (listing, reading, writing, deleting, renaming);
// /rest/system/langedit: a web session switched into dictionary editing.
#pragma once
#include <cstdint>

struct rest_call;
class rest_reply;
class str;

// The most bytes the editor reads of one file: a bigger one answers 413.
constexpr int64_t textedit_read_limit = 16 * 1024 * 1024;

void rest_system_textedit(const rest_call& request, rest_reply& reply);
void rest_system_langedit(const rest_call& request, rest_reply& reply);
// The text listing of a directory: one line per entry ("D" or a blank, the
// name padded to the longest, the size in seven places), sorted by name.
str textedit_listing_text(const str& path);
// Whether the path, as far as it exists, resolves inside the root directory
// (symbolic links followed).
bool path_stays_in_root(const str& path);
