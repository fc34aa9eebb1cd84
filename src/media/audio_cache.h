// The RTP thread's audio file cache: the whole bytes of every audio file a
// media source asked for, keyed by name, requested from the control thread
// once, counted by their users and dropped when nobody uses them after expiry.
#pragma once
#include "core/clock.h"
#include "core/str.h"

// A media source opens the file: served and counted when complete, else
// requested once (event 62).
void audio_cache_acquire(const str& name, bool long_lived);
// A piece of a file (command 62): "s"/"l" start a short/long-lived entry, "r"
// completes it; a complete entry ignores further pieces.
void audio_cache_store(const str& name, const str& piece, const str& options);
// A media source that played the file closes; then the drop pass.
void audio_cache_release(const str& name);
// The name is neither cached nor requested any more.
void audio_cache_forget(const str& name);
// Command 40, a file was written, replaced or deleted: forgets the name and,
// unless quiet, reports the drop as a log line. The file itself stays.
void audio_cache_invalidate(int tenant, const str& name, bool quiet);
// The entry's data and whether it is complete; false when there is none.
bool audio_cache_lookup(const str& name, str& data, bool& complete);

// Control thread, under srv_run_mutex: the JSON list and the count line.
str get_cache_filenames();
str get_audio_stat();

// What a test reads of an entry; false when there is none.
struct audio_cache_view {
    bool complete = false;
    int usage = 0;
    int lifetime = 0;
    usec_time expiry;
    int size = 0;
};
bool audio_cache_inspect(const str& name, audio_cache_view& view);
bool audio_cache_is_requested(const str& name);
int audio_cache_size();
void audio_cache_clear();
