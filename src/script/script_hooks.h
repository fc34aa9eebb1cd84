// What the start-up, the server loop and the media events ask of the script
// engine: its start, the hooks that need loaded data, the release of finished
// per-call contexts, stream audio and speech synthesis. The engine is not built
// yet: each entry does nothing, and the statistics object is "{}", until it
// exists. script_start registers the ones the areas below reach.
#pragma once

class str;

// Does nothing until the script engine exists.
void script_engine_start();
// Does nothing until the script engine exists.
void script_hooks_start();
// Pre-poll hook. Does nothing until per-call script contexts exist.
void script_contexts_release();
// Does nothing until per-call script contexts exist.
void script_call_contexts_end();
str script_statistics_json();
// The provider script_stream. Does nothing until the script engine exists.
void script_onaudio_feed(int call_object, const str& audio);
// The provider speech_request (type "text" or "file"). Does nothing until the
// speech script exists.
void speech_script_ask(const str& type, const str& name, const str& file, const str& text, const str& language,
                       const str& keep);
