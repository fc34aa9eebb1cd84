// What the start-up, the server loop and the media events ask of the script
// engine: its start, the hooks that need loaded data, the release of finished
// per-call contexts and speech synthesis. Each does the least it must until the
// engine is there.
#pragma once

class str;

void script_engine_start();
void script_hooks_start();
// Pre-poll hook: releases per-call script contexts no longer in use.
void script_contexts_release();
// Asks the speech script for a file (type "text" or "file").
str script_statistics_json();
void speech_request(const str& type, const str& name, const str& file, const str& text, const str& language,
                    const str& keep);
