// The playback resource of a paging group: its page messages listed, its
// prepared message replayed, a text spoken or an uploaded WAV file played,
// each page started by the paging group's own queue.
#pragma once

struct rest_call;
class rest_reply;
class str;

void rest_page_playback(const rest_call& request, rest_reply& reply);
// The prompt item that speaks the text in the language: "$s/<lang>/<base64>".
str page_spoken_item(const str& language, const str& text);
