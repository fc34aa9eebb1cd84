// The global `call` object of a call's script context: the methods a script
// drives its call with, and the three events (end of playback, DTMF, streamed
// audio) that come back into the functions it registered.
#pragma once

struct duk_hthread;
typedef struct duk_hthread duk_context;
class str;

// Puts the call list's natives on the object on top of the stack.
void js_put_call_natives(duk_context* ctx);

void js_call_on_play_end(int call, int leg);
void js_call_on_dtmf(int call, int leg, const str& digits);
void js_call_on_audio(int call, int leg, const str& audio);

// The fields of a play command; empty when the raw audio would not fit the
// inter-thread length field. Shared with the tests.
struct call_play_request {
    const str* refs = nullptr;  // prompt references joined by blanks
    bool with_refs = false;     // field 93 present
    const str* audio = nullptr; // raw audio, with codec > 0
    int rate = 8000;
    int codec = 0;
    bool cache = true, loop = false, report = false;
};
bool call_play_fields(const call_play_request& r, str& fields);
// `who` as it goes into a transcript entry: unchanged when it is a JSON
// number, true, false or null, else a JSON string.
str call_transcript_who(const str& who);
