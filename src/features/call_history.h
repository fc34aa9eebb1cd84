// The course of a call as an HTML table for the e-mails that describe it.
#pragma once

class str;

// The table (class "cText") of the call object's legs in the language.
// Least form until the call-history report lands: an empty text.
str call_history_html(int call, const str& language, bool live);
