// Removing the media files that table cells name (prompts, greetings, voicemail
// messages, recordings, music on hold, audio files) when their rows go. The
// names come from stored rows that users and imports fill, so a name may only
// ever reach a file below the root directory.
#pragma once

class str;

// A relative name that stays inside the root directory once "." and ".." are
// resolved; false for an empty or absolute name and for one that climbs out.
bool media_file_name_removable(const str& name);
// Deletes a media file of the tenant: an empty name is ignored; a name that is
// not removable is logged and left alone (the caller's row goes all the same);
// any other is removed (media_file_remove) and then the notice
// invalidate_media_file drops it from the audio caches. The one way in which
// the call features and the configuration delete the files their rows name.
void media_file_discard(int tenant, const str& name);
// The removal of the file itself below the root directory (the media thread's
// own deletes remove theirs directly: media/media_files.cpp). Nothing for a name that is not
// removable (logged), nor while an external root database keeps the media
// files. True when a file was removed.
bool media_file_remove(int tenant, const str& name);
