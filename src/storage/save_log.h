// Table saves off the caller's path. A save appends one record (the row file's
// name and its whole new text) to a log file of the table's directory with a
// single write and returns: from then on the save is in the kernel and survives
// the process being killed. One background thread, the applier, takes the
// records in passes: it syncs the log file it takes, so that the log is where a
// save becomes durable, writes each named file whole (a new file written
// unnamed and linked under its name, else a temporary file renamed into place,
// or, with the log synced, exchanged with the old file, which then goes;
// the newest record of a name wins within a pass, and a file made and removed
// within one is never written) without syncing it, and syncs
// the file system once before it empties that log file. In the
// synchronous mode each save syncs the log itself before it returns. Opening a
// directory applies what a log there still holds, so a process that died loses
// nothing, and a row file that a power loss left old or torn is written again
// from a synced log.
//
// Each directory has two log files; the callers append to one while the applier
// works through the other. Records carry a sequence number and a checksum:
// opening applies the whole records of both files in sequence order and
// ignores a torn last one (a save whose append never finished never returned).
//
// The applier touches nothing but descriptors and malloc'd memory (never a str
// or the buffer pool), like the flusher's threads.
#pragma once
#include <cstdint>

class str;

// ---- for the daemon ----
// Off by default: every save writes its file on the caller. While the flusher is
// synchronous (its test seam, the fully synchronous mode) a save also syncs the
// log before it returns, so that it is on stable storage then.
void save_log_set_enabled(bool on);
bool save_log_enabled();
// Blocks until every record handed over so far is in its file; runs at a normal
// exit too. Cheap when nothing waits.
void save_log_settle();
// A writer that holds saves back for a moment (the last-call stamps) hands
// them over when asked: each save_log_settle or save_log_finish on the
// control thread asks first, so that a stop, or a reader that settles, finds
// them in the log.
void save_log_before_settle(void (*hand_over_now)());
// The stop's settling, before the process ends: waits until the passes that
// took the records handed over so far have ended (files written and synced,
// the log emptied), the pass under way included, but a minute at most however
// the device behaves. What it leaves (records waiting for a retry of their
// file, or for their directory's opening to be synced) is in a synced log,
// which the next opening of its directory applies. Logs how many saves it
// leaves and in which directories.
void save_log_finish();
// Whether the file name (no slash) is one of a directory's two save logs: only
// the applier and the opening of a directory read or write them, so a copy of
// a table's files leaves them out and nothing else replaces or removes them.
bool save_log_is_log_file(const str& name);

struct save_log_counts {
    uint64_t records = 0;          // records appended to logs
    uint64_t batches = 0;          // applier passes that wrote something
    uint64_t files_written = 0;    // files the applier wrote or removed
    uint64_t superseded = 0;       // records a newer one of the same name made moot
    uint64_t moot_removals = 0;    // removals of files their own pass made and so never wrote
    uint64_t failures = 0;         // files the applier could not write (tried again)
    uint64_t files_linked = 0;     // new files written unnamed and linked under their name
    uint64_t files_renamed = 0;    // files written under a temporary name and renamed into place
    uint64_t files_exchanged = 0;  // of those, files that traded places with the old one (then removed)
    uint64_t recovered = 0;        // records applied when a directory was opened
};
save_log_counts save_log_counts_now();
// Test seam: while held the applier takes nothing, so the records live only in
// the log files (as when the process dies before the applier's pass); settling
// does not wait meanwhile.
void save_log_hold_applier(bool hold);
// Test seam: the applier acts as if the file system made no unnamed files, so
// that new files too go through a temporary name.
void save_log_refuse_unnamed_files(bool refuse);
// Test seam: the applier acts as if the file system could not exchange two
// names, so that a file that exists is replaced by a plain rename.
void save_log_refuse_exchange(bool refuse);

// ---- groups ----
// The saves of one request, one call's records or one pass of a writer go to
// the log together: while a group is open on a thread, the saves made there
// are held in memory (a newer save of a name taking the older one's place)
// and read back as saves the log holds; when the group closes they are
// appended to each directory's log in one write and, in the synchronous mode,
// that log is synced once for all of them. The saves of a group are durable
// together: they are in the kernel once the group closes (or commits), and a
// process killed before that loses all of them (killed inside that one
// append, all but its first ones in order). Groups nest; the outermost close
// appends. Without the log they change nothing.
void save_group_open();
void save_group_close();
// Appends what the open group holds now, which stays open: whatever leaves
// the process next (a reply) may tell of those saves.
void save_group_commit();
bool save_group_open_now();
// Called, once per group, before the saves an open group holds are appended:
// a disk table writes the index journal it held back for the group then, so
// that its index still learns of its rows just before their files do.
void save_group_before_commit(void (*write)(void* context), void* context);
// The context goes away: nothing is to be called for it.
void save_group_forget(void* context);
class save_group {
public:
    save_group() { save_group_open(); }
    ~save_group() { save_group_close(); }
    save_group(const save_group&) = delete;
    save_group& operator=(const save_group&) = delete;
};

// ---- used by the memory table ----
// The directory as an absolute path, resolved against the working directory
// now (the form the log keys a directory by), so that a table resolves its
// directory once rather than at every save; empty when it cannot be.
str table_directory_absolute(const str& directory);
// Whether a save to that directory goes through its log now.
bool save_log_active();
// Queues the whole text of the file name (no slash) in the directory, or its
// removal; false when the log could not take it (the caller then writes the
// file itself, after save_log_settle so the order holds).
bool save_log_write(const str& directory, const char* name, const str& text);
bool save_log_remove(const str& directory, const char* name);
// Before a directory's files are read: finishes what this process still holds
// for it and applies what a log there kept from a process that ended.
void save_log_recover(const str& directory);

// The newest save of the file name in the directory that the log holds and has
// not surely put into its file yet: its whole text, or its removal. Answered
// from memory, without waiting for the applier; a file with nothing pending is
// to be read from the disk, where its newest save then is.
enum save_log_pending {
    save_log_nothing_pending = 0,
    save_log_pending_write = 1,
    save_log_pending_removal = 2
};
save_log_pending save_log_pending_text(const str& directory, const char* name, str& text);
// The same without the text: whether the log holds a save of the file.
save_log_pending save_log_pending_kind(const str& directory, const char* name);
// Each name (once, in byte order) of the directory's files whose newest save
// the log of this process holds and has not surely put into its file yet: a
// copy of the directory adds those the directory does not list yet.
void save_log_pending_names(const str& directory, void (*visit)(void* context, const char* name), void* context);
// A table's file as its newest save left it: the pending text, else the file
// (empty when missing or removed; quiet as for load_file).
str table_file_read(const str& directory, const char* name, bool quiet);

// A table's file (name within its directory) written whole or removed: through
// the log while it is active, else directly after what the log still holds, so
// that the order of saves holds. The write's result is write_file's.
bool table_file_write(const str& directory, const char* name, const str& text);
// The same for a file the caller knows not to exist (a row that never had one),
// which spares the applier a look for an old file to hold.
bool table_file_create(const str& directory, const char* name, const str& text);
// A file written whole and then a new one, in one append to the log: a table's
// next id with the row that took it. True when both were written.
bool table_file_write_then_create(const str& directory, const char* name, const str& text, const char* new_name,
                                  const str& new_text);
void table_file_remove(const str& directory, const char* name);
