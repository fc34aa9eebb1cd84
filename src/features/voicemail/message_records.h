// Message rows for new recordings and uploads, with file names numbered by the
// new row, and the removal of a message's activity-feed entry.
#pragma once
#include "core/str.h"

// A name without "/" is the extension of "recordings/msg<id>.<ext>". 0, with
// a log line, for a name that could reach a file outside the media files.
int message_record_for_call(int call_object, int account, const str& type, const str& file_name);
// The same for an upload: a name starting with "." is the extension of
// "recordings/msg<id><ext>".
int message_record_create(int account, const str& type, const str& file_name, const str& from, const str& to,
                          const str& call_id);
void message_activity_remove(int message);
// The provider mailbox_message_create of the call recording: the new row's
// file name, empty when no row was made.
str message_record_file_for_call(int call_object, int account, const str& type, const str& extension);
// Registers message_record_file_for_call with the call recording.
void message_records_start();
