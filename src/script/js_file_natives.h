// Natives of the system object that read and write files and audio files.
// A system script names files below the root directory; a tenant's script
// names them below its tenant's folder and reaches nothing else. A name is a
// plain relative path (no "..", no absolute path, no backslash, colon or
// control byte) that stays inside its folder once its symbolic links are
// resolved; anything else is refused with a script error. A write takes at
// most the upload bound (16 MB).
#pragma once

class str;

struct duk_hthread;
typedef struct duk_hthread duk_context;
typedef int duk_ret_t;

// "tenant_files/<id>": the folder below the root directory whose files the
// tenant's scripts reach.
str script_tenant_folder(int tenant);
// A deleted tenant's folder is emptied.
void script_tenant_files_forget(int tenant);
// Whether the path below the root directory lies in the tenant's folder once
// its symbolic links are resolved (as far as it exists).
bool script_path_in_tenant_folder(int tenant, const str& path);

// readFile(name, binary): the file's content as a text, or with binary set a
// Uint8Array; undefined when it is not there.
duk_ret_t js_read_file(duk_context* ctx);
// writeFile(name, content): the text or bytes written in place of the file
// (folders made on the way); true when written.
duk_ret_t js_write_file(duk_context* ctx);
// deleteFile(name): true when a file was removed.
duk_ret_t js_delete_file(duk_context* ctx);
// hasAudioFile(name): whether playing the file would bring audio.
duk_ret_t js_has_audio_file(duk_context* ctx);
// addAudioFile(name, wav): the WAV (brought to 8 kHz when the media engine
// cannot play it as it is) written under the name, and the old audio dropped
// from the audio caches; the file's name below the root directory (what
// call.play takes), false when nothing was written.
duk_ret_t js_add_audio_file(duk_context* ctx);
// invalidateCache(tenant, name, quiet): the audio caches forget the file (a
// name below the root directory, as addAudioFile gave it); a tenant's script
// names its own tenant and a file of its folder.
duk_ret_t js_invalidate_cache(duk_context* ctx);
