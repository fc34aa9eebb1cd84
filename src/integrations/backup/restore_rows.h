// The pieces of a tenant restore that read the document's rows and write
// them and their files into the live tables: the row readers, the file rule,
// one account, call records, recordings and music on hold.
#pragma once
#include "core/str.h"
#include "integrations/backup/backup_document.h"
#include "util/tar.h"
#include <map>
#include <set>
#include <vector>

class int_set;

// What became of the parts of a backup, in the order they came first: the
// log says what was restored and what was not, and why ("recordings 3,
// files 2").
struct restore_tally {
    std::vector<std::pair<str, int>> counts;
    void add(const str& what, int n = 1);
    str text() const;
};

// The archive's members the restore writes from, where they lie in the
// archive's file, and what it wrote of them. A member goes from the archive
// to its file through one buffer of copy_piece_bytes (64 KiB), whatever its
// size; only what becomes a cell (an image) is read whole. Each member is
// written once: a later row that names a member written (or tried) before
// is left out, never given the file of another row, whose removal would take
// that row's file with it.
struct member_map {
    int fd = -1;
    std::map<str, tar_place> places;
    std::set<str> used;           // members written or tried (some bytes went out)
    int files_written = 0;
    int64_t bytes_written = 0;
    restore_tally left_out;       // rows and files left out, by what and why
    str no_room;                  // the file a full disk refused: the restore ends

    // The member of that name; nullptr when the archive has none.
    const tar_place* find(const str& name) const;
    // Its bytes, the member then used; empty for none, one used before (or
    // when the file could not be read).
    str take_bytes(const str& name);
};
// The most bytes a member read into memory whole (the document, its checks,
// an image that becomes a cell) may have: what a text holds.
constexpr int64_t restore_member_bytes_most = int64_t(1) << 30;
// A member's bytes, read from the archive; empty for an empty member, one of
// more than restore_member_bytes_most bytes, or when the archive could not be
// read (the source says so).
str restore_member_bytes(const tar_source& archive, const tar_place& m);

// The child elements of the content as columns (entities resolved; of a name
// given twice the later value).
void read_row_columns(const str& content, column_map& row);
// The same; children named in lists are not columns: their raw content is
// appended to that name's list.
void read_row_with_lists(const str& content, column_map& row, std::map<str, std::vector<str>>& lists);
// Every file a restore writes is at a place it makes itself (the new row's
// own name, the tenant's recording folder) and never takes the place of a
// file that is there: it goes beside it ("x-1.wav", "x-2.wav", ...).
// The path itself when nothing is there, else the first such place beside it
// where nothing is; empty when every place tried is taken (a row must then
// name no file: its removal would remove one the restore never wrote).
str restore_free_path(const str& path);
// Places beside a taken one tried before the restore gives up on a file: far
// more than a restore ever meets.
constexpr int restore_places_beside = 1000;
// What became of a row whose file found no free place.
enum class no_place_outcome { value_dropped, row_dropped };
// The level-2 line for such a row (its description and the path it wanted).
void restore_no_place_logged(int tenant, const str& row, const str& path, no_place_outcome outcome);
// What became of a member the restore was to write.
enum class member_written {
    written,
    no_member,      // no such member, or an empty one: nothing to write
    used_before,    // written (or tried) for an earlier row
    no_place,       // the path and every place beside it are taken
    name_refused,   // the file system refuses the name (the member stays unused)
    failed,         // an I/O error
    no_room,        // the disk is full (or was before): the restore ends
};
struct member_write {
    member_written outcome = member_written::no_member;
    str place;      // where it was written
};
// Why a row or a value went without its file, for the tally ("the disk is
// full"); empty for written and no_member.
str member_left_out_words(member_written outcome);
// The member's bytes at the path or beside it.
member_write restore_member_write(member_map& members, const str& name, const str& path);
// The same for a file the system finds by its fixed name (an extension's
// greetings): written only where nothing is; a file that is there is kept
// and logged. False when nothing was written; a file that could not be
// written joins the tally as one of what.
bool restore_member_write_fixed(int tenant, member_map& members, const str& name, const str& path, const char* what);
// The file rule: a value naming a non-empty member is written at the new path
// (or beside it) and the column points at what was written (true). Empty
// values and kept references write nothing; kept references with a ".."
// component, and values that name no member but a path or something below
// the root directory, are dropped: the system must not later play or remove
// a file a document chose. A member that found no free place is dropped
// (no_place: the caller logs it, and drops the row where one without the file
// makes no sense); one that could not be written (left_out: named before, a
// name refused, an I/O error, a full disk) too, and joins the tally as one
// of what. With own_place, a column where nothing was written names the path
// (or beside it) where nothing is, and goes (no_place) when no such place is
// free.
enum class unwritten_file { kept, own_place };
enum class file_reference { written, not_written, no_place, left_out };
file_reference restore_file_reference(int tenant, const str& column, column_map& row, member_map& members,
                                      const str& new_path, const char* what,
                                      unwritten_file unwritten = unwritten_file::kept);
// The folder of the tenant's restored recordings: the folders the template
// record_location gives its local recordings up to the one named after the
// tenant ($o), when those before it are fixed words ($r among them), else
// "recordings/<tenant>"; then the account's folder when an account is given.
str restore_recording_folder(int tenant, int account);
// One account element; the id of a restored CO line's type row joins co_lines.
// False when no account was made (a name in use, no name, no valid type).
bool restore_account(int tenant, const str& content, member_map& members, int_set& co_lines);
// What one pass over a cdr or recordings element did.
struct restored_records {
    int restored = 0;
    int skipped = 0;   // children that are no record of the section
};
// Up to most children of a cdr or recordings element, cut off the front of
// its remaining content.
restored_records restore_call_records(int tenant, str& content, int most);
// Recordings stop at a full disk.
restored_records restore_recordings(int tenant, str& content, member_map& members, int most);
// Why nothing was added (a system-wide one of that name is there, the archive
// holds no audio for it, its audio could not be written); empty when it was.
str restore_moh(int tenant, const str& content, member_map& members);
// Whether a path has an empty, "." or ".." component.
bool path_has_dot_component(const str& path);
