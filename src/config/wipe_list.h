// The wipe list: short-lived audio files that a running feature (a conference
// room, a paging group) records, remembered per owning context so that the end
// of the context, or the next start, drops them from the media caches.
#pragma once
#include "core/registry.h"

class str;

// Drops a media file of the tenant from the audio caches; with keep false the
// file itself is removed too. The media engine registers it.
extern provider<void(int tenant, const str& file_name, bool keep)> invalidate_media_file;

// Registers a file for a context. A file already listed moves to the new
// context and keeps the tenant it was registered under.
void wipe_list_add(int tenant, const str& context, const str& name);
// Invalidates and removes every file of the context.
void wipe_list_release(const str& context);
// Invalidates the files left over from the previous run (those of the context
// "record" excepted) and empties the list. Runs once before the main loop.
void wipe_list_clean_at_start();
