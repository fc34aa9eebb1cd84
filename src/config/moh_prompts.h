// Small services kept with the settings: a tenant's music-on-hold source, the
// check whether an optional newer prompt exists in a caller's language, and
// whether users may reach their own recordings.
#pragma once

class str;

// The tenant's source from mohs: its chosen row when that belongs to it or to
// the whole system, else its first row, else the first system row, else
// "moh.wav". volume (when the row has one) and row are written only when a row
// is chosen; the caller presets them.
void domain_music_on_hold(int tenant, str& source, str& seek, int& volume, int& row);
// The row's source, seek and volume (volume only when the row has one) when
// the row exists and belongs to the tenant or to all tenants; false, with
// nothing written, otherwise.
bool moh_row_source(int row, int tenant, str& source, str& seek, int& volume);
// "wavein" for that type; "rtp:" and the file for "rtp"; else "type:file".
str moh_source_text(const str& type, const str& file);

// The file a music row names (its file cell) as a path below the root
// directory: a bare name lies in the music folder, "audio_moh".
str moh_file_path(const str& file);
// Whether the music file (as a row names it, bare or by its path) is the
// system's: one the system ships in its music folder, or one a row of no
// tenant names. Every tenant plays such a file, whatever the tenants' own
// rows name, and no tenant's row takes it from the others.
bool moh_system_music(const str& file);
// Whether a music row of the tenant names the file (bare or by its path).
bool moh_file_named_by_tenant(const str& file, int tenant);
// Whether a music row of another tenant than this one names the file (the
// system's rows are no tenant's).
bool moh_file_named_by_other_tenant(const str& file, int tenant);

// Whether a language names a prompt folder: letters, digits, "-" and "_" only.
bool prompt_language_valid(const str& language);
// Remembers "audio_<language>/<name>.wav" when that file is not empty.
void prompt_register_if_present(const str& name, const str& language);
// prompt_register_if_present for every optional prompt, in order.
void prompt_scan_language(const str& language);
// prompt_scan_language for every "audio_<language>" folder of the root
// directory; the start-up runs it once the data is loaded.
void prompt_scan_installed_languages();
// Whether the optional prompt of the reference ("$a/mb_to_move2.wav": the name
// after the first "/" up to its first ".") exists in the language.
bool prompt_available(const str& reference, const str& language);
// Forgets every registered prompt (tests).
void prompt_registry_clear();

// True unless the setting rec_access_own is exactly "false".
bool recording_access_own_enabled();
