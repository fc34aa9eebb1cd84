// The media files that the media thread writes through the control thread:
// recordings and messages arrive as start, append and finish events and can be
// deleted. Locations of cloud providers belong to the cloud storage client; the
// local files are written here, below the root directory.
#pragma once

class str;

void media_file_delete(const str& location, int tenant);
void media_file_write(const str& location, const str& data);
void media_file_append(const str& location, const str& data);
// The file is complete; a non-empty new name renames it.
void media_file_finish(const str& location, const str& new_name);

// A media file name that may reach a file: relative to the root directory,
// no ".." component (also after "\" becomes "/"), no NUL byte; the path part
// of a cloud "provider:path" name is held to the same rule.
bool media_path_allowed(const str& name);
