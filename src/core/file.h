// Whole-file access below the root directory (the working directory): read a file
// or a byte range into a str, write it atomically, append, list, test, remove and
// rename. Each call opens, works and closes; no descriptor outlives it.
#pragma once
#include "core/str.h"
#include <cstdint>
#include <vector>

struct dir_entry {
    str name;                   // without the directory
    bool is_directory = false;
    bool is_link = false;       // a symbolic link (is_directory, size, mode and owner are its target's)
    int64_t size = 0;           // bytes
    uint32_t mode = 0;          // kind and permission bits (st_mode); 0 when it could not be looked at
    uint32_t owner = 0;         // user id
};

// Everything the system creates on disk gets these modes: nothing is
// world-readable or world-writable. open_file_create and create_directory are
// the only places that create, so the modes stay one decision.
constexpr unsigned file_create_mode = 0640;
constexpr unsigned directory_create_mode = 0750;

// Backslashes become "/", zero bytes are dropped, "." and empty segments go and
// ".." takes back one segment. A relative path is relative to the root
// directory and may not climb above it: such a path gives the empty string. An
// absolute path is a system path chosen by the caller ("/etc/resolv.conf");
// there ".." stops at "/".
str normalize_path(const str& path);

str load_file(const str& path, bool quiet = false);
// Reads at most `most` bytes from `offset` into text (passed empty). total and
// mtime receive the file's size and modification time (seconds since 1970).
bool load_file_range(const str& path, int64_t offset, int64_t most, int64_t& total, int64_t& mtime, str& text);
// Hands the file to sink in pieces of up to 65,280 bytes without holding it
// whole; false when it cannot be opened. The chunked builder reads files this way.
bool read_file_pieces(const str& path, void (*sink)(void* context, const str& piece), void* context, bool quiet);

bool file_not_empty(const str& path);
int64_t file_size(const str& path);
int64_t file_mtime(const str& path);
bool is_directory(const str& path);

// Creates every directory on the way to the path's last element; errors are
// left for the following open to report.
void make_parent_directories(const str& path);
// The old content survives any failure: the text goes whole to a temporary
// file in the same directory, which is then renamed over the target, so once
// this returns the file holds the new text under its name (a killed process
// loses nothing). With sync the file is also made durable: on stable storage
// within a second, synced by the background flusher (core/file_flusher.h), or
// before returning when the flusher is synchronous.
bool write_file_atomic(const str& text, const str& path, bool sync);
// write_file_atomic with sync: the form for every data file.
bool write_file(const str& text, const str& path);
// write_file for private keys: the file is readable by its owner only (0600).
bool write_secret_file(const str& text, const str& path);
// A file that must not take the place of one: written whole under a
// temporary name of the same directory, then given its name only when
// nothing is there (a file, a directory or a link), so that what is there,
// also one that appeared meanwhile, stays as it was. Durable like a
// write_file; the copy from an open file (count bytes from offset, read
// through one buffer of copy_piece_bytes on the stack, never held whole) is
// synced before it takes its name. What failed says why: a name the file
// system refuses (too long, or bytes it does not take: the temporary name
// is the target's and a few bytes more) is not logged, the caller may try
// another; a full disk or quota (no_room) and any other failure are, and
// leave nothing behind.
enum class new_file_result { written, exists, failed, name_refused, no_room };
constexpr int copy_piece_bytes = 65536;
new_file_result write_new_file(const str& text, const str& path);
new_file_result copy_to_new_file(int fd, int64_t offset, int64_t count, const str& path);
// The file at from under the name to when nothing is there (a file, a
// directory or a link), as one step: written, exists (from stays as it
// was), failed (name_refused, no_room as above). A bare rename like
// rename_file: its directory is not synced.
new_file_result rename_no_replace(const str& from, const str& to);
// Reads from the descriptor until count bytes arrived, the file ends or a
// read fails, at offset (pread), or from its position when offset is -1; the
// bytes read.
int64_t read_fully(int fd, char* buf, int64_t count, int64_t offset);
// Whether anything is at the path: a file, a directory, a link (one that
// leads nowhere too).
bool path_exists(const str& path);
// Appends the text; with sync the appended bytes are made durable like a
// write_file (the disk tables' index journals).
bool append_file(const str& text, const str& path, bool sync = false);

// Whether a directory entry's name is a temporary file of the atomic write
// ("<target>.tmp-<pid>-<n>"), left behind when a process died mid-write.
bool is_atomic_write_leftover(const str& name);
// Removes such leftovers from one directory (not below it); the number removed.
// For the owner of the directory, when it opens it and writes nothing there yet.
int remove_atomic_write_leftovers(const str& directory);

// Appends one entry per directory entry except "." and ".."; unsorted. A
// symbolic link shows its target's kind and size when the target exists.
void list_directory(std::vector<dir_entry>& list, const str& path);

// The removal is made durable like a write_file (the directory is synced).
bool remove_file(const str& path, bool quiet = false);
bool rename_file(const str& from, const str& to);

// Opens path (normalised here) with flags that include O_CREAT, using
// file_create_mode; the descriptor or -1.
int open_file_create(const str& path, int flags);
// Opens path (normalised here) for reading; the descriptor or -1.
int open_file_read(const str& path);
bool create_directory(const str& path);

// A descriptor's device, inode, size, links and mode, without its times.
// Asking for the times marks them seen, and the kernel then stamps the file's
// next write to the nanosecond, which dirties its inode through the file
// system's journal: an append after every status would pay that each time.
struct file_status {
    uint64_t device = 0, inode = 0;
    int64_t size = 0;
    uint32_t links = 0, mode = 0;
};
bool file_status_of(int fd, file_status& status);
// Whether the descriptor's file system overwrites a file in the blocks
// allocated for it (ext4, XFS, tmpfs): only there can a shared mapping over
// blocks allocated ahead be written without a full disk faulting a copy, as
// a copy-on-write file system would.
bool file_overwrites_in_place(int fd);

// A shared, writable mapping of a file from its start, that appends are
// copied into instead of written. It grows in powers of two, and the blocks
// under it are allocated before it grows over them (which sets the file's
// size to the room): a full disk fails the growth, and never faults a copy.
// Only where the file system overwrites in place.
struct file_append_map {
    char* base = nullptr;
    int64_t mapped = 0;
    bool refused = false;     // a growth failed: none is tried until cleared
    bool allocated = false;   // room was allocated ahead: the file's size counts it
};
// Whether the bytes up to end are mapped, the mapping grown from least (at
// most to most) when needed; false when they are not, to be written then.
bool file_append_map_cover(file_append_map& map, int fd, int64_t end, int64_t least, int64_t most);
// The pages of [from, to) leave the process; what was copied stays the file's.
void file_append_map_release(file_append_map& map, int64_t from, int64_t to);
void file_append_map_drop(file_append_map& map);
