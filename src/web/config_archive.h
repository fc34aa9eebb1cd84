// The configuration archive: the settings file and every table's files as one
// tar archive for a system administrator, and the import that replaces the
// stored configuration with such an archive. The import reads and checks the
// whole archive into a staging directory first; only an archive that passes
// (its end blocks there, the tenants' tables in it) clears anything, so a bad
// or cut one leaves the running configuration untouched.
#pragma once
#include "core/registry.h"
#include "core/str.h"
#include <vector>

class chunk_buffer;

// Named file chunks for the settings file and every file below the tables'
// directories (the long-standing list first, then every other table's), once
// every save handed to the save log is in its file: a consistent copy of
// what the saves returned. The end blocks close it. Every file is looked at
// first: when one cannot go into the archive whole (a name the import does
// not take, a file the process may not read or that is no regular file)
// nothing is added to out, fault (when given) gets the file and the reason,
// an error line says the same, and the answer is false. A file that cannot
// be read when the archive streams later breaks the output
// (chunk_buffer::broken).
bool config_archive_export_files(chunk_buffer& out, str* fault = nullptr);
// Every file below the directory, recursively, each named by its path;
// symbolic links, half-written temporary files, the save logs and empty files
// are left out. A file whose newest save the log still holds (one waiting for
// a retry) is that save's text, also when the file is not there yet. False at
// the first file that cannot go into the archive (a FIFO or socket too), fault
// naming it and why.
bool export_directory(chunk_buffer& out, const str& directory, str& fault);

// The files of a checked archive, waiting in the staging directory.
struct config_archive_staged {
    std::vector<str> files;         // names relative to the root
    std::vector<str> directories;   // directory entries: emptied before the files go in
    bool has_settings = false;
    // Why the archive was refused, the code its answer names: "no_archive"
    // (an empty upload), "not_an_archive", "damaged_archive" (an entry or its
    // header cut short, a header that does not match its checksum or is
    // otherwise damaged, a GNU long name record that is malformed),
    // "no_end_blocks" (the archive stops after an entry or in its end
    // blocks), "refused_entry" (a name outside the tables' directories or
    // one the reader does not take, tar_name_taken, a link, an empty file),
    // "damaged_settings_file",
    // "no_settings_file", "missing_table" (nothing of one of
    // config_archive_required_tables), "settings_without_secret" (a settings
    // file without its secret, with tenants), "write_failed" (the staging
    // could not be written); empty when it was taken. Save logs of table
    // directories are left out, never staged.
    str refusal;
};
// Reads the whole archive and writes its files below the staging directory;
// false, with the log line naming the fault, when any entry is refused. What
// was staged is removed again then.
bool config_archive_stage(const str& data, const str& staging, config_archive_staged& staged);
// Moves the staged files into place below the root, emptying the archive's
// directories first, then removes the staging directory; false when a file
// could not be moved (the rest are still moved).
bool config_archive_install(const str& staging, const config_archive_staged& staged);
// Replaces the stored configuration: checks the archive, clears every table
// and the data files (once the save log has put the deletions into their
// files), installs the archive's files and restarts inside the process. True
// when the archive was applied. Else refusal (when given) gets the code of
// config_archive_staged::refusal and nothing was changed, or, when files of a
// checked archive could not be moved into place, "install_failed": the
// configuration is then replaced in part, and the daemon runs on what is there.
bool config_archive_import(const str& data, str* refusal = nullptr);

// Removes, quietly, every file ending in ".xml" or ".wav" and every
// "index.txt" below the directory, leaving out directories named "audio_..."
// and the directory named by keep (empty: none).
void remove_data_files(const str& directory, const str& keep);
// Removes every file below the directory and each subdirectory once empty;
// the directory itself stays. Symbolic links are removed, never followed; the
// root directory itself is never emptied, nor a save log removed (the running
// writer holds them open, so a table directory never goes whole).
void remove_tree(const str& directory);
// What follows an applied import: the daemon reloads every table and setting
// inside the process and brings groups of older archives up to date. The
// daemon's wiring provides it; without it the import only replaces files.
extern provider<void()> config_import_reload;
// The staging directory of the import below the root.
extern const char* const config_import_staging;
// The tables of tenants and their accounts, whose directories every export
// holds (a first start writes their index files): an archive without one of
// them is not a whole export.
extern const char* const config_archive_required_tables[4];
// The system-log notice that a configuration restore begins, sent for the
// form post before the archive is read; the daemon's wiring provides it.
extern provider<void(const str& text)> config_restore_notice;
