// A recording file the media side reports complete: a message's file makes the
// message available and starts its delivery by type (copies for shared
// mailboxes included); any other file may be a spoken comment, a watched call
// recording or a recording's preview.
#pragma once

class str;

// The handler of the finished-recording notice (the provider media_file_written).
void recording_finished(int tenant, const str& preview, const str& file_name);
// The POST of <sns:MailboxFile> to the system setting soap_mailbox_file, when
// that holds a URL.
void soap_mailbox_file_notice(int tenant, const str& call_id, const str& path, const str& purpose);
// The copies of a new voicemail in the owner's mailbox_access and mailbox_group
// mailboxes.
void voicemail_shared_copies(int message);
// Registers recording_finished for the media side's notice.
void recording_finished_start();
