// The wipe list: short-lived audio files that a running feature (a conference
// room, a paging group) records, remembered per owning context so that the end
// of the context, or the next start, drops them from the media caches.
#pragma once
#include "core/registry.h"

class str;

// The notice that a media file of the tenant was written, replaced or deleted:
// the media thread drops it from its audio caches (quiet: without reporting
// back). It never touches the file itself. The call control registers it.
extern provider<void(int tenant, const str& file_name, bool quiet)> invalidate_media_file;

// Registers a file for a context. A file already listed moves to the new
// context and keeps the tenant it was registered under.
void wipe_list_add(int tenant, const str& context, const str& name);
// Deletes every file of the context (media_file_discard) and its row.
void wipe_list_release(const str& context);
// Deletes the files left over from the previous run (those of the context
// "record" excepted) and empties the list. Runs once before the main loop.
void wipe_list_clean_at_start();
