// What the start-up, the server loop and the media events ask of the script
// engine: its start, the hooks that need loaded data, the release of finished
// per-call contexts, stream audio and speech synthesis. Each does the least it
// must until the engine is there; script_start registers the ones the areas
// below reach.
#pragma once

class str;

void script_engine_start();
void script_hooks_start();
// Pre-poll hook: releases per-call script contexts no longer in use.
void script_contexts_release();
// Ends every per-call script context.
void script_call_contexts_end();
str script_statistics_json();
// Stream audio for the "onaudio" handler of the call's script (the provider
// script_stream).
void script_onaudio_feed(int call_object, const str& audio);
// Asks the speech script for a file, type "text" or "file" (the provider
// speech_request).
void speech_script_ask(const str& type, const str& name, const str& file, const str& text, const str& language,
                       const str& keep);
