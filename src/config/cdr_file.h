// Call detail records appended to a text file of separated values, with a
// header row of the column names when the file is new or empty.
#pragma once

class str;

// The 19 column names joined by the setting cdr_field_seperator, then CR LF.
str cdr_file_header();
// Appends the line (which carries its own line end), after the header when the
// file is new or empty. False for a name of blanks, a relative name that
// climbs out of the root directory, or a failed write.
bool cdr_file_append(const str& file_name, const str& line);
