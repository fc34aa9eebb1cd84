// The rows of the call recordings: the access log each download appends to
// its row, and the report sent and logged when a recording is deleted.
#pragma once

class str;

// Appends {"time","user","device","adr"} to column l; nothing for a missing row.
void recording_log_access(int recording, const str& user, const str& device, const str& address);
// The old log text with the entry appended: inside its brackets when it is a
// bracketed text of at least 3 bytes, else a new one-entry array.
str recording_log_append(const str& log, const str& entry);
// The report text (unwrapped) of an existing row.
str recording_deletion_text(int recording, const str& user, const str& device, const str& address);
// Sends the report (wrapped at 72) as administrator notice and logs it; call
// before the row goes.
void recording_report_deletion(int recording, const str& user, const str& device, const str& address);
