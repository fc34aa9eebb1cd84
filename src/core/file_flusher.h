// Durability off the caller's path. The atomic write leaves every file whole
// under its final name before it returns (temporary file, rename); the syncs
// that put it on stable storage are made by one background thread that
// batches them: many files, then one sync per directory, within a second.
// Inodes that a rename or removal let go are released on helper threads,
// since freeing their blocks can take milliseconds.
//
// The background threads touch nothing but descriptors and malloc'd memory
// (never a str or the buffer pool), so they may run before the named mutexes
// are switched on.
#pragma once
#include <cstdint>

class str;

// ---- for everyone ----
// Blocks until everything handed over so far is on stable storage and every
// released inode is let go. A file whose sync keeps failing is given up after a
// few passes, and the wait ends after a minute however the device behaves;
// short of that bound it returns only between passes, never while a pass
// writes a file again, and it logs the files it leaves unwritten. Stops call this
// before the process ends; it also runs at a normal exit (atexit) and leaves
// the flusher synchronous afterwards.
void file_flusher_finish();
// Test seam and the fully synchronous mode: when on, every durable write syncs
// on the calling thread before it returns, as before the flusher existed.
void file_flusher_set_synchronous(bool on);
bool file_flusher_synchronous();
// Logs the flusher's failures on the calling thread (only the control thread
// may log); the file operations call it too, so nothing waits long.
void file_flusher_log_failures();

struct file_flusher_counts {
    uint64_t passes = 0;           // passes that synced something
    uint64_t files_synced = 0;     // file syncs that succeeded
    uint64_t sync_failures = 0;    // file or directory syncs that failed
    uint64_t rewrites = 0;         // files written again from memory after a failure
    uint64_t pending = 0;          // files and directories waiting for a pass
    uint64_t released = 0;         // inodes let go on a helper thread
    uint64_t released_by_caller = 0;   // ... and by the caller, the helpers being too far behind
    uint64_t spares_used = 0;      // saves written into an unnamed file made ahead
};
file_flusher_counts file_flusher_counts_now();

// ---- the platform seam ----
// The ways the flusher and the table saves' log touch the device, replaceable
// by tests (counting callers, failing on purpose). Each returns 0 or -1 with
// errno set. Called on the background threads, or on the caller in synchronous
// mode.
struct file_sync_ops {
    int (*start_writeback)(int fd);   // begins writing a file's dirty pages; may do nothing
    int (*sync_file)(int fd);         // a file's data and size on stable storage
    int (*sync_directory)(int fd);    // a directory's entries on stable storage
    int (*sync_file_system)(int fd);  // everything written to fd's file system on stable storage
};
// Null members keep the real operation.
void file_sync_install(const file_sync_ops& ops);
void file_sync_restore();
file_sync_ops file_sync();

// ---- used by the file operations (core/file.cpp) ----
// A file written whole from offset 0, identified by device and inode; text is
// what to write again should its sync fail.
void file_flusher_hand_over_whole(const char* path, const char* text, int64_t length, uint64_t device,
                                  uint64_t inode);
// Bytes appended at an offset of a file.
void file_flusher_hand_over_append(const char* path, const char* bytes, int64_t length, int64_t offset,
                                   uint64_t device, uint64_t inode);
// A directory whose entries changed (a file created, renamed or removed in it).
void file_flusher_hand_over_directory(const char* path);
// An unnamed file open for writing in that directory (absolute path), made
// ahead of time by a helper, or -1 (none ready, or the file system makes none):
// the caller then creates its own. Asking also keeps the directory supplied.
int file_flusher_take_spare(const char* directory);
// A descriptor that holds an inode a rename or removal let go; closed later on
// a helper thread (at once when too many are waiting).
void file_flusher_release(int fd);
