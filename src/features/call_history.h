// The course of a call as an HTML table for the e-mails that describe it
// (voicemail, missed call, recorded page).
#pragma once

class str;

// The table (class "cText") of the call's detail items in the language: the
// call is a cobjs object when live, else a cdr row; empty for id 0 or a call
// without items.
str email_call_history(int call, const str& language, bool live);
// Seconds as "mm:ss", or "h:mm:ss" from an hour on.
str duration_text(long long seconds);
